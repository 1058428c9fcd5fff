/*
 * Feeds hand-built run records through the reporting code and compares the results with numbers
 * worked out by hand. Records go to Summarize, whose statistics are then rendered as text or as
 * benchmark entries, while CsvRow takes a record directly and Json combines options, a run context
 * and the analysis. Most tests start from Record and change just the fields they are about. The
 * remaining tests cover the text blocks, the settings, the escaping of text, the residuals and the
 * choice of each optimizer's best run. Many inputs differ in every field, so that two exchanged
 * values make a comparison fail.
 */
#include "app/report/CameraReport.h"
#include "app/report/Report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include <nlohmann/json.hpp>

#include <thread>

#include "app/common/Output.h"
#include "app/common/Residuals.h"
#include "app/problem/Scenario.h"
#include "calibration/ReprojectionError.h"
#include "gpu/OpenDevice.h"
#include "gpu/WorkerPool.h"
#include "gpu/kernel/PortableTrig.h"

namespace {

// Builds a record whose device, stop reason, seed and device arithmetic follow from the
// optimizer's name. The milliseconds and microseconds are given separately, so a test can let the
// coarse and the fine reading disagree. The counter is one more than the number of generations,
// and evaluations are 80 per count: a counter of 31 means 30 generations and 2480 evaluations.
RunRecord Record(int repetition, const char* optimizer, double ms, long long us, int counter,
                 double best) {
  // One side has to be a std::string; comparing two char pointers would compare addresses.
  const bool gpu = optimizer == std::string("gpu");
  RunRecord r{repetition,
              optimizer,
              gpu ? "simulated, 4 workers" : "host",
              {ms, std::chrono::microseconds(us), counter, gpu ? StopReason::Spread : StopReason::Cap},
              std::vector<double>(9, 0.0),
              {200, 150},
              {8, 0.25, 0.75},
              80LL * counter,
              gpu ? std::optional<std::uint32_t>(99) : std::nullopt,
              gpu ? "portable" : "",
              false};
  // The eight parameters become 0.5, 1.5 and so on up to 7.5, all different, so a shifted column
  // or key shows. The ninth slot holds the objective.
  for (int k = 0; k < 8; ++k) r.best[k] = k + 0.5;
  r.best[8] = best;
  return r;
}

TEST(Summary, FineClockStatisticsPerOptimizerAndTheRatioOfMedianTimesPerGeneration) {
  // Times per generation: gpu 10000/4000 = 2.5, 30000/100 = 300, 20000/10 = 2000, 40000/20 = 2000 us;
  // host 40000/250 = 160, 30000/260 = 115.38..., 60000/270 = 222.2..., 80000/280 = 285.7... us.
  const std::vector<RunRecord> runs = {
      Record(1, "gpu", 10, 10000, 4001, 3.0), Record(1, "host", 40, 40000, 251, 1.0),
      Record(2, "gpu", 30, 30000, 101, 1.0),  Record(2, "host", 30, 30000, 261, 2.0),
      Record(3, "gpu", 20, 20000, 11, 2.0),   Record(3, "host", 60, 60000, 271, 5.0),
      Record(4, "gpu", 40, 40000, 21, 4.0),   Record(4, "host", 80, 80000, 281, 4.0)};
  const Summary s = Summarize(runs);
  ASSERT_EQ(s.optimizers.size(), 2u);
  const OptimizerSummary& gpu = s.optimizers[0];
  EXPECT_EQ(gpu.optimizer, "gpu");
  EXPECT_EQ(gpu.device, "simulated, 4 workers");
  EXPECT_EQ(gpu.repetitions, 4);
  EXPECT_EQ(gpu.runMilliseconds.median, 25.0);  // Even count: mean of the middle two.
  EXPECT_EQ(gpu.runMilliseconds.min, 10.0);
  EXPECT_EQ(gpu.runMilliseconds.max, 40.0);
  // Counters 4001, 101, 11 and 21 give 4000, 100, 10 and 20 generations; the middle two, 20 and
  // 100, average to 60.
  EXPECT_EQ(gpu.generations.median, 60.0);
  // Evaluations follow the counter and not the generations, so the longest run has 80 * 4001 and
  // not 80 * 4000.
  EXPECT_EQ(gpu.evaluations.max, 80.0 * 4001);
  EXPECT_EQ(gpu.best.median, 2.5);
  // Sorted, the times are 2.5, 300, 2000 and 2000 us, so the median is 1150. It is taken over each
  // run's own quotient; dividing the median time by the median generations would give 25000 / 60,
  // about 417.
  EXPECT_DOUBLE_EQ(gpu.perGenerationMicroseconds.median, (300.0 + 2000.0) / 2);
  const OptimizerSummary& host = s.optimizers[1];
  EXPECT_EQ(host.generations.min, 250.0);
  EXPECT_EQ(host.generations.max, 280.0);
  EXPECT_EQ(host.best.max, 5.0);
  // The middle two of 115.4, 160, 222.2 and 285.7 are the first and the third run, which gives
  // about 191.1 us.
  const double hostMedian = (40000.0 / 250 + 60000.0 / 270) / 2;
  EXPECT_DOUBLE_EQ(host.perGenerationMicroseconds.median, hostMedian);
  ASSERT_TRUE(s.hostToGpuRatio.has_value());
  // The ratio divides one median by the other, 191.1 / 1150 or about 0.166; it isn't a median of
  // ratios taken per repetition.
  EXPECT_DOUBLE_EQ(*s.hostToGpuRatio, hostMedian / 1150.0);
  // The host records carry no seed, so this value can only come from the gpu records.
  EXPECT_EQ(s.deviceSeed, 99u);
  EXPECT_NE(TextSummary(s).find("device seed: 99\n"), std::string::npos) << TextSummary(s);
  // Lowest best objective per optimizer, the first among ties: gpu repetition 2, host repetition 1.
  const std::vector<const RunRecord*> best = BestRuns(runs);
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0]->optimizer, "gpu");
  EXPECT_EQ(best[0]->repetition, 2);
  EXPECT_EQ(best[1]->optimizer, "host");
  EXPECT_EQ(best[1]->repetition, 1);
  EXPECT_EQ(s.deviceMath, "portable");
  EXPECT_NE(TextSummary(s).find("\ngpu device math: portable\n"), std::string::npos) << TextSummary(s);
}

