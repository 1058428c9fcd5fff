// End-to-end tests of the built program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunProgram(const std::string& args) {
  // One file per test process: CTest runs the cases in parallel.
  const std::string errFile = ::testing::TempDir() + "calibench_stderr_" + std::to_string(getpid()) + ".txt";
  const std::string command = std::string(CALIBENCH_PROGRAM) + " " + args + " 2>" + errFile;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "", "popen failed"};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  std::ifstream errStream(errFile);
  std::stringstream err;
  err << errStream.rdbuf();
  std::remove(errFile.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Counters {
  std::vector<int> gpu, host;
};

// Checks every line of a default report and returns its counters.
Counters ParseReport(const std::string& out, int repetitions) {
  static const std::regex line(R"((\d+\.\d{6}) ms\t (\d+)\t(\d+\.\d{6}) ms (\d+))");
  Counters c;
  EXPECT_EQ(out.back(), '\n');
  const std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(repetitions));
  for (const std::string& l : lines) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line)) << "line: " << l;
    if (m.empty()) continue;
    c.gpu.push_back(std::stoi(m[2]));
    c.host.push_back(std::stoi(m[4]));
  }
  for (const std::vector<int>* counters : {&c.gpu, &c.host})
    for (int counter : *counters) {
      EXPECT_GE(counter, 11);
      EXPECT_LE(counter, 4001);
      EXPECT_EQ((counter - 1) % 10, 0) << counter;
    }
  return c;
}

TEST(Program, DefaultRunPrintsTenReportLinesAndRepeatsItsHostRuns) {
  const Outcome first = RunProgram("");
  ASSERT_EQ(first.status, 0) << first.err;
  const Counters a = ParseReport(first.out, 10);

  const Outcome seeded = RunProgram("--device-seed 7");
  const Outcome again = RunProgram("--device-seed 7");
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  ASSERT_EQ(again.status, 0) << again.err;
  const Counters b = ParseReport(seeded.out, 10);
  const Counters c = ParseReport(again.out, 10);
  EXPECT_EQ(a.host, b.host) << "the host generator starts the same in every process";
  EXPECT_EQ(b.host, c.host);
  EXPECT_EQ(b.gpu, c.gpu) << "the same device seed gives the same device runs";
}

TEST(Program, CsvAndJsonParseAndAgree) {
  const std::string common = "--device-seed 11 --host-seed 5 --repetitions 3 ";
  const Outcome csv = RunProgram(common + "--format csv");
  const Outcome json = RunProgram(common + "--format json");
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(json.status, 0) << json.err;

  const std::vector<std::string> rows = Lines(csv.out);
  ASSERT_EQ(rows.size(), 1u + 6u);
  EXPECT_EQ(rows[0],
            "repetition,optimizer,device,milliseconds,elapsed_us,counter,best_objective,"
            "fx,fy,alfa,beta,gama,tx,ty,tz,device_math");
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["runs"].size(), 6u);
  EXPECT_EQ(doc["settings"]["repetitions"], 3);
  EXPECT_EQ(doc["settings"]["host_seed"], 5);
  EXPECT_TRUE(doc["summary"]["optimizers"].contains("gpu"));
  EXPECT_TRUE(doc["summary"]["optimizers"].contains("host"));
  const char* names[] = {"fx", "fy", "alfa", "beta", "gama", "tx", "ty", "tz"};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    // The device name holds no comma here, so a plain split is the parse.
    std::vector<std::string> f;
    std::stringstream row(rows[i]);
    for (std::string field; std::getline(row, field, ',');) f.push_back(field);
    if (rows[i].back() == ',') f.emplace_back();  // an empty last field
    ASSERT_EQ(f.size(), 16u);
    const nlohmann::json& run = doc["runs"][i - 1];
    EXPECT_EQ(std::stoi(f[0]), run["repetition"].get<int>());
    EXPECT_EQ(f[1], run["optimizer"].get<std::string>());
    EXPECT_EQ(f[2], run["device"].get<std::string>());
    EXPECT_EQ(std::stoi(f[5]), run["counter"].get<int>());
    EXPECT_EQ(std::stod(f[6]), run["best_objective"].get<double>());
    for (int k = 0; k < 8; ++k) EXPECT_EQ(std::stod(f[7 + k]), run["best"][names[k]].get<double>());
    EXPECT_EQ(f[15], f[1] == "gpu" ? doc["settings"]["device_math"].get<std::string>() : "");
  }
}

