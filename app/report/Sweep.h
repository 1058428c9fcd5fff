// The report of a sweep: the benchmark repeated at each value of one setting,
// one row per value and optimizer with its time per generation, the dispersion
// of that time over the repetitions, and the host / GPU ratio at that value.
#pragma once

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "app/common/Options.h"
#include "app/common/Problem.h"
#include "app/report/Report.h"
#include "app/report/TargetReport.h"

struct SweepRow {
  int value;
  OptimizerSummary optimizer;
  // The summary's ratio at this value, on every row of the value.
  std::optional<double> hostToGpuRatio;
  // A value measured before, of the same optimizer and device, whose median
  // time per generation lies on the wrong side of this row's: the work grows
  // with the value, so the medians should too. Empty when none does.
  std::optional<int> notMonotonicWith = std::nullopt;
  // The expected running time to the verdict's target (infinite when no run
  // reached it), when the problem at this value has a reference optimum.
  std::optional<double> ertMilliseconds = std::nullopt;
  std::optional<double> ertGap = std::nullopt;
};

// The rows of one value, gpu first, marked where their medians are out of
// order with those of the rows before them (`earlier`, in the order measured).
// With `targets`, each row also carries its optimizer's expected running time at the verdict gap.
std::vector<SweepRow> SweepRows(int value, const Summary& summary, const std::vector<SweepRow>& earlier = {},
                                const TargetSummary* targets = nullptr);

std::string SweepTextHeader(const SweepAxis& axis);
std::string SweepTextRow(const SweepRow& row);
std::string SweepCsvHeader(const SweepAxis& axis);
std::string SweepCsvRow(const SweepRow& row);
// The whole JSON document: the context, the settings and the rows.
std::string SweepJson(const Options& options, const RunContext& context, const std::vector<SweepRow>& rows);

// The sweep's counterpart of Reporter, and like it reporting nothing itself.
class SweepReporter {
 public:
  virtual ~SweepReporter() = default;
  // Before the first value.
  virtual void Begin() {}
  // Every repetition at one value ended: its rows.
  virtual void ValueEnded(const std::vector<SweepRow>&) {}
  // The sweep ended, also after a stop: the rows of every value that ended.
  virtual void End(const std::vector<SweepRow>&) {}
};

// The sweep reporter of the options' format; see MakeReporter.
std::unique_ptr<SweepReporter> MakeSweepReporter(const Options& options, const RunContext& context,
                                                 std::ostream& out);
