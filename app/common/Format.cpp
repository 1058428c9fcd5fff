/*
 * Turns numbers into text through a printf format, and quotes or joins strings for the reports.
 */
#include "app/common/Format.h"

#include <cstdio>

std::string Formatted(const char* format, double v) {
  // Room for "%f" of the largest double.
  char text[400];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

std::string RoundTrip(double v) { return Formatted("%.17g", v); }

std::string Brief(double v) { return Formatted("%.6g", v); }

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string quoted = "\"";
  // Inner quotes are doubled: a"b becomes "a""b".
  for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  // The separator depends on the text so far, so empty leading parts add none.
  for (const std::string& p : parts) text += (text.empty() ? "" : separator) + p;
  return text;
}