TEST(Program, SummaryOnRequestAfterTheReportLines) {
  const Outcome o = RunProgram("--repetitions 2 --summary --device-seed 3");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d+\.\d{6} ms\t \d+\t\d+\.\d{6} ms \d+)")));
  EXPECT_NE(o.out.find("gpu "), std::string::npos);
  EXPECT_NE(o.out.find("host "), std::string::npos);
  EXPECT_NE(o.out.find("time ratio host / gpu"), std::string::npos);
}

TEST(Program, PortableDeviceMathIsReproducibleAndReported) {
  const std::string common =
      "--optimizers gpu --device simulated --device-math portable --repetitions 2 --device-seed 9 ";
  const Outcome one = RunProgram(common + "--workers 1 --format json");
  const Outcome three = RunProgram(common + "--workers 3 --format json");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(three.status, 0) << three.err;
  const nlohmann::json a = nlohmann::json::parse(one.out), b = nlohmann::json::parse(three.out);
  EXPECT_EQ(a["settings"]["device_math"], "portable");
  ASSERT_EQ(a["runs"].size(), 2u);
  ASSERT_EQ(b["runs"].size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a["runs"][i]["counter"], b["runs"][i]["counter"]);
    EXPECT_EQ(a["runs"][i]["best"], b["runs"][i]["best"]) << "depends on the number of workers";
  }
  const Outcome summary = RunProgram(common + "--summary");
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("gpu device math: portable\n"), std::string::npos) << summary.out;
}

TEST(Program, OneOptimizerOnly) {
  const Outcome host = RunProgram("--optimizers host --repetitions 2");
  ASSERT_EQ(host.status, 0) << host.err;
  for (const std::string& l : Lines(host.out))
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(\d+\.\d{6} ms \d+)"))) << l;
  const Outcome gpu = RunProgram("--optimizers gpu --repetitions 2 --device simulated --workers 2");
  ASSERT_EQ(gpu.status, 0) << gpu.err;
  EXPECT_TRUE(gpu.err.empty()) << "an explicit simulated device needs no notice: " << gpu.err;
  for (const std::string& l : Lines(gpu.out))
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(\d+\.\d{6} ms\t \d+\t)"))) << l;
}

TEST(Program, InvalidOptionsExitWithStatusTwoNamingTheOption) {
  struct Case {
    const char* args;
    const char* option;
  };
  const Case cases[] = {
      {"--population 3", "--population"},
      {"--population 5000 --device simulated", "--population"},
      {"--repetitions -1", "--repetitions"},
      {"--repetitions ten", "--repetitions"},
      {"--generations 0", "--generations"},
      {"--generations 2147483647", "--generations"},
      {"--generations 4005", "--generations"},
      {"--period 7", "--generations"},
      {"--summary --format csv", "--summary"},
      {"--workers 1025", "--workers"},
      {"--period 0", "--period"},
      {"--threshold -1", "--threshold"},
      {"--format xml", "--format"},
      {"--device tpu", "--device"},
      {"--F nan", "--F"},
      {"--CR inf", "--CR"},
      {"--F 1e40", "--F"},
      {"--workers -2", "--workers"},
      {"--optimizers cpu", "--optimizers"},
      {"--device-math fast", "--device-math"},
      {"--host-seed 4294967296", "--host-seed"},
      {"--no-such-option", "--no-such-option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = RunProgram(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_NE(o.err.find(c.option), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

TEST(Program, HelpAndVersion) {
  const Outcome help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--population"), std::string::npos);
  const Outcome version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("calibench"), std::string::npos);
}

TEST(Program, CudaDeviceRequestedWithoutOneFailsClearly) {
  const Outcome probe = RunProgram("--optimizers gpu --repetitions 1 --generations 10");
  if (probe.err.find("no usable CUDA device") == std::string::npos)
    GTEST_SKIP() << "a CUDA device is usable here";
  const Outcome o = RunProgram("--device cuda --repetitions 1");
  EXPECT_NE(o.status, 0);
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_NE(o.err.find("CUDA"), std::string::npos) << o.err;
}

}  // namespace
