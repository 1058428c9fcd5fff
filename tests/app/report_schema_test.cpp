// The reports' documentation names every column and key the program writes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/Csv.h"
#include "tests/support/Program.h"

namespace {

// Reads the whole page from the source tree, whose path is compiled in. A file that can't be
// opened gives an empty string, which Between then reports as missing markers.
std::string ReportsDoc() {
  std::ifstream in(std::string(CALIBENCH_SOURCE_DIR) + "/docs/reports.md");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text between two markers.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  // The result starts with the first marker itself and ends just before the second, which is
  // searched for from the first onwards. The checks are EXPECT because ASSERT can't be used in a
  // function that returns a value.
  const std::size_t a = text.find(from);
  const std::size_t b = text.find(to, a);
  EXPECT_NE(a, std::string::npos) << from;
  EXPECT_NE(b, std::string::npos) << to;
  return a == std::string::npos || b == std::string::npos ? "" : text.substr(a, b - a);
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.insert((*it)[1]);
  return found;
}

TEST(ReportSchema, TheDocumentationListsEveryCsvColumn) {
  const std::string table = Between(ReportsDoc(), "CSV, one row per run", "JSON, one document");
  // The leading newline ties a match to the first cell of a table row, so the later name in a
  // prefix row isn't captured. The loop below fills those in: "polished_fx" loses its last two
  // letters and "polished_" gains all eight endings. It walks a copy because it inserts into the
  // set.
  std::set<std::string> documented = Matches(table, std::regex(R"(\n\| `([a-z_]+)`)"));
  // A row "`<prefix>fx` … `<prefix>tz`" documents the eight columns of that prefix.
  for (const std::string& name : std::set<std::string>(documented))
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "fx") == 0)
      for (const char* p : {"fx", "fy", "alfa", "beta", "gama", "tx", "ty", "tz"})
        documented.insert(name.substr(0, name.size() - 2) + p);
  const Outcome o = RunProgram("--repetitions 1 --device simulated --device-seed 1 --format csv");
  ASSERT_EQ(o.status, 0) << o.err;
  const CsvTable csv(o.out);
  // The check runs one way: a written column must be documented, but a documented column that
  // isn't written passes.
  for (const std::string& column : csv.Header()) EXPECT_TRUE(documented.count(column)) << column;
}

TEST(ReportSchema, TheDocumentationListsEveryJsonKey) {
  const std::string block = Between(ReportsDoc(), "JSON, one document", "\n| key | meaning |");
  std::set<std::string> documented = Matches(block, std::regex(R"re("([a-z_]+)")re"));
  // {"fx", …, "tz"} documents the eight parameter keys.
  if (documented.count("fx"))
    for (const char* p : {"fy", "alfa", "beta", "gama", "tx", "ty", "tz"}) documented.insert(p);
  const Outcome o = RunProgram("--repetitions 1 --device simulated --device-seed 1 --format json");
  ASSERT_EQ(o.status, 0) << o.err;
  const nlohmann::json doc = nlohmann::json::parse(o.out);
  // Every key at every depth, under objects and arrays alike: a key added
  // under "answer" or a summary entry is as much a part of the report.
  std::size_t keys = 0;
  // A std::function, because the lambda has to call itself. The path grows on the way down, so a
  // missing key in the first run is shown as "runs.[0].optimizer".
  const std::function<void(const nlohmann::json&, const std::string&)> check = [&](const nlohmann::json& value,
                                                                                  const std::string& where) {
    if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) check(value[i], where + "[" + std::to_string(i) + "].");
    } else if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        ++keys;
        EXPECT_TRUE(documented.count(it.key())) << where << it.key();
        check(it.value(), where + it.key() + ".");
      }
    }
  };
  check(doc, "");
  // Fatal, because the last check reads the first run, which an empty array doesn't have.
  ASSERT_FALSE(doc["runs"].empty());
  EXPECT_TRUE(doc["answer"].is_object()) << "the nested keys of the answer are walked";
  EXPECT_GT(keys, doc.size() + doc["runs"][0].size()) << "keys below the first two levels were walked";
}

}  // namespace
