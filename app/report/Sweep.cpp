/*
 * Turns the summary of one sweep value into rows, marks those whose medians break the expected
 * growth, and prints them as text, CSV or JSON. SweepRows compares a new value with the rows
 * measured before it, so it needs them in measuring order. Text and CSV share one line writer that
 * differs only in its two formatting functions and its footer; it writes as values end, while JSON
 * writes nothing until End. The reporters keep references to the stream and to the options or
 * their axis, so these must outlive them.
 */
#include "app/report/Sweep.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/common/Format.h"
#include "app/report/Report.h"

#include <nlohmann/json.hpp>

#include "app/analysis/Noise.h"

namespace {

// A missing ratio gives an empty string, which the text row pads to a blank column and the CSV row
// leaves as an empty field.
std::string Ratio(const SweepRow& row, const char* format) {
  return row.hostToGpuRatio ? Formatted(format, *row.hostToGpuRatio) : "";
}

// The noise of the row's time per generation and whether it breaks the growth with the work.
std::string SweepNote(const SweepRow& row) {
  // Either part can be absent, so the separator is added only after a noise note. With medians of
  // 5 at value 100 and 4 at value 200, the row of 200 reads "not monotonic: median below that at
  // 100".
  std::string note = NoiseNote(row.optimizer.perGenerationMicroseconds);
  if (row.notMonotonicWith)
    note += std::string(note.empty() ? "" : "; ") + "not monotonic: median " +
            (*row.notMonotonicWith < row.value ? "below" : "above") + " that at " +
            std::to_string(*row.notMonotonicWith);
  return note;
}


// Text or CSV: the header first, then the rows of each value as it ends, then
// what `footer` says (CSV: nothing).
class SweepLines : public SweepReporter {
 public:
  // The header and row functions must come from the same format, since nothing here checks that
  // their columns agree.
  SweepLines(const SweepAxis& axis, std::string (*header)(const SweepAxis&), std::string (*row)(const SweepRow&),
             std::ostream& out, std::string footer = "")
      : axis_(axis), header_(header), row_(row), out_(out), footer_(std::move(footer)) {}

  // Not flushed here; the header goes out at the latest with the flush after the first rows.
  void Begin() override { out_ << header_(axis_); }
  void ValueEnded(const std::vector<SweepRow>& rows) override {
    // The rows of a value are joined first and written in one piece, then flushed once.
    std::string text;
    for (const SweepRow& r : rows) text += row_(r);
    out_ << text << std::flush;
  }
  void End(const std::vector<SweepRow>&) override {
    if (!footer_.empty()) out_ << footer_ << std::flush;
  }

 private:
  // Refers to the axis inside the options, not to a copy.
  const SweepAxis& axis_;
  std::string (*const header_)(const SweepAxis&);
  std::string (*const row_)(const SweepRow&);
  std::ostream& out_;
  const std::string footer_;
};

// One document at the end.
class SweepJsonReporter : public SweepReporter {
 public:
  SweepJsonReporter(const Options& options, const RunContext& context, std::ostream& out)
      : options_(options), context_(context), out_(out) {}

  void End(const std::vector<SweepRow>& rows) override { out_ << SweepJson(options_, context_, rows); }

 private:
  const Options& options_;
  // Copied, unlike the options, so the caller's context need not live until End.
  const RunContext context_;
  std::ostream& out_;
};

}  // namespace

std::vector<SweepRow> SweepRows(int value, const Summary& summary, const std::vector<SweepRow>& earlier,
                                const TargetSummary* targets) {
  std::vector<SweepRow> rows;
  for (const OptimizerSummary& o : summary.optimizers) {
    // The fields not listed here start empty and are filled below only when they apply.
    SweepRow row{value, o, summary.hostToGpuRatio};
    const double median = o.perGenerationMicroseconds.median;
    // Searches from the latest row backwards and stops at the first conflict, so the note names
    // the most recently measured one. Values may come in any order: a smaller value with a larger
    // median conflicts, and so does a larger value with a smaller median. Equal medians do not, as
    // both comparisons are strict.
    for (auto e = earlier.rbegin(); e != earlier.rend() && !row.notMonotonicWith; ++e) {
      const double before = e->optimizer.perGenerationMicroseconds.median;
      if (e->optimizer.optimizer == o.optimizer && e->optimizer.device == o.device &&
          ((e->value < value && before > median) || (e->value > value && before < median)))
        row.notMonotonicWith = e->value;
    }
    // The gaps are compared for exact equality, so the verdict gap must be the same double as an
    // outcome's gap. Without a match both fields stay empty.
    if (targets)
      for (const OptimizerTargets& t : targets->optimizers)
        for (const TargetOutcome& c : t.outcomes)
          if (t.optimizer == o.optimizer && c.gap == targets->verdictGap) {
            row.ertMilliseconds = c.ertMilliseconds;
            row.ertGap = c.gap;
          }
    rows.push_back(row);
  }
  return rows;
}

std::string SweepTextHeader(const SweepAxis& axis) {
  char line[256];
  // The column widths repeat those in SweepTextRow; change them together or the table loses its
  // alignment.
  std::snprintf(line, sizeof line, "%10s  %-9s  %-24s  %11s  %14s  %21s  %10s\n", axis.parameter.c_str(),
                "optimizer", "device", "generations", "us/generation", "IQR [q1, q3]", "host / gpu");
  // Cuts the newline that ends the format, so that the hint stays on the header's line.
  return std::string(line, std::strlen(line) - 1) + "  (above 1: the GPU is faster)\n";
}

