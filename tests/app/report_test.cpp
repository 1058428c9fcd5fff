#include "app/Report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "gpu/DeviceRuntime.h"

namespace {

RunRecord Record(int repetition, const char* optimizer, double ms, long long us, int counter,
                 double best) {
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
              gpu ? "portable" : ""};
  for (int k = 0; k < 8; ++k) r.best[k] = k + 0.5;
  r.best[8] = best;
  return r;
}

TEST(Summary, MediansExtremesAndTheTimeRatio) {
  const std::vector<RunRecord> runs = {
      Record(1, "gpu", 10, 10000, 4001, 3.0), Record(1, "host", 40, 40000, 251, 1.0),
      Record(2, "gpu", 30, 30000, 101, 1.0),  Record(2, "host", 30, 30000, 261, 2.0),
      Record(3, "gpu", 20, 20000, 11, 2.0),   Record(3, "host", 60, 60000, 271, 5.0),
      Record(4, "gpu", 40, 40000, 21, 4.0),   Record(4, "host", 80, 80000, 281, 4.0)};
  const Summary s = Summarize(runs);
  ASSERT_EQ(s.optimizers.size(), 2u);
  const OptimizerSummary& gpu = s.optimizers[0];
  EXPECT_EQ(gpu.optimizer, "gpu");
  EXPECT_EQ(gpu.milliseconds.median, 25.0);  // Even count: mean of the middle two.
  EXPECT_EQ(gpu.milliseconds.min, 10.0);
  EXPECT_EQ(gpu.milliseconds.max, 40.0);
  EXPECT_EQ(gpu.counter.median, 61.0);
  EXPECT_EQ(gpu.best.median, 2.5);
  const OptimizerSummary& host = s.optimizers[1];
  EXPECT_EQ(host.counter.min, 251.0);
  EXPECT_EQ(host.counter.max, 281.0);
  EXPECT_EQ(host.best.max, 5.0);
  // Per-repetition ratios 4, 1, 3, 2: median 2.5.
  ASSERT_TRUE(s.hostToGpuRatio.has_value());
  EXPECT_DOUBLE_EQ(*s.hostToGpuRatio, 2.5);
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

TEST(Summary, OneOptimizerHasNoRatio) {
  const Summary s = Summarize({Record(1, "host", 5, 5000, 11, 1.0)});
  ASSERT_EQ(s.optimizers.size(), 1u);
  EXPECT_EQ(s.optimizers[0].optimizer, "host");
  EXPECT_FALSE(s.hostToGpuRatio.has_value());
  EXPECT_EQ(TextSummary(s).find("device math"), std::string::npos) << "no gpu run, no device math";
}

TEST(Csv, RowsHaveTheHeadersColumnsAndRoundTripTheValues) {
  const std::string header = CsvHeader();
  EXPECT_EQ(header,
            "repetition,optimizer,device,milliseconds,elapsed_us,counter,best_objective,"
            "fx,fy,alfa,beta,gama,tx,ty,tz,rms_error,max_residual,evaluations,generations,stop_reason,"
            "device_math,device_seed\n");
  RunRecord r = Record(3, "gpu", 12, 12345, 31, 0.1);
  EXPECT_EQ(CsvRow(r), "3,gpu,\"simulated, 4 workers\",12.000000,12345.000,31,0.10000000000000001,"
                       "0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,0.25,0.75,2480,30,spread,portable,99\n");
  r = Record(1, "host", 3, 3000, 4001, 2);
  r.result.stop = StopReason::NotANumber;
  EXPECT_EQ(CsvRow(r), "1,host,host,3.000000,3000.000,4001,2,0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,0.25,0.75,320080,"
                       "4000,not-a-number,,\n")
      << "a host run has no device seed";
}

TEST(Json, CarriesSettingsRunsAndSummary) {
  Options o;
  o.repetitions = 1;
  o.deviceSeed = 7;
  const std::vector<RunRecord> runs = {Record(1, "gpu", 10, 10500, 41, 2.0),
                                       Record(1, "host", 20, 21000, 51, 1.0)};
  const RunContext context = DescribeRun("simulated, 4 workers", 86400 * 365 + 3661, std::nullopt, 99);
  const nlohmann::json doc = nlohmann::json::parse(Json(o, context, runs, Summarize(runs)));
  const nlohmann::json& c = doc["context"];
  EXPECT_EQ(c["version"], CALIBENCH_VERSION_FOR_TESTS);
  EXPECT_FALSE(c["build_type"].get<std::string>().empty());
  EXPECT_EQ(c["cuda_backend"], CudaBackendBuilt());
  EXPECT_EQ(c["device"], "simulated, 4 workers");
  EXPECT_FALSE(c["processor"].get<std::string>().empty());
  EXPECT_EQ(c["hardware_threads"], std::thread::hardware_concurrency());
  EXPECT_EQ(c["started_utc"], "1971-01-01T01:01:01Z");
  EXPECT_EQ(c["host_seed"], 1) << "a fresh process starts as if seeded with 1";
  EXPECT_EQ(c["device_seed"], 99);
  o.problemFile = "examples/box.json";
  const RunContext hostOnly = DescribeRun("", 0, 5, std::nullopt);
  const nlohmann::json h = nlohmann::json::parse(Json(o, hostOnly, runs, Summarize(runs)));
  EXPECT_TRUE(h["context"]["device"].is_null());
  EXPECT_TRUE(h["context"]["device_seed"].is_null());
  EXPECT_EQ(h["context"]["host_seed"], 5);
  EXPECT_TRUE(h["gpu_device"].is_null());
  EXPECT_EQ(h["settings"]["problem"], "examples/box.json");
  EXPECT_EQ(doc["settings"]["population"], 80);
  EXPECT_EQ(doc["settings"]["device_seed"], 7);
  EXPECT_TRUE(doc["settings"]["host_seed"].is_null());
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
  EXPECT_EQ(doc["runs"][0]["evaluations"], 80 * 41);
  EXPECT_EQ(doc["runs"][0]["stop_reason"], "spread");
  EXPECT_EQ(doc["runs"][1]["stop_reason"], "cap");
  EXPECT_EQ(doc["runs"][0]["rms_error"], 0.25);
  EXPECT_EQ(doc["runs"][0]["max_residual"], 0.75);
  EXPECT_EQ(doc["runs"][0]["observed_points"], 8);
  EXPECT_EQ(doc["runs"][0]["device_seed"], 99);
  EXPECT_TRUE(doc["runs"][1]["device_seed"].is_null());
  EXPECT_DOUBLE_EQ(doc["summary"]["host_to_gpu_time_ratio"].get<double>(), 2.0);
  EXPECT_EQ(doc["summary"]["optimizers"]["host"]["counter"]["median"], 51.0);
}

}  // namespace