TEST(Summary, ARunWithoutGenerationsHasNoTimePerGeneration) {
  // A threshold above the initial spread stops a run before its first generation.
  const Summary s = Summarize({Record(1, "gpu", 0, 3, 1, 300.0), Record(1, "host", 0, 5, 1, 250.0)});
  ASSERT_EQ(s.optimizers.size(), 2u);
  // A plain 3 us / 0 generations would give infinity; the summary has to report NaN instead.
  EXPECT_TRUE(std::isnan(s.optimizers[0].perGenerationMicroseconds.median));
  EXPECT_EQ(s.optimizers[1].generations.max, 0.0);
  // The ratio exists because both optimizers ran, but its value is NaN. That differs from the case
  // of a single optimizer, where the optional itself is empty.
  ASSERT_TRUE(s.hostToGpuRatio.has_value());
  EXPECT_TRUE(std::isnan(*s.hostToGpuRatio));
}

TEST(Summary, OneOptimizerHasNoRatio) {
  const Summary s = Summarize({Record(1, "host", 5, 5000, 11, 1.0)});
  ASSERT_EQ(s.optimizers.size(), 1u);
  EXPECT_EQ(s.optimizers[0].optimizer, "host");
  EXPECT_FALSE(s.hostToGpuRatio.has_value());
  EXPECT_EQ(TextSummary(s).find("device math"), std::string::npos) << "no gpu run, no device math";
}

