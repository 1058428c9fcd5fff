// The rules between options, one case per rule and its edges, on Options
// values rather than program starts (program_test keeps one that walks the
// wiring to the exit status and the pointer to --help).
#include "app/cmdline/CommandLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The values 8 and 16 serve every sweep case; the expected messages depend on whether an axis is
// set and on its parameter, not on its values.
SweepAxis Axis(const char* parameter) { return {parameter, {8, 16}}; }

// Each case edits a default Options, calls CheckOptions once and compares both the verdict and the
// exact message, so rewording a message fails here too.
TEST(CheckOptions, EachRuleBetweenOptionsAsATable) {
  struct Case {
    const char* name;
    std::function<void(Options&)> set;
    // Handed to CheckOptions beside the Options value. It clashes with a population sweep but
    // passes with a points sweep, as two cases below show.
    bool populationGiven;
    std::string error;  // empty: valid
  };
  // The common tail of every sweep clash; a case puts the offending option's name in front.
  const std::string sweep = ": not available with --sweep (the sweep reports every value)";
  // The first cases also pin the defaults: period 10 divides the cap of 4000, while period 7
  // leaves 4000 - 571 * 7 = 3 and is refused.
  const Case cases[] = {
      {"the defaults", [](Options&) {}, false, ""},
      {"a cap that is not a multiple of the period",
       [](Options& o) { o.run.generationCap = 4005; }, false,
       "--generations: Value 4005 is not a multiple of --period 10"},
      {"a period that does not divide the cap", [](Options& o) { o.run.spreadPeriod = 7; }, false,
       "--generations: Value 4000 is not a multiple of --period 7"},
      {"a period equal to the cap", [](Options& o) { o.run.spreadPeriod = o.run.generationCap = 30; }, false, ""},
      {"--summary with csv",
       [](Options& o) {
         o.summary = true;
         o.format = Format::Csv;
       },
       false, "--summary: not available with --format csv (text or json)"},
      {"--summary with json",
       [](Options& o) {
         o.summary = true;
         o.format = Format::Json;
       },
       false, ""},
      {"--best with csv",
       [](Options& o) {
         o.best = true;
         o.format = Format::Csv;
       },
       false, "--best: only with --format text (csv and json carry the camera)"},
      {"--best with json",
       [](Options& o) {
         o.best = true;
         o.format = Format::Json;
       },
       false, "--best: only with --format text (csv and json carry the camera)"},
      {"--best with --summary in text",
       [](Options& o) {
         // The format is not set here, so acceptance also shows that text is the default.
         o.best = true;
         o.summary = true;
       },
       false, ""},
      {"a sweep alone", [](Options& o) { o.sweep = Axis("population"); }, false, ""},
      {"a sweep in json",
       [](Options& o) {
         o.sweep = Axis("points");
         o.format = Format::Json;
       },
       false, ""},
      {"a population sweep with --population", [](Options& o) { o.sweep = Axis("population"); }, true, "--population" + sweep},
      {"a points sweep with --population", [](Options& o) { o.sweep = Axis("points"); }, true, ""},
      {"a sweep with --summary",
       [](Options& o) {
         o.sweep = Axis("points");
         o.summary = true;
       },
       false, "--summary" + sweep},
      {"a sweep with --best",
       [](Options& o) {
         o.sweep = Axis("points");
         o.best = true;
       },
       false, "--best" + sweep},
      {"a sweep with --polish",
       [](Options& o) {
         o.sweep = Axis("population");
         o.polish = true;
       },
       false, "--polish" + sweep},
      {"a sweep with --trace",
       [](Options& o) {
         o.sweep = Axis("population");
         o.traceFile = "t.csv";
       },
       false, "--trace" + sweep},
      {"a sweep with --targets",
       [](Options& o) {
         o.sweep = Axis("population");
         o.targetsFile = "t.csv";
       },
       false, "--targets" + sweep},
      {"a sweep with several: --summary is named first",
       [](Options& o) {
         // With populationGiven true as well, four options clash with the sweep at once. Only
         // --summary may be reported, which fixes its place ahead of the others.
         o.sweep = Axis("population");
         o.polish = o.best = o.summary = true;
       },
       true, "--summary" + sweep},
      {"a broken cap before a sweep's clash",
       [](Options& o) {
         // Two rules are broken: 15 leaves 5 over the period of 10, and --polish clashes with the
         // sweep. The cap's message must win, so that check has to run first.
         o.sweep = Axis("population");
         o.polish = true;
         o.run.generationCap = 15;
       },
       false, "--generations: Value 15 is not a multiple of --period 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh value for each case keeps one case's edits out of the next.
    Options o;
    c.set(o);
    // A marker rather than an empty string: a valid result must leave the caller's text alone, and
    // clearing it would otherwise go unnoticed.
    std::string error = "untouched";
    const bool valid = CheckOptions(o, c.populationGiven, &error);
    EXPECT_EQ(valid, c.error.empty());
    EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
  }
}

}  // namespace
