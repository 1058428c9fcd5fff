/*
 * Scans the runs once; unpolished ones are skipped, and the strict comparison keeps the earliest
 * tie.
 */
#include "app/analysis/Answer.h"

const RunRecord* AnswerOf(const std::vector<RunRecord>& runs) {
  const RunRecord* answer = nullptr;
  for (const RunRecord& r : runs)
    if (r.polished && (!answer || r.polished->objective < answer->polished->objective)) answer = &r;
  return answer;
}