TEST(Summary, TextStatesTheRatioAsTheQuotientOfItsPrintedMedians) {
  // The coarse milliseconds, 1 and 2, disagree with the microseconds on purpose: the expected run
  // time of 1.367 ms is the mean of 1.234 and 1.500, so it can only come from the fine clock. A
  // counter of 101 makes 100 generations, and 80 * 101 gives the 8080 evaluations.
  const std::vector<RunRecord> runs = {Record(1, "gpu", 1, 1234, 101, 3.0), Record(1, "host", 2, 2345, 101, 1.0),
                                       Record(2, "gpu", 1, 1500, 101, 3.0), Record(2, "host", 2, 2000, 101, 1.0)};
  const std::string text = TextSummary(Summarize(runs));
  // gpu: 12.34 and 15 us per generation, median 13.67; host 23.45 and 20, median 21.725.
  EXPECT_NE(text.find("gpu   run time            1.367 ms [1.234, 1.500] IQR 0.133\n"), std::string::npos)
      << text;
  // The quartiles are interpolated linearly: with two values the interquartile range is half their
  // distance, (15 - 12.34) / 2 = 1.33.
  EXPECT_NE(text.find("      time per generation 13.670 us [12.340, 15.000] IQR 1.330\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("      generations         100 [100, 100] IQR 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      evaluations         8080 [8080, 8080] IQR 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("time ratio host / gpu (medians of the time per generation): 21.725 us / 13.670 us = 1.589 (above 1: the "
                      "GPU is faster)\n"),
            std::string::npos)
      << text;
}

TEST(Json, AggregatesInGoogleBenchmarksShape) {
  // The third record has 2 ms on the coarse clock and 5 ms on the fine one. The expected mean of 3
  // ms holds for 1, 3 and 5, so the aggregates must use the fine clock.
  const std::vector<RunRecord> runs = {Record(1, "gpu", 1, 1000, 11, 3.0), Record(2, "gpu", 3, 3000, 11, 1.0),
                                       Record(3, "gpu", 2, 5000, 11, 2.0)};
  const nlohmann::json entries = BenchmarkAggregates(Summarize(runs));
  ASSERT_EQ(entries.size(), 7u);
  // Run times 1, 3, 5 ms: mean 3, sample standard deviation 2, quartiles 2 and 4.
  struct Expected {
    const char* aggregate;
    // Milliseconds for all aggregates except cv, where it is the bare quotient of standard
    // deviation and mean, 2 / 3.
    double ms;
    const char* unit;
  };
  const Expected expected[] = {{"median", 3, "time"}, {"mean", 3, "time"}, {"stddev", 2, "time"},
                               {"cv", 2.0 / 3, "percentage"}, {"min", 1, "time"}, {"max", 5, "time"},
                               {"iqr", 2, "time"}};
  // The entries are compared by position, so their order is part of what is checked. Index 3 is
  // cv: it has no unit and stays the same when all times are divided by ten generations, so it
  // isn't scaled. The others are: 3 ms / 10 is 0.3 ms, or 300 us, which is 3 * 100.
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(expected[i].aggregate);
    const nlohmann::json& e = entries[i];
    EXPECT_EQ(e["name"], std::string("gpu_") + expected[i].aggregate);
    EXPECT_EQ(e["run_name"], "gpu");
    EXPECT_EQ(e["run_type"], "aggregate");
    EXPECT_EQ(e["aggregate_name"], expected[i].aggregate);
    EXPECT_EQ(e["aggregate_unit"], expected[i].unit);
    EXPECT_EQ(e["repetitions"], 3);
    EXPECT_EQ(e["time_unit"], "ms");
    EXPECT_DOUBLE_EQ(e["real_time"].get<double>(), expected[i].ms);
    // Ten generations each: the time per generation is the run time / 10, in microseconds.
    EXPECT_DOUBLE_EQ(e["time_per_generation_us"].get<double>(), expected[i].ms * (i == 3 ? 1 : 100));
  }
}

TEST(Csv, RowsHaveTheHeadersColumnsAndRoundTripTheValues) {
  const std::string header = CsvHeader();
  EXPECT_EQ(header,
            "repetition,optimizer,device,milliseconds,elapsed_us,counter,best_objective,"
            "fx,fy,alfa,beta,gama,tx,ty,tz,rms_error,max_residual,evaluations,generations,stop_reason,"
            "device_math,device_seed,mode,polished_objective,polished_rms_error,polished_fx,polished_fy,polished_alfa,"
            "polished_beta,polished_gama,polished_tx,polished_ty,polished_tz,se_fx,se_fy,se_alfa,se_beta,se_gama,"
            "se_tx,se_ty,se_tz,correlation_fx_tz,conditions\n");
  RunRecord r = Record(3, "gpu", 12, 12345, 31, 0.1);
  // The device name contains a comma and must therefore be quoted. The objective is written with
  // 17 significant digits, enough for 0.1 to read back as the same double. The empty columns are
  // two for the polished objective and error, eight parameters, eight standard errors, the
  // correlation and the conditions.
  EXPECT_EQ(CsvRow(r), "3,gpu,\"simulated, 4 workers\",12.000000,12345.000,31,0.10000000000000001,"
                       "0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,0.25,0.75,2480,30,spread,portable,99,threshold"
                       ",,,,,,,,,,,,,,,,,,,,\n")
      << "a run that was not polished leaves the polish's 20 columns empty";
  r = Record(1, "host", 3, 3000, 4001, 2);
  // Record gives a host run the cap as its stop reason, so the NaN stop has to be set by hand.
  r.result.stop = StopReason::NotANumber;
  EXPECT_EQ(CsvRow(r), "1,host,host,3.000000,3000.000,4001,2,0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,0.25,0.75,320080,"
                       "4000,not-a-number,,,threshold,,,,,,,,,,,,,,,,,,,,\n")
      << "a host run has no device seed";
  // Changes the mode column from threshold to fixed; the rest of the row must stay as it was.
  r.fixedGenerations = true;
  EXPECT_EQ(CsvRow(r), "1,host,host,3.000000,3000.000,4001,2,0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,0.25,0.75,320080,"
                       "4000,not-a-number,,,fixed,,,,,,,,,,,,,,,,,,,,\n");
}

