// Problem files: what the reader makes of a valid document, and how the program
// refuses every kind of bad one before any work.
#include "app/problem/ProblemFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/problem/Scenario.h"
#include "tests/support/Csv.h"
#include "tests/support/Program.h"

namespace {

using nlohmann::json;

// Three corners of a unit square at depth 0 and a point that is not observed.
json ValidDocument() {
  // Two points carry fractions, column 340.5 and row 239.6, and the last has column 0, so the
  // counts of rounded and unobserved positions in the tests below start from 2 and 1. Each call
  // parses anew, so a test can edit its copy freely.
  return json::parse(R"({
    "center": {"column": 320, "row": 240.5},
    "points": [
      {"x": 0, "y": 0, "z": 0, "column": 300, "row": 200},
      {"x": 1, "y": 0, "z": 0, "column": 340.5, "row": 200},
      {"x": 0, "y": 1, "z": 0, "column": 300, "row": 239.6},
      {"x": 1, "y": 1, "z": 0, "column": 0, "row": 260}
    ]
  })");
}

// Unwraps a result that should hold a problem. On an error it records a failure and hands out an
// empty problem, so the test goes on instead of throwing in std::get. The reference otherwise
// points into the argument, often a temporary that dies at the end of the statement, so callers
// copy what they need into a value.
const ProblemFile& Parsed(const std::variant<ProblemFile, std::string>& result) {
  if (const std::string* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error;
  static const ProblemFile empty{};
  return result.index() == 0 ? std::get<ProblemFile>(result) : empty;
}

TEST(ProblemFile, ReadsPointsCentreAndDefaultBounds) {
  const ProblemFile f = Parsed(ParseProblem(ValidDocument().dump(), "t.json"));
  const Problem& p = f.problem;
  EXPECT_EQ(p.centerColumn, 320);
  EXPECT_EQ(p.centerRow, 240.5);
  ASSERT_EQ(p.points.size(), 4u);
  EXPECT_EQ(p.points[1].x, 1);
  EXPECT_EQ(p.points[1].column, 341) << "rounded to the nearest pixel, halves away from zero";
  EXPECT_EQ(p.points[2].row, 240);
  EXPECT_EQ(p.points[3].column, 0) << "not observed";
  EXPECT_EQ(f.rounded, 2) << "points 1 and 2 had fractional positions";
  EXPECT_EQ(ObservedCount(p), 3);
  EXPECT_EQ(p.bounds, BoxProblem().bounds);
  EXPECT_TRUE(p.connections.empty());
  EXPECT_FALSE(p.reference.has_value()) << "no reference optimum unless the file gives one";
  json doc = ValidDocument();
  doc["reference"] = 2.5;
  EXPECT_EQ(Parsed(ParseProblem(doc.dump(), "t.json")).problem.reference, 2.5);
}

TEST(ProblemFile, BoundsByNameReplaceOnlyTheirOwnAndConnectionsJoinPoints) {
  json doc = ValidDocument();
  doc["bounds"] = {{"tz", {20, 60}}, {"alfa", {-0.5, 0.25}}};
  doc["connections"] = {{0, 1}, {3, 2}};
  const Problem p = Parsed(ParseProblem(doc.dump(), "t.json")).problem;
  // tz is entry 7 of the bounds and alfa entry 2. Entry 0 is not named in the file and keeps its
  // default.
  EXPECT_EQ(p.bounds[7], (std::array<double, 2>{20, 60}));
  EXPECT_EQ(p.bounds[2], (std::array<double, 2>{-0.5, 0.25}));
  EXPECT_EQ(p.bounds[0], BoxProblem().bounds[0]);
  const Teleso body = BodyOf(p);
  ASSERT_EQ(body.Count(), 4);
  // The pairs were given once in rising and once in falling order, and each is found from its
  // higher index. No pair joins 2 and 0, so that flag stays unset.
  EXPECT_TRUE(body.GetPoint(1).spoj[0]);
  EXPECT_TRUE(body.GetPoint(3).spoj[2]);
  EXPECT_FALSE(body.GetPoint(2).spoj[0]);
  EXPECT_EQ(body.GetPoint(2).ZobrX, 0) << "the body comes unobserved; SetImagePoint follows";
}

TEST(ProblemFile, TheBoxExampleIsTheBuiltInProblem) {
  const ProblemFile f = Parsed(ReadProblemFile(std::string(CALIBENCH_SOURCE_DIR) + "/examples/box.json"));
  const Problem& box = BoxProblem();
  // The positions in the example must be whole pixels; a count above 0 would mean that the file
  // differs from the built-in problem before rounding.
  EXPECT_EQ(f.rounded, 0);
  EXPECT_EQ(f.problem.centerColumn, box.centerColumn);
  EXPECT_EQ(f.problem.centerRow, box.centerRow);
  EXPECT_EQ(f.problem.bounds, box.bounds);
  EXPECT_EQ(f.problem.reference, box.reference);
  ASSERT_EQ(f.problem.points.size(), box.points.size());
  for (std::size_t i = 0; i < box.points.size(); ++i) {
    SCOPED_TRACE(i);
    const ProblemPoint &a = f.problem.points[i], &b = box.points[i];
    EXPECT_EQ(std::tie(a.x, a.y, a.z, a.column, a.row), std::tie(b.x, b.y, b.z, b.column, b.row));
  }
}

TEST(ProblemFile, TheReadmeExampleIsAValidProblem) {
  std::ifstream readme(std::string(CALIBENCH_SOURCE_DIR) + "/README.md");
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  // Takes the first json block of the README, so an example placed before it would be tested
  // instead. The 8 skipped below is the length of the opening fence with its line break.
  const std::size_t start = text.find("```json\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = text.find("```", start + 8);
  const ProblemFile f = Parsed(ParseProblem(text.substr(start + 8, end - start - 8), "README.md"));
  EXPECT_EQ(f.problem.points.size(), 7u);
  EXPECT_EQ(ObservedCount(f.problem), 6) << "at least four observed points determine a camera";
  EXPECT_EQ(f.rounded, 6);
  EXPECT_EQ(f.problem.connections.size(), 8u);
  EXPECT_FALSE(DegenerateDepth(f.problem));
  // The optimizers see whole pixels; the polish fits the positions as written.
  const ProblemPoint& p = f.problem.points[0];
  // 248.4 rounds down to 248 and 113.6 up to 114, while the measured fields keep the fractions.
  EXPECT_EQ(p.column, 248);
  EXPECT_EQ(p.row, 114);
  EXPECT_EQ(p.measuredColumn, 248.4);
  EXPECT_EQ(p.measuredRow, 113.6);
  const Observations o = ObservationsOf(f.problem);
  ASSERT_EQ(o.points.Count(), 6) << "point 3 is not observed";
  // Observations are packed without gaps: with point 3 left out, index 3 belongs to point 4 of the
  // file.
  EXPECT_EQ(o.points.column[3], 392.6);
  EXPECT_EQ(o.points.z[3], -3);
}

// Every kind of bad problem: the program exits with status 2 before any work,
// prints nothing on standard output and one line on standard error that names
// the file and holds each of the expected fragments.
TEST(ProblemFile, BadFilesEndTheProgramWithOneLineAndStatusTwo) {
  struct Case {
    const char* name;
    std::function<std::string()> text;  // the file's content; null: no file at all
    std::vector<std::string> expected;
  };
  // Builds a case from a change to the valid document. The change is captured by value, since the
  // returned function runs later, when the parameter is gone. The outcome is the valid file with
  // one thing wrong, so the message can be put down to that.
  const auto edited = [](std::function<void(json&)> edit) {
    return [edit] {
      json doc = ValidDocument();
      edit(doc);
      return doc.dump();
    };
  };
  // Passes the text on byte for byte, for documents such as those with broken syntax, a key given
  // twice, NUL bytes or bytes that are not UTF-8. Text with a NUL needs an explicit length where
  // it is built, because a plain literal would end there.
  const auto raw = [](std::string text) { return [text] { return text; }; };
  // Some of the numbers follow from the input. The NUL within a key comes after the five
  // characters {"cen, hence offset 5. The loop for too many points runs up to and including
  // kMaxProblemPoints, which gives 65536 + 1 = 65537. The string that never ends counts its
  // opening quote, 100000 + 1 characters. The connection to point 4 fails because the valid
  // document has points 0 to 3.
  const Case cases[] = {
      {"missing file", nullptr, {"cannot open", "No such file"}},
      {"empty", raw(""), {"empty"}},
      {"only blanks", raw(" \n\t "), {"empty"}},
      {"truncated", raw(ValidDocument().dump().substr(0, 60)), {"not valid JSON", "unexpected end of input"}},
      {"not JSON", raw("center = 320, 240"), {"not valid JSON"}},
      // The parser alone would end the document at the NUL and run it.
      {"a NUL byte after the document", raw(ValidDocument().dump() + std::string("\0{{{garbage", 11)),
       {"a NUL byte at offset " + std::to_string(ValidDocument().dump().size())}},
      {"a NUL byte within a key", raw(std::string("{\"cen\0ter\": 1}", 15)), {"a NUL byte at offset 5"}},
      {"nested absurdly deep", raw(std::string(100000, '[') + std::string(100000, ']')), {"nested more than"}},
      {"not an object", raw("[1, 2]"), {"must be an object"}},
      {"unknown field with a line break", edited([](json& d) { d["points"][0]["col\numn"] = 1; }), {"point 0:", "\"col\\numn\""}},
      {"unknown top-level field", edited([](json& d) { d["centre"] = d["center"]; }), {"\"centre\"", "not a known field"}},
      {"no centre", edited([](json& d) { d.erase("center"); }), {"\"center\" is missing"}},
      {"centre row missing", edited([](json& d) { d["center"].erase("row"); }), {"center: \"row\" is missing"}},
      {"centre beyond the device's integers", edited([](json& d) { d["center"]["column"] = 3e9; }), {"center", "within"}},
      {"no points", edited([](json& d) { d.erase("points"); }), {"\"points\" is missing"}},
      {"empty points", edited([](json& d) { d["points"] = json::array(); }), {"\"points\" must be a non-empty array"}},
      {"point not an object", edited([](json& d) { d["points"][2] = 5; }), {"point 2:", "must be an object"}},
      {"missing field", edited([](json& d) { d["points"][1].erase("row"); }), {"point 1:", "\"row\" is missing"}},
      {"a field twice", raw(R"({"center": {"column": 1, "row": 1}, "points": [{"x": 1, "y": 0, "z": 0, "x": 2, "column": 5, "row": 5}]})"), {"\"x\" appears twice"}},
      {"misspelt field", edited([](json& d) { d["points"][3]["colum"] = 5; }), {"point 3:", "\"colum\"", "not a known field"}},
      {"text for a number", edited([](json& d) { d["points"][0]["x"] = "3"; }), {"point 0:", "\"x\" must be a number"}},
      {"true for a number", edited([](json& d) { d["points"][2]["z"] = true; }), {"point 2:", "\"z\" must be a number"}},
      {"null for a number", edited([](json& d) { d["points"][1]["y"] = nullptr; }), {"point 1:", "\"y\" must be a number"}},
      // Cut in the message, saying how long; a byte that is not UTF-8 escaped, not echoed.
      {"a number of 100,000 digits", raw("{\"reference\": " + std::string(100000, '1') + "}"),
       {"not a usable number", "'1111111111111111111111111111111111111...' (100000 characters)"}},
      {"a string that never ends", raw("{\"reference\": \"" + std::string(100000, 'a')),
       {"not valid JSON", "missing closing quote", "...' (100001 characters)"}},
      {"a key that is not UTF-8", raw("{\"ref\xff\xfe\": 1}"), {"not valid JSON", "ill-formed UTF-8", "\"ref\\xFF"}},
      {"coordinate beyond the doubles", raw(R"({"center": {"column": 1, "row": 1}, "points": [{"x": 1e999, "y": 0, "z": 0, "column": 5, "row": 5}]})"), {"not a usable number", "1e999"}},
      {"column beyond an int", edited([](json& d) { d["points"][1]["column"] = 1e10; }), {"point 1:", "\"column\" must lie within"}},
      {"nothing observed", edited([](json& d) { for (json& p : d["points"]) p["row"] = -1; }), {"no point is observed"}},
      {"bounds not an object", edited([](json& d) { d["bounds"] = json::array(); }), {"\"bounds\" must be an object"}},
      {"unknown parameter", edited([](json& d) { d["bounds"]["fz"] = {1, 2}; }), {"bounds: \"fz\"", "not a parameter"}},
      {"bound not a pair", edited([](json& d) { d["bounds"]["fx"] = {1, 2, 3}; }), {"bounds: \"fx\"", "[lower, upper]"}},
      {"bound not a number", edited([](json& d) { d["bounds"]["ty"] = {"a", 2}; }), {"bounds: \"ty\" lower", "must be a number"}},
      {"lower equal to upper", edited([](json& d) { d["bounds"]["fx"] = {500, 500}; }), {"bounds: \"fx\"", "500 is not below the upper bound 500"}},
      {"lower above upper", edited([](json& d) { d["bounds"]["gama"] = {1, -1}; }), {"bounds: \"gama\"", "not below"}},
      // Beyond what the arithmetic carries: NaN runs that looked like results, and tz = inf outside its bounds.
      {"a focal bound whose residuals overflow", edited([](json& d) { d["bounds"]["fx"] = {100, 1e200}; }),
       {"the bounds let a residual reach ", "narrow the bounds"}},
      {"a depth bound wider than a draw carries", edited([](json& d) { d["bounds"]["tz"] = {1e300, 1.7e308}; }),
       {"the bounds of tz [1e+300, 1.7e+308] are wider than 8.37116e+298"}},
      {"reference below 0", edited([](json& d) { d["reference"] = -0.5; }), {"\"reference\" must be an objective value of at least 0, got -0.5"}},
      {"reference not a number", edited([](json& d) { d["reference"] = "2.4"; }), {"\"reference\" must be a number"}},
      {"connection to a missing point", edited([](json& d) { d["connections"] = {{0, 4}}; }), {"connection 0:", "0 ... 3"}},
      {"connection to itself", edited([](json& d) { d["connections"] = {{0, 1}, {2, 2}}; }), {"connection 1:"}},
      {"connection not a pair", edited([](json& d) { d["connections"] = {{0.5, 1}}; }), {"connection 0:", "pair of point indices"}},
      {"more points than the device takes",
       edited([](json& d) { d["points"] = json::array(); for (int i = 0; i <= kMaxProblemPoints; ++i) d["points"].push_back({{"x", 0}, {"y", 0}, {"z", 0}, {"column", 1}, {"row", 1}}); }),
       {"65537 points", "more than the 65536"}},
      // Turned by pi/2 about y (within the default 1.6), the point 11 units
      // along x comes to depth 10 - 11 = -1 at the least tz.
      {"a depth that reaches zero", edited([](json& d) { d["points"][1]["x"] = 11; }),
       {"point 1 (11, 0, 0)", "reaches depth -1 ", "beta 1.5708", "tz 10", "--allow-degenerate"}},
  };
  const std::string dir = ::testing::TempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The process id keeps test processes that run at the same time from sharing the file. Within
    // one process each case writes and removes it again.
    std::string path = dir + "calibench_problem_" + std::to_string(getpid()) + ".json";
    // Binary mode keeps NUL bytes and line breaks as they are. The unnamed stream is closed at the
    // end of the statement, so the content is written out before the program reads it. Without a
    // text the path names a directory that is not there.
    if (c.text) std::ofstream(path, std::ios::binary) << c.text();
    else path = dir + "no/such/problem.json";
    const Outcome o = RunProgram("--problem " + path + " --repetitions 1 --generations 10");
    std::remove(path.c_str());
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    // One line break in all: the key holding a line break must come out escaped, and no second
    // notice may follow the error.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // An input of 100,000 digits or letters would exceed this if it were echoed whole.
    EXPECT_LE(o.err.size(), 1000u) << "a bounded message";
    EXPECT_EQ(o.err.find('\xff'), std::string::npos) << "a raw byte that is not UTF-8";
    // Searching backwards from position 0 can match at the start alone, so this is a test for a
    // prefix.
    EXPECT_EQ(o.err.rfind("calibench: " + path + ": ", 0), 0u) << o.err;
    for (const std::string& e : c.expected) EXPECT_NE(o.err.find(e), std::string::npos) << "no " << e << " in " << o.err;
  }
}

TEST(ProblemFile, LimitsHoldExactlyAtTheirBoundaries) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // empty: accepted
  };
  // Builds the largest accepted document and one with a single point more, so both sides of the
  // limit are tried. The points may all be equal: duplicates among them are no error.
  json most = ValidDocument();
  most["points"] = json::array();
  for (int i = 0; i < kMaxProblemPoints; ++i) most["points"].push_back({{"x", 0}, {"y", 0}, {"z", 0}, {"column", 1}, {"row", 1}});
  json tooMany = most;
  tooMany["points"].push_back(most["points"][0]);
  // A json object keeps one value for a key, so the documents with a key given twice are put
  // together as text.
  const std::string point = R"({"x": 0, "y": 0, "z": 0, "column": 5, "row": 5})";
  // The last case repeats the same keys in two different points and is accepted: a key must be
  // unique within its own object, not in the document.
  const Case cases[] = {
      {"the most points", most.dump(), ""},
      {"one point more", tooMany.dump(), "65537 points, more than the 65536"},
      {"a key twice at the top", R"({"center": {"column": 1, "row": 1}, "center": {"column": 1, "row": 1}, "points": [)" + point + "]}",
       "the field \"center\" appears twice"},
      {"a key twice in the centre", R"({"center": {"column": 1, "row": 1, "row": 2}, "points": [)" + point + "]}",
       "the field \"row\" appears twice"},
      {"a key twice in a point", R"({"center": {"column": 1, "row": 1}, "points": [{"x": 0, "y": 0, "z": 0, "column": 5, "row": 5, "column": 6}]})",
       "the field \"column\" appears twice"},
      {"a key twice in the bounds", R"({"center": {"column": 1, "row": 1}, "points": [)" + point + R"(], "bounds": {"fx": [1, 2], "fx": [1, 3]}})",
       "the field \"fx\" appears twice"},
      {"the same key in two objects", R"({"center": {"column": 1, "row": 1}, "points": [)" + point + "," + point + "]}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = ParseProblem(c.text, "f");
    if (*c.error == '\0') {
      // The streamed message is evaluated if the check fails, and only then; on success there is
      // no string to get and std::get would throw.
      EXPECT_EQ(read.index(), 0u) << std::get<std::string>(read);
      continue;
    }
    ASSERT_EQ(read.index(), 1u);
    EXPECT_NE(std::get<std::string>(read).find(c.error), std::string::npos) << std::get<std::string>(read);
  }
}

TEST(ProblemFile, EveryPointWithAFractionalPositionCountsOnceAsRounded) {
  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> positions;  // column and row of each point
    int rounded;
    std::vector<std::array<int, 2>> pixels;
  };
  // The count is of points, not of coordinates: (300.5, 199.5) becomes (301, 200) and counts once.
  // Halves go away from zero below 0 too, so -0.5 becomes -1, and the count includes that
  // unobserved point.
  const Case cases[] = {
      {"whole pixels", {{300, 200}, {10, 20}}, 0, {{300, 200}, {10, 20}}},
      {"a column", {{300.4, 200}, {10, 20}}, 1, {{300, 200}, {10, 20}}},
      {"both of one point", {{300.5, 199.5}, {10, 20}}, 1, {{301, 200}, {10, 20}}},
      {"one of each point", {{300, 200.25}, {9.75, 20}}, 2, {{300, 200}, {10, 20}}},
      {"an unobserved point's", {{-0.5, 200}, {10, 20}}, 1, {{-1, 200}, {10, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = ValidDocument();
    doc["points"] = json::array();
    // The positions are doubles, so 300 is written as 300.0; a number with a decimal point but no
    // fraction is not counted as rounded.
    for (const auto& [column, row] : c.positions)
      doc["points"].push_back({{"x", 1}, {"y", 2}, {"z", 3}, {"column", column}, {"row", row}});
    const ProblemFile f = Parsed(ParseProblem(doc.dump(), "f"));
    EXPECT_EQ(f.rounded, c.rounded);
    ASSERT_EQ(f.problem.points.size(), c.pixels.size());
    for (std::size_t i = 0; i < c.pixels.size(); ++i) {
      EXPECT_EQ(f.problem.points[i].column, c.pixels[i][0]) << i;
      EXPECT_EQ(f.problem.points[i].row, c.pixels[i][1]) << i;
    }
  }
}

// Everything of a CSV report but the two time columns: the header, then each row.
std::vector<std::vector<std::string>> WithoutTimes(const std::string& csv) {
  const CsvTable table(csv);
  const std::vector<std::string> times = {"milliseconds", "elapsed_us"};
  std::vector<std::vector<std::string>> kept;
  for (const std::string& name : table.Header())
    if (std::find(times.begin(), times.end(), name) == times.end()) kept.push_back({name});
  for (std::size_t r = 0; r < table.Rows(); ++r) kept.push_back(table.Without(r, times));
  return kept;
}

TEST(ProblemFile, PortableDeviceMathRefusesAngleBoundsBeyondTwoPi) {
  json doc = ValidDocument();
  // The lower bound -7 lies below -2 pi, about -6.283; the upper bound 1 is well inside, so one
  // end is enough for the refusal.
  doc["bounds"]["beta"] = {-7, 1};
  const std::string path = ::testing::TempDir() + "calibench_wide_" + std::to_string(getpid()) + ".json";
  std::ofstream(path, std::ios::binary) << doc.dump();
  // The three runs share the file and these options and differ in the device math or in the
  // optimizers, so the refusal comes from the two together: portable math and a GPU run.
  const std::string run = "--problem " + path + " --repetitions 1 --generations 10 --device simulated ";
  const Outcome portable = RunProgram(run + "--device-math portable");
  const Outcome platform = RunProgram(run + "--device-math platform");
  const Outcome host = RunProgram(run + "--device-math portable --optimizers host");
  std::remove(path.c_str());
  EXPECT_EQ(portable.status, 2);
  EXPECT_EQ(portable.out, "");
  EXPECT_EQ(portable.err, "calibench: " + path +
                              ": --device-math portable: the bounds [-7, 1] of beta exceed [-2 pi, 2 pi], where the "
                              "portable sine and cosine are checked\n");
  EXPECT_EQ(platform.status, 0) << "the platform's sine and cosine take any angle: " << platform.err;
  EXPECT_EQ(host.status, 0) << "without GPU runs the device math does not matter: " << host.err;
}

TEST(ProblemFile, TheBoxFileReproducesTheBuiltInRunsExactly) {
  // The first pass gives no host seed, so equality there also depends on the default being the
  // same from run to run.
  const std::string seeds = "--device-seed 7 --device simulated ";
  const std::string file = " --problem " + std::string(CALIBENCH_SOURCE_DIR) + "/examples/box.json";
  for (const std::string options : {"", "--host-seed 3 --population 40 "}) {
    SCOPED_TRACE(options);
    const Outcome builtIn = RunProgram(seeds + options + "--format csv");
    const Outcome fromFile = RunProgram(seeds + options + "--format csv" + file);
    ASSERT_EQ(builtIn.status, 0) << builtIn.err;
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    // A header and 20 rows: ten repetitions of two optimizers.
    EXPECT_EQ(Lines(fromFile.out).size(), 21u);
    EXPECT_EQ(WithoutTimes(fromFile.out), WithoutTimes(builtIn.out));
  }
}

// A directory, a pipe nobody writes to and an endless device would otherwise
// fail late, block for ever or fill the memory.
TEST(ProblemFile, AnythingButARegularFileIsRefusedUnread) {
  const std::string fifo = ::testing::TempDir() + "calibench_fifo_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading in the usual way waits for a writer, and here there is none, so
  // this case would hang rather than fail if the type were not checked before the opening.
  // /dev/zero never reports an end of file.
  for (const std::string& path : {::testing::TempDir(), fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const std::variant<ProblemFile, std::string> r = ReadProblemFile(path);
    ASSERT_EQ(r.index(), 1u);
    EXPECT_EQ(std::get<std::string>(r), path + ": not a regular file");
  }
  std::remove(fifo.c_str());
}

TEST(ProblemFile, RoundingAndUnobservedPointsAreReportedAndADegenerateProblemRunsWhenAllowed) {
  json doc = ValidDocument();
  // The point at x = 11 can come to depth 10 - 11 = -1, so without --allow-degenerate the program
  // would refuse the file with status 2.
  doc["points"][1]["x"] = 11;
  const std::string path = ::testing::TempDir() + "calibench_degenerate_" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << doc.dump();
  const Outcome o = RunProgram("--problem " + path + " --allow-degenerate --optimizers host --repetitions 1 --generations 10");
  std::remove(path.c_str());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 1u);
  // The rounded points are 1 and 2, and the unobserved one is 3. The whole text is compared, so
  // the order of the two notices counts as well.
  EXPECT_EQ(o.err, "calibench: " + path + ": rounded the fractional positions of 2 of 4 points to whole pixels\n" +
                       "calibench: " + path + ": 1 of 4 points are not observed (a column or row of 0 or less, after "
                       "rounding) and left out of the objectives\n");
  // The exact objective fits the positions as written: nothing is said to be rounded.
  std::ofstream(path) << doc.dump();
  const Outcome exact = RunProgram("--problem " + path +
                                   " --allow-degenerate --optimizers host --repetitions 1 --generations 10 --objective exact");
  std::remove(path.c_str());
  EXPECT_EQ(exact.status, 0) << exact.err;
  EXPECT_EQ(exact.err, "calibench: " + path + ": 1 of 4 points are not observed (a column or row of 0 or less, after "
                       "rounding) and left out of the objectives\n");
  // A position that rounds to 0 is not observed either, and every such point is counted in the one line.
  doc["points"][0]["column"] = 0.4;
  // 0.4 is positive but rounds to 0, and -3 is below 0; with point 3 that makes three.
  doc["points"][2]["row"] = -3;
  std::ofstream(path) << doc.dump();
  const Outcome more = RunProgram("--problem " + path + " --allow-degenerate --optimizers host --repetitions 1 --generations 10");
  std::remove(path.c_str());
  EXPECT_EQ(more.status, 0) << more.err;
  EXPECT_NE(more.err.find(": 3 of 4 points are not observed"), std::string::npos) << more.err;
  EXPECT_EQ(std::count(more.err.begin(), more.err.end(), '\n'), 2) << more.err;
}

// Sanitizers change what memory a program takes, and AddressSanitizer needs
// more address space than the limits below leave.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CALIBENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, while Clang answers through __has_feature. That
// query is nested above because a preprocessor without __has_feature could not parse both in one
// condition.
#define CALIBENCH_SANITIZED 1
#endif

// A problem file of n observed points along a line in front of the camera.
std::string LineOfPoints(int n) {
  json doc = ValidDocument();
  doc["points"] = json::array();
  // x runs from 0 to 0.999 and the columns from 1 to 500. All columns are positive, so every point
  // is observed, and with the least tz of 10 no turn can bring a point to depth 0, so the file
  // passes without --allow-degenerate.
  for (int i = 0; i < n; ++i) doc["points"].push_back({{"x", (i % 1000) * 1e-3}, {"y", 0}, {"z", 0}, {"column", 1 + i % 500}, {"row", 7}});
  // The name carries n and the process id, so files of different sizes stay apart. The caller
  // removes the file.
  const std::string path = ::testing::TempDir() + "calibench_line_" + std::to_string(n) + "_" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << doc.dump();
  return path;
}

TEST(ProblemFile, ALargeBodySaysWhatItNeedsAndTheOptimizersHoldOneCopyEach) {
#ifdef CALIBENCH_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory";
#endif
  // 16384 points: 128 MiB of connection flags per copy of the body.
  const std::string path = LineOfPoints(16384);
  const Outcome o = RunProgram("--problem " + path + " --repetitions 1 --generations 10");
  // Counts children that have ended and been waited for, so it must follow the run. On Linux
  // ru_maxrss is then the peak of the largest child, in KiB.
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::remove(path.c_str());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 1u);
  // One flag per pair: 16384 * 16383 / 2 is about 134 million bytes, 0.125 GiB, printed as 0.13;
  // two copies make 0.25.
  EXPECT_EQ(o.err.rfind("calibench: " + path + ": 16384 points need 0.25 GiB for the body in 2 optimizers (0.13 GiB each", 0),
            0u)
      << o.err;
  // Two copies and the rest of the program; a third copy, made while the
  // problem is set up, would take the peak past this.
  const long copyKiB = (16384L * 16383 / 2 + 64 * 16384) / 1024;
  // In numbers: a copy is 132,088 KiB with 64 bytes per point added, so the limit is 264,176 +
  // 66,044 + 40,960 = 371,180 KiB. Three copies would take 396,264 KiB and fail.
  EXPECT_LT(children.ru_maxrss, 2 * copyKiB + copyKiB / 2 + 40 * 1024) << "peak resident KiB";
}

TEST(ProblemFile, ABodyBeyondTheMemoryAvailableIsRefusedBeforeItIsBuilt) {
#ifdef CALIBENCH_SANITIZED
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  // 32768 points need 1 GiB for both optimizers; the address space is held to
  // under half a GiB, which the program's start takes little of.
  const std::string path = LineOfPoints(32768);
  // The second argument is shell text put before the program, so the limit binds the child and not
  // the test. 500000 KiB are 0.48 GiB.
  const Outcome o = RunProgram("--problem " + path + " --repetitions 1 --generations 10", "ulimit -v 500000;");
  std::remove(path.c_str());
  // Status 1, not 2: the file is valid, and it is the memory that falls short.
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, "");
  const std::string said = "calibench: " + path +
                           ": 32768 points need 1.00 GiB for the body in 2 optimizers (0.50 GiB each: a connection "
                           "flag per pair of points, which grows with the square of the points), more than the ";
  // ASSERT, because the number after this prefix is read next and its place is known if the prefix
  // matches.
  ASSERT_EQ(o.err.rfind(said, 0), 0u) << o.err;
  // What is left of the limit of 0.48 GiB once the program has started.
  const double left = std::stod(o.err.substr(said.size()));
  // The figure varies with what the program has mapped at its start, so a range is checked. It
  // must stay under the limit itself, and falling to 0.3 would mean that the start had taken more
  // than a third of it.
  EXPECT_GT(left, 0.3) << o.err;
  EXPECT_LT(left, 0.48) << o.err;
  EXPECT_EQ(o.err.substr(o.err.size() - 15), " GiB available\n");
}

TEST(ProblemFile, ABodyWithinTheLimitButBeyondWhatIsLeftOfItIsRefusedToo) {
#ifdef CALIBENCH_SANITIZED
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  // 24494 points need 301.5 MB for one optimizer's body: within a limit of
  // 307.2 MB, but not within what the started program leaves of it.
  const std::string path = LineOfPoints(24494);
  // 24494 * 24493 / 2 flags and 64 bytes a point make 301.5 MB; 300000 KiB are 307.2 MB. Less than
  // 6 MB remain for everything else, so a check against the bare limit would let the body through.
  const Outcome o = RunProgram("--problem " + path + " --optimizers host --repetitions 1 --generations 10 --format csv",
                               "ulimit -v 300000;");
  std::remove(path.c_str());
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, "") << "no header before a body that cannot be built";
  EXPECT_EQ(o.err.rfind("calibench: " + path + ": 24494 points need 0.28 GiB for the body in 1 optimizer", 0), 0u)
      << o.err;
  EXPECT_NE(o.err.find(" GiB available\n"), std::string::npos) << o.err;
}

TEST(ProblemFile, AWorkerThreadThatCannotStartSaysSo) {
#ifdef CALIBENCH_SANITIZED
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  // Each thread's stack takes address space: 63 workers do not fit 100 MB.
  const Outcome o = RunProgram("--device simulated --workers 64 --repetitions 1 --generations 10", "ulimit -v 100000;");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  ASSERT_EQ(Lines(o.err).size(), 1u) << o.err;
  // Which worker is the first to fail depends on the size of a thread's stack, so the check skips
  // its number. The count is 63 for --workers 64.
  EXPECT_EQ(o.err.rfind("calibench: the simulated device cannot start its worker thread ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find(" of 63: Resource temporarily unavailable"), std::string::npos) << o.err;
}

// A point so far out that every projection overflows: every objective value is
// infinite or undefined, the first spread is NaN and both optimizers stop there.
TEST(ProblemFile, AnOverflowingProblemStopsBothOptimizersOnANotANumberSpread) {
  const std::string path = ::testing::TempDir() + "calibench_overflow_" + std::to_string(getpid()) + ".json";
  // 1.7e308 is just below the largest double, about 1.797e308, so the parser accepts it, while
  // doubling it already gives infinity.
  std::ofstream(path) << R"({"center": {"column": 100, "row": 100},
                             "points": [{"x": 1.7e308, "y": 1.7e308, "z": 1.7e308, "column": 5, "row": 5}]})";
  const Outcome refused = RunProgram("--problem " + path);
  EXPECT_EQ(refused.status, 2) << "its depth is not positive within the bounds";
  const Outcome o = RunProgram("--problem " + path + " --allow-degenerate --repetitions 2 --device simulated --format csv");
  std::remove(path.c_str());
  // Reported as they are, but a benchmark that measured nothing is a failure.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "calibench: " + path + ": every run stopped on a not-a-number spread (the objective overflows or is "
                   "undefined within the bounds), so nothing was measured\n");
  const CsvTable rows(o.out);
  ASSERT_EQ(rows.Rows(), 4u);
  for (std::size_t i = 0; i < rows.Rows(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows.At(i, "stop_reason"), "not-a-number");
    EXPECT_EQ(rows.At(i, "generations"), "10") << "the first spread computation stops the run";
  }
}

}  // namespace

// A multi-view file: a 3 x 2 grid seen in two views, the second shifted.
json MultiViewDocument() {
  // The points hold the body alone; where each is seen stands in the views, whose observed lists
  // follow the order of the points. The centre, image and bounds are shared by both views.
  json doc = {{"center", {{"column", 320}, {"row", 240}}},
              {"image", {{"width", 640}, {"height", 480}}},
              {"points", json::array()},
              {"views", json::array({json::object(), json::object()})},
              {"bounds", {{"tz", {10, 100}}}}};
  for (int v = 0; v < 2; ++v) {
    doc["views"][v]["name"] = "left0" + std::to_string(v) + ".png";
    doc["views"][v]["observed"] = json::array();
  }
  // i % 3 is the place along a row of the grid and i / 3 the row. Point 1 lands at column 300 + 20
  // + 0.25 = 320.25 in view 0 and 5 further right, 325.25, in view 1. Every column has a fraction,
  // so each view starts with six rounded points.
  for (int i = 0; i < 6; ++i) {
    doc["points"].push_back({{"x", i % 3}, {"y", i / 3}, {"z", 0}});
    for (int v = 0; v < 2; ++v)
      doc["views"][v]["observed"].push_back({{"column", 300 + 20 * (i % 3) + 5 * v + 0.25}, {"row", 220 + 20 * (i / 3)}});
  }
  return doc;
}

TEST(ProblemFile, AMultiViewFileGivesEachViewAsASingleViewProblem) {
  json doc = MultiViewDocument();
  // Point 4 of the second view becomes unobserved and loses its fraction, so this view has 5
  // observed and 5 rounded points where the first has 6 and 6.
  doc["views"][1]["observed"][4] = {{"column", 0}, {"row", 233}};
  doc["views"][1]["reference"] = 1.5;
  doc["distortion"] = {{"k1", -0.2}, {"p2", 0.001}};
  // At 500 the corner lies at (0.64, 0.48), r = 0.8, where 1 + 3 k1 r^2 = 1 - 0.6 * 0.64 = 0.616
  // is positive. At the default lower bound 100 it would lie at r = 4 and the file would be
  // refused.
  doc["bounds"]["fx"] = {500, 2000};  // the image's corner at r < 1: no fold
  doc["bounds"]["fy"] = {500, 2000};
  doc["fixed"] = {"k3", "cx"};
  const ProblemFile f = Parsed(ParseProblem(doc.dump(), "v.json"));
  ASSERT_TRUE(f.views);
  EXPECT_EQ(f.views->imageWidth, 640);
  EXPECT_EQ(f.views->imageHeight, 480);
  EXPECT_EQ(f.views->views[1].name, "left01.png");
  // k1 is entry 0 and p2 entry 3; coefficients left out are 0.
  EXPECT_EQ(f.views->distortion, (std::array<double, 5>{-0.2, 0, 0, 0.001, 0}));
  // Flags stand in a fixed order whatever the order in the file: cx is entry 2 and k3 entry 8.
  EXPECT_EQ(f.views->fixed, (std::array<bool, 9>{false, false, true, false, false, false, false, false, true}));
  const Problem first = ViewProblem(f, 0), second = ViewProblem(f, 1);
  EXPECT_EQ(first.points.size(), 6u);
  EXPECT_EQ(first.points[1].x, 1);
  EXPECT_EQ(first.points[1].measuredColumn, 320.25);
  EXPECT_EQ(first.points[1].column, 320);
  EXPECT_EQ(second.points[1].measuredColumn, 325.25);
  EXPECT_EQ(ObservedCount(first), 6);
  EXPECT_EQ(ObservedCount(second), 5) << "column 0: not observed in that view";
  EXPECT_EQ(RoundedPositions(f, 0), 6);
  EXPECT_EQ(RoundedPositions(f, 1), 5);
  EXPECT_FALSE(first.reference);
  EXPECT_EQ(second.reference, 1.5);
  EXPECT_EQ(second.bounds[7], (std::array<double, 2>{10, 100}));
  EXPECT_EQ(second.centerColumn, 320);
}

// Each refusal is one line naming the view or field; the checks that the
// joint calibration relies on come before any work.
TEST(ProblemFile, BadMultiViewFilesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"no image", [](json& d) { d.erase("image"); }, "\"image\" is missing"},
      {"a fractional width", [](json& d) { d["image"]["width"] = 640.5; }, "image: \"width\" must be a whole number"},
      {"a view of another body", [](json& d) { d["views"][1]["observed"].erase(5); },
       "view 1 (\"left01.png\"): \"observed\" holds 5 positions for the 6 points of the body: a view of another body"},
      {"a view with too few points",
       [](json& d) {
         for (int i = 0; i < 3; ++i) d["views"][0]["observed"][i]["row"] = -1;
       },
       "view 0 (\"left00.png\"): 3 observed points, fewer than the 4 a view needs"},
      {"exactly the points a view needs",
       [](json& d) {
         // Two drop out, which leaves exactly 4, the least that is accepted.
         for (int i = 0; i < 2; ++i) d["views"][0]["observed"][i]["row"] = -1;
       },
       ""},
      {"no views", [](json& d) { d["views"] = json::array(); }, "\"views\" must be a non-empty array"},
      {"column and row in the body", [](json& d) { d["points"][2]["column"] = 5; }, "point 2: \"column\" is not a known field"},
      {"a reference at the top", [](json& d) { d["reference"] = 1; }, "\"reference\" is not a known field"},
      {"a name that is no string", [](json& d) { d["views"][1]["name"] = 3; }, "view 1: \"name\" must be a string"},
      {"an unknown intrinsic held", [](json& d) { d["fixed"] = {"fx", "k4"}; }, "fixed: \"k4\" is not one of"},
      {"an intrinsic held twice", [](json& d) { d["fixed"] = {"k1", "k1"}; }, "fixed: \"k1\" is listed twice"},
      {"an unknown coefficient", [](json& d) { d["distortion"] = {{"k4", 0.1}}; }, "distortion: \"k4\" is not a known field"},
      // The image's corner (320, 240) px from the centre lies at r = 4 at the
      // lower focal bounds 100: 1 + 3 k1 r^2 = 1 - 0.3 * 16 < 0.
      {"a distortion that folds back at the corner", [](json& d) { d["distortion"] = {{"k1", -0.1}}; },
       "distortion: k1 -0.1, k2 0, k3 0 fold the radial distortion back within the image"},
      // With fx, fy at least 800 the corner lies at r = 0.5: 1 - 0.3 * 0.25 > 0.
      {"the same within narrower focal bounds",
       [](json& d) {
         d["distortion"] = {{"k1", -0.1}};
         d["bounds"]["fx"] = {800, 900};
         d["bounds"]["fy"] = {800, 900};
       },
       ""},
      // 1 + 3 k1 s + 5 k2 s^2 = 1 - 3 s + 2 s^2 (s = r^2) dips below 0 at
      // s = 0.75 and is above 0 again at the corner, s = 0.8^2 + 0.8^2.
      {"a distortion that folds back inside the image",
       [](json& d) {
         // A look at the corner alone would miss this fold: with the corner at s = 1.28 the value
         // there is 1 - 3.84 + 3.28 = 0.44. The least value lies inside, at s = 0.75, where r =
         // 0.866.
         d["distortion"] = {{"k1", -1}, {"k2", 0.4}};
         d["bounds"]["fx"] = {400, 900};
         d["bounds"]["fy"] = {300, 900};
       },
       "is -0.125 at r = 0.866025, and the image reaches r = 1.13137"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = MultiViewDocument();
    c.change(doc);
    const auto read = ParseProblem(doc.dump(), "v.json");
    if (*c.error == '\0') {
      EXPECT_EQ(read.index(), 0u) << std::get<std::string>(read);
      continue;
    }
    ASSERT_EQ(read.index(), 1u);
    const std::string& message = std::get<std::string>(read);
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}