std::string SweepTextRow(const SweepRow& row) {
  const OptimizerSummary& o = row.optimizer;
  const Statistics& t = o.perGenerationMicroseconds;
  char quartiles[64], line[256];
  // Formatted as one string first, so that the pair is right-aligned as a single column.
  std::snprintf(quartiles, sizeof quartiles, "[%.3f, %.3f]", t.q1, t.q3);
  std::snprintf(line, sizeof line, "%10d  %-9s  %-24s  %11.0f  %14.3f  %21s  %10s", row.value, o.optimizer.c_str(),
                o.device.c_str(), o.generations.median, t.median, quartiles, Ratio(row, "%.3f").c_str());
  const std::string note = SweepNote(row);
  return line + (note.empty() ? "" : "  " + note) + "\n";
}

// The names must stay in the order in which SweepCsvRow writes its fields.
std::string SweepCsvHeader(const SweepAxis& axis) {
  return axis.parameter +
         ",optimizer,device,repetitions,generations,us_per_generation_median,us_per_generation_q1,"
         "us_per_generation_q3,us_per_generation_min,us_per_generation_max,us_per_generation_cv,"
         "host_to_gpu_time_ratio,noisy,not_monotonic,ert_gap,ert_ms\n";
}

std::string SweepCsvRow(const SweepRow& row) {
  const OptimizerSummary& o = row.optimizer;
  const Statistics& t = o.perGenerationMicroseconds;
  char numbers[256];
  // Seventeen significant digits let a reader recover the exact double. The median of the
  // generations is rounded to a whole number here, whereas SweepJson keeps it as it is.
  std::snprintf(numbers, sizeof numbers, "%.0f,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g", o.generations.median, t.median,
                t.q1, t.q3, t.min, t.max, t.cv);
  // The last field has three forms: empty without an expected running time, "inf" when that time
  // is infinite, and otherwise the number.
  return std::to_string(row.value) + "," + o.optimizer + "," + CsvField(o.device) + "," +
         std::to_string(o.repetitions) + "," + numbers + "," + Ratio(row, "%.17g") + "," +
         (DispersionOf(t).Noisy() ? "true" : "false") + "," + (row.notMonotonicWith ? "true" : "false") + "," +
         (row.ertGap ? RoundTrip(*row.ertGap) : "") + "," +
         (!row.ertMilliseconds ? "" : std::isinf(*row.ertMilliseconds) ? "inf" : RoundTrip(*row.ertMilliseconds)) + "\n";
}

std::string SweepJson(const Options& options, const RunContext& context, const std::vector<SweepRow>& rows) {
  // The ordered type keeps the keys in the order of insertion.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SweepRow& row : rows) {
    const OptimizerSummary& o = row.optimizer;
    const Statistics& t = o.perGenerationMicroseconds;
    // The first key is the name of the swept parameter, so options.sweep must be set. An infinite
    // expected running time becomes null, as JSON has no infinity; a set ert_gap beside a null
    // ert_ms tells it from a row without targets.
    list.push_back({{options.sweep->parameter, row.value},
                    {"optimizer", o.optimizer},
                    {"device", o.device},
                    {"repetitions", o.repetitions},
                    {"generations", o.generations.median},
                    {"us_per_generation",
                     {{"median", t.median},
                      {"q1", t.q1},
                      {"q3", t.q3},
                      {"min", t.min},
                      {"max", t.max},
                      {"mean", t.mean},
                      {"stddev", t.stddev},
                      {"cv", t.cv}}},
                    {"host_to_gpu_time_ratio",
                     row.hostToGpuRatio ? nlohmann::ordered_json(*row.hostToGpuRatio) : nlohmann::ordered_json()},
                    {"noisy", DispersionOf(t).Noisy()},
                    {"not_monotonic", row.notMonotonicWith.has_value()},
                    {"ert_gap", row.ertGap ? nlohmann::ordered_json(*row.ertGap) : nlohmann::ordered_json()},
                    {"ert_ms", row.ertMilliseconds && std::isfinite(*row.ertMilliseconds)
                                   ? nlohmann::ordered_json(*row.ertMilliseconds)
                                   : nlohmann::ordered_json()}});
  }
  const nlohmann::ordered_json doc = {
      {"context", ContextJson(context)}, {"settings", SettingsJson(options)}, {"rows", list}};
  return doc.dump(2) + "\n";
}

std::unique_ptr<SweepReporter> MakeSweepReporter(const Options& options, const RunContext& context,
                                                 std::ostream& out) {
  // The formats that write lines dereference options.sweep at once, the JSON one only when it
  // writes rows. Only text gets a footer.
  switch (options.format) {
    case Format::Text:
      return std::make_unique<SweepLines>(*options.sweep, SweepTextHeader, SweepTextRow, out,
                                          TextDevice(options, context));
    case Format::Csv: return std::make_unique<SweepLines>(*options.sweep, SweepCsvHeader, SweepCsvRow, out);
    case Format::Json: return std::make_unique<SweepJsonReporter>(options, context, out);
  }
  // Reached only by a format outside the cases above.
  return nullptr;
}
