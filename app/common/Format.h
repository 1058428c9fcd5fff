// Number and field formatting shared by the report formats.
#pragma once

#include <string>
#include <vector>

// One number printed with a printf format that takes a double.
std::string Formatted(const char* format, double v);
// Enough digits to read the same double back ("%.17g").
std::string RoundTrip(double v);
// A value as messages show it: six significant digits ("%.6g").
std::string Brief(double v);
// A CSV field, quoted when it holds a separator or a quote.
std::string CsvField(const std::string& text);
// The parts joined by the separator ("a, b, c").
std::string Joined(const std::vector<std::string>& parts, const char* separator = ", ");
