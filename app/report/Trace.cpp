/*
 * Writes trace rows through an OutputFile, with the header put before the first row only.
 */
#include "app/report/Trace.h"

#include <cstdio>

Trace::Trace(const std::string& path, const std::string& input)
    : file_("--trace", path, "the trace", {{input, "the problem file"}}) {}

void Trace::Row(int repetition, const char* optimizer, int generation, double best, double spread) {
  if (!headed_) file_.Write("repetition,optimizer,generation,best_objective,spread\n");
  headed_ = true;
  char row[160];
  // Seventeen significant digits let a reader recover each double exactly.
  std::snprintf(row, sizeof row, "%d,%s,%d,%.17g,%.17g\n", repetition, optimizer, generation, best, spread);
  file_.Write(row);
}