TEST(Text, NamesTheGpuRunsDeviceWhyItIsNotCudaAndTheForm) {
  struct Case {
    const char* name;
    bool runGpu;
    GpuForm form;
    std::string fallback;
    std::string expected;
  };
  const Case cases[] = {
      {"chosen device", true, GpuForm::Baseline, "", "gpu device: simulated (2 workers)\ngpu form: baseline\n"},
      {"automatic choice fell back", true, GpuForm::Tuned, "no driver",
       "gpu device: simulated (2 workers); no usable CUDA device: no driver\ngpu form: tuned\n"},
      {"no GPU runs", false, GpuForm::Baseline, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.runGpu = c.runGpu;
    o.gpuForm = c.form;
    // The start time and the seeds passed here don't appear in the expected text, which names just
    // the device, a reason for falling back and the form.
    EXPECT_EQ(TextDevice(o, DescribeRun(c.runGpu ? "simulated (2 workers)" : "", 0, std::nullopt, 1, c.fallback)),
              c.expected);
  }
}

TEST(Json, CarriesSettingsRunsAndSummary) {
  Options o;
  o.repetitions = 1;
  o.deviceSeed = 7;
  const std::vector<RunRecord> runs = {Record(1, "gpu", 10, 10500, 41, 2.0),
                                       Record(1, "host", 20, 21000, 51, 1.0)};
  // The start is a number of seconds since 1970: 365 days, then 3661 s, which is one hour, one
  // minute and one second. That gives the timestamp checked below. The device seed 99 differs from
  // the 7 in the options, so the seed used and the seed asked for can't be mixed up.
  const RunContext context = DescribeRun("simulated, 4 workers", 86400 * 365 + 3661, std::nullopt, 99);
  // Parsing the written text first also proves that the report is valid JSON.
  const nlohmann::json doc = nlohmann::json::parse(Json(o, context, Analyze(o, std::nullopt, runs)));
  const nlohmann::json& c = doc["context"];
  EXPECT_EQ(c["version"], CALIBENCH_VERSION_FOR_TESTS);
  // The build type and the processor differ between machines, so it is enough that they aren't
  // empty.
  EXPECT_FALSE(c["build_type"].get<std::string>().empty());
  EXPECT_EQ(c["cuda_backend"], CudaBackendBuilt());
  EXPECT_EQ(c["device"], "simulated, 4 workers");
  EXPECT_FALSE(c["processor"].get<std::string>().empty());
  EXPECT_EQ(c["hardware_threads"], UsableProcessors());
  EXPECT_EQ(c["host_objective"], SelectedReprojectionVariant().name);
  EXPECT_EQ(c["portable_trig"], portable_trig::hostVariant->name);
  EXPECT_EQ(c["started_utc"], "1971-01-01T01:01:01Z");
  // No host seed was set. The context still states the effective one, while the settings further
  // down show null for the same run.
  EXPECT_EQ(c["host_seed"], 1) << "a fresh process starts as if seeded with 1";
  EXPECT_EQ(c["device_seed"], 99);
  EXPECT_TRUE(c["device_fallback"].is_null()) << "the device was not left to the automatic choice";
  EXPECT_EQ(doc["settings"]["gpu_form"], "baseline");
  EXPECT_EQ(doc["settings"]["device_arithmetic"], DeviceMathArithmetic(DeviceMath::Platform));
  // doc was parsed before the options change here, so the later checks on it still see the first
  // settings.
  o.gpuForm = GpuForm::Tuned;
  const nlohmann::json fellBack = nlohmann::json::parse(
      Json(o, DescribeRun("simulated (2 workers)", 0, std::nullopt, 99, "no driver"), Analyze(o, std::nullopt, runs)));
  EXPECT_EQ(fellBack["context"]["device_fallback"], "no driver");
  EXPECT_EQ(fellBack["settings"]["gpu_form"], "tuned");
  o.gpuForm = GpuForm::Baseline;
  o.problemFile = "examples/box.json";
  // The run list still holds a gpu record, yet the device fields must be null: they are taken from
  // the context and not from the records.
  const RunContext hostOnly = DescribeRun("", 0, 5, std::nullopt);
  const nlohmann::json h = nlohmann::json::parse(Json(o, hostOnly, Analyze(o, std::nullopt, runs)));
  EXPECT_TRUE(h["context"]["device"].is_null());
  EXPECT_TRUE(h["context"]["device_seed"].is_null());
  EXPECT_EQ(h["context"]["host_seed"], 5);
  EXPECT_TRUE(h["gpu_device"].is_null());
  EXPECT_EQ(h["settings"]["problem"], "examples/box.json");
  EXPECT_EQ(doc["settings"]["population"], 80);
  EXPECT_EQ(doc["settings"]["device_seed"], 7);
  EXPECT_TRUE(doc["settings"]["host_seed"].is_null());
  // The setting is a float, and its widened value differs from the double 0.99, so the expected
  // value has to be widened in the same way. 0.5 is exact in both types and needs no such care.
  EXPECT_EQ(doc["settings"]["cr"], double(0.99f));
  EXPECT_EQ(doc["settings"]["f"], 0.5);
  EXPECT_TRUE(doc["settings"]["problem"].is_null()) << "the built-in box";
  EXPECT_EQ(doc["settings"]["device_math"], "platform");
  EXPECT_EQ(doc["gpu_device"], "simulated, 4 workers");
  ASSERT_EQ(doc["runs"].size(), 2u);
  EXPECT_EQ(doc["runs"][0]["optimizer"], "gpu");
  EXPECT_EQ(doc["runs"][0]["elapsed_us"], 10500.0);
  EXPECT_EQ(doc["runs"][1]["counter"], 51);
  EXPECT_EQ(doc["runs"][1]["best"]["tz"], 7.5);
  EXPECT_EQ(doc["runs"][1]["best_objective"], 1.0);
  EXPECT_EQ(doc["runs"][0]["generations"], 40);
  // 41 counts of 80 evaluations, or 3280, for 40 generations; the extra 80 belong to the counter's
  // additional one.
  EXPECT_EQ(doc["runs"][0]["evaluations"], 80 * 41);
  EXPECT_EQ(doc["runs"][0]["stop_reason"], "spread");
  EXPECT_EQ(doc["runs"][1]["stop_reason"], "cap");
  EXPECT_EQ(doc["runs"][0]["rms_error"], 0.25);
  EXPECT_EQ(doc["runs"][0]["max_residual"], 0.75);
  EXPECT_EQ(doc["runs"][0]["observed_points"], 8);
  EXPECT_EQ(doc["runs"][0]["device_seed"], 99);
  EXPECT_TRUE(doc["runs"][1]["device_seed"].is_null());
  EXPECT_EQ(doc["runs"][1]["mode"], "threshold");
  EXPECT_EQ(doc["settings"]["fixed_generations"], false);
  // 21000 us / 50 generations over 10500 us / 40.
  EXPECT_DOUBLE_EQ(doc["host_to_gpu_time_ratio"].get<double>(), (21000.0 / 50) / (10500.0 / 40));
  // Seven aggregates for each of the two optimizers. The gpu's take indices 0 to 6, so the host's
  // begin at 7, with the median first.
  ASSERT_EQ(doc["benchmarks"].size(), 14u);
  EXPECT_EQ(doc["benchmarks"][7]["name"], "host_median");
  EXPECT_EQ(doc["benchmarks"][7]["generations"], 50.0);
}

TEST(TextStopReasons, CountsEachReasonPerOptimizerAndNamesTheNaNStops) {
  // Takes the record by value and returns the changed copy. It is needed because Record ties the
  // reason to the optimizer: spread for the gpu, cap for the host.
  const auto stopped = [](RunRecord r, StopReason reason) {
    r.result.stop = reason;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<RunRecord> runs;
    const char* text;
  };
  // All three reasons are listed for an optimizer that ran, even with a count of 0, and an
  // optimizer without runs is left out. The second line appears only if some run stopped on NaN,
  // and it names those runs by repetition.
  const Case cases[] = {
      {"both, with NaN stops",
       {stopped(Record(1, "gpu", 1, 1000, 31, 1), StopReason::Spread),
        stopped(Record(1, "host", 1, 1000, 4001, 1), StopReason::Cap),
        stopped(Record(2, "gpu", 1, 1000, 11, 1), StopReason::NotANumber),
        stopped(Record(2, "host", 1, 1000, 21, 1), StopReason::NotANumber),
        stopped(Record(3, "host", 1, 1000, 41, 1), StopReason::Spread)},
       "stop reasons: gpu spread 1, cap 0, not-a-number 1; host spread 1, cap 1, not-a-number 1\n"
       "not converged, stopped by a NaN spread: gpu repetition 2, host repetition 2\n"},
      {"host only",
       {stopped(Record(1, "host", 1, 1000, 4001, 1), StopReason::Cap),
        stopped(Record(2, "host", 1, 1000, 4001, 1), StopReason::Cap)},
       "stop reasons: host spread 0, cap 2, not-a-number 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextStopReasons(c.runs), c.text);
  }
}

TEST(TextCamera, CountsTheObservedPointsInTheRightNumber) {
  // The space in front and the comma behind are part of each phrase, so "1 observed point" can't
  // be found inside "11 observed points". Zero takes the plural.
  const std::pair<int, const char*> cases[] = {
      {0, " over 0 observed points, "}, {1, " over 1 observed point, "}, {8, " over 8 observed points, "}};
  for (const auto& [observed, phrase] : cases) {
    SCOPED_TRACE(observed);
    RunRecord r = Record(2, "host", 1, 1000, 11, 1.5);
    r.residuals.observed = observed;
    const std::string text = TextCamera(r);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("host camera, repetition 2:\n", 0), 0u) << text;
    EXPECT_NE(text.find(phrase), std::string::npos) << text;
  }
}

TEST(TextAnswer, CountsTheObservedPointsInTheRightNumber) {
  struct Case {
    int observed, degreesOfFreedom;
    std::vector<std::string> phrases;
  };
  // The degrees of freedom are two coordinates per point less eight parameters: 2 * 1 - 8 = -6, 2
  // * 3 - 8 = -2 and 2 * 5 - 8 = 2. The verb has to agree too: one point "leaves", three points
  // "leave".
  const Case cases[] = {
      {1, -6, {" over 1 observed point\n", "(1 observed point leaves no residual degrees of freedom)"}},
      {3, -2, {" over 3 observed points\n", "(3 observed points leave no residual degrees of freedom)"}},
      {5, 2, {" over 5 observed points\n", " / 2 degrees of freedom "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.observed);
    RunRecord r = Record(1, "host", 1, 1000, 11, 1.5);
    r.residuals.observed = c.observed;
    // The error per point is the objective divided by the root of the number of points, so the
    // record agrees with itself for each count.
    r.polished = Polished{{1000, 1000, 0, 0, 0, 0, 0, 50}, {320, 240}, 1.5, 1.5 / std::sqrt(c.observed), 3, true, ""};
    Uncertainty u{};
    u.rank = 8;
    u.degreesOfFreedom = c.degreesOfFreedom;
    // The variance is the squared objective, 1.5 * 1.5 = 2.25, divided by the degrees of freedom:
    // 1.125 for five points. With none left there is nothing to divide by, and it is NaN.
    u.residualVariance = c.degreesOfFreedom > 0 ? 2.25 / c.degreesOfFreedom : NAN;
    r.uncertainty = u;
    const std::string text = TextAnswer(&r, {});
    for (const std::string& phrase : c.phrases) EXPECT_NE(text.find(phrase), std::string::npos) << phrase << "\n" << text;
  }
}

TEST(SettingsJson, EveryFieldCarriesItsOwnSettingAndTheDeviceOnesAreNullWithoutGpuRuns) {
  // A distinct value for every setting, so that two swapped fields show.
  Options o;
  o.repetitions = 3;
  o.population = 17;
  // 0.25 and 0.75 are exact as floats, so they compare equal to the doubles expected below.
  o.run.F = 0.25f;
  o.run.CR = 0.75f;
  o.run.generationCap = 600;
  o.run.spreadThreshold = 1e-7;
  o.run.spreadPeriod = 20;
  o.run.fixedGenerations = true;
  o.warmup = 2;
  o.runHost = false;
  o.hostSeed = 11;
  o.deviceSeed = 13;
  o.problemFile = "p.json";
  o.deviceMath = DeviceMath::Portable;
  o.gpuForm = GpuForm::Lanes;
  o.objective = ObjectiveMode::Exact;
  o.targetGaps = {0.5, 0.05};
  const nlohmann::json expected = {{"repetitions", 3},
                                   {"population", 17},
                                   {"f", 0.25},
                                   {"cr", 0.75},
                                   {"generation_cap", 600},
                                   {"spread_threshold", 1e-7},
                                   {"spread_period", 20},
                                   {"fixed_generations", true},
                                   {"warmup", 2},
                                   {"optimizers", "gpu"},
                                   {"host_seed", 11},
                                   {"device_seed", 13},
                                   {"problem", "p.json"},
                                   {"device_math", "portable"},
                                   {"device_arithmetic", DeviceMathArithmetic(DeviceMath::Portable)},
                                   {"gpu_form", "lanes"},
                                   {"objective", "exact"},
                                   {"sweep", nullptr},
                                   {"target_gaps", {0.5, 0.05}}};
  // Whole objects are compared, so a key that is added, dropped or renamed fails here as well as a
  // wrong value.
  EXPECT_EQ(nlohmann::json(SettingsJson(o)), expected);
  o.runHost = true;
  o.runGpu = false;
  o.sweep = SweepAxis{"points", {4, 8}};
  nlohmann::json host = expected;
  host["optimizers"] = "host";
  // These three describe how the GPU computes and become null without GPU runs. The device seed
  // isn't among them: it stays at the requested 13.
  host["device_math"] = host["device_arithmetic"] = host["gpu_form"] = nullptr;
  host["sweep"] = {{"parameter", "points"}, {"values", {4, 8}}};
  EXPECT_EQ(nlohmann::json(SettingsJson(o)), host);
}

TEST(Printable, KeepsWellFormedUtf8AndEscapesEveryOtherByte) {
  // Every byte of an ill-formed sequence is escaped on its own, and reading goes on with the next
  // byte: in the last case the x after the cut sequence stays as it is. Control characters are
  // escaped although they are valid UTF-8. ED A0 80 would encode the surrogate U+D800, and F4 90
  // 80 80 would encode U+110000.
  const std::pair<std::string, std::string> cases[] = {
      {"plain ASCII ~", "plain ASCII ~"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},  // 2, 3 and 4 bytes
      {"\xC3\xA9\n\t\r\x1B\x7F", "\xC3\xA9\\n\\t\\r\\x1B\\x7F"},
      {"ref\xFF\xFE", "ref\\xFF\\xFE"},
      {"\x80 stray", "\\x80 stray"},                         // a continuation byte alone
      {"\xC0\x80 overlong", "\\xC0\\x80 overlong"},       // an overlong NUL
      {"\xE0\x80\xAF overlong", "\\xE0\\x80\\xAF overlong"},
      {"\xED\xA0\x80 surrogate", "\\xED\\xA0\\x80 surrogate"},
      {"\xF4\x90\x80\x80 beyond", "\\xF4\\x90\\x80\\x80 beyond"},  // above U+10FFFF
      {"cut \xE2\x82", "cut \\xE2\\x82"},
      {"\xE2\x82x", "\\xE2\\x82x"},
  };
  for (const auto& [text, shown] : cases) {
    // The trace shows the escaped form, since the raw text may hold control bytes or invalid
    // UTF-8.
    SCOPED_TRACE(shown);
    EXPECT_EQ(Printable(text), shown);
  }
}

TEST(TextCamera, EveryParameterAndEveryEntryOfKInItsPlace) {
  // Values that differ in every entry, so that a swapped pair shows.
  RunRecord r = Record(1, "gpu", 1, 1000, 11, 2.5);
  r.best = {1234.5, 2345.25, 0.125, -0.25, 0.375, 1.5, -2.5, 24.75, 2.5};
  r.center = {321.5, 243.75};
  const std::string text = TextCamera(r);
  // These are regular expressions: the newline ties each to the start of a line, the repeated
  // space accepts whatever padding aligns the values, and the space after a number keeps 1.5 from
  // matching 1.55.
  const char* const lines[] = {"\n  fx +1234\\.5 px ",         "\n  fy +2345\\.25 px ",
                               "\n  alfa +0\\.125 rad ",        "\n  beta +-0\\.25 rad ",
                               "\n  gama +0\\.375 rad ",        "\n  tx +1\\.5 body units ",
                               "\n  ty +-2\\.5 body units ",    "\n  tz +24\\.75 body units ",
                               "\n  K +\\[1234\\.5 0 321\\.5; 0 2345\\.25 243\\.75; 0 0 1\\] ",
                               "\n  objective 2\\.5 px "};
  for (const char* line : lines)
    EXPECT_TRUE(std::regex_search(text, std::regex(line))) << "no '" << line << "' in\n" << text;
}

TEST(Residuals, ALargestResidualThatIsNotANumberIsKeptWhereverItComes) {
  // With no rotation and tz = 5, the point (0, 0, -5) lies at depth 0 on the
  // axis, so its projection is 0 / 0; (1, 0, 0) projects to a finite pixel.
  const double v[8] = {1000, 1000, 0, 0, 0, 0, 0, 5};
  // The last two numbers are the observed pixel. A first coordinate of 0 marks the point as
  // unobserved, so the third point must be skipped before its 0 / 0 can reach the result.
  const ProblemPoint nan{0, 0, -5, 100, 100}, finite{1, 0, 0, 100, 100}, unobserved{0, 0, -5, 0, 100};
  struct Case {
    const char* name;
    std::vector<ProblemPoint> points;
    bool nanLargest;
    int observed;
  };
  // Both orders are needed because comparisons with NaN are false: a running maximum can lose a
  // NaN that comes early or pass over one that comes late, depending on how it is written.
  const Case cases[] = {
      {"NaN first", {nan, finite}, true, 2},
      {"NaN last", {finite, finite, nan}, true, 3},
      {"NaN unobserved", {finite, unobserved}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = BoxProblem();
    p.points = c.points;
    const Residuals r = ResidualsOf(p, v, 320, 240);
    EXPECT_EQ(r.observed, c.observed);
    EXPECT_EQ(std::isnan(r.largest), c.nanLargest) << r.largest;
    // A sum that contains a NaN is NaN itself, so the rms must agree with the largest residual
    // here.
    EXPECT_EQ(std::isnan(r.rms), c.nanLargest) << r.rms;
    if (!c.nanLargest) {
      EXPECT_GT(r.largest, 0);
    }
  }
}

TEST(BestRuns, EachOptimizersLeastObjectiveAndTheFirstOfATie) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, double>> runs;  // optimizer and objective, in order
    std::vector<std::size_t> best;                    // indices of the gpu's and the host's best
  };
  const Case cases[] = {
      {"a tie: the first", {{"gpu", 2}, {"host", 3}, {"gpu", 2}, {"host", 3}}, {0, 1}},
      {"the least later", {{"gpu", 2}, {"host", 3}, {"gpu", 1}, {"host", 2.5}}, {2, 3}},
      {"a tie after a larger one", {{"gpu", 5}, {"gpu", 1}, {"gpu", 1}, {"host", 1}}, {1, 3}},
      {"host only", {{"host", 4}, {"host", 4}}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RunRecord> runs;
    // Two consecutive records share a repetition number: indices 0 and 1 get 1, indices 2 and 3
    // get 2.
    for (std::size_t i = 0; i < c.runs.size(); ++i)
      runs.push_back(Record(static_cast<int>(i / 2 + 1), c.runs[i].first, 1, 1000, 11, c.runs[i].second));
    const std::vector<const RunRecord*> best = BestRuns(runs);
    ASSERT_EQ(best.size(), c.best.size());
    // Addresses are compared, because tied records have equal objectives and only their place
    // tells which one was chosen.
    for (std::size_t k = 0; k < best.size(); ++k) EXPECT_EQ(best[k], &runs[c.best[k]]) << k;
  }
}

}  // namespace
