/*
 * Turns a stop reason into a string literal, which callers may keep and must not free.
 */
#include "app/common/RunResult.h"

const char* StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::Spread: return "spread";
    case StopReason::Cap: return "cap";
    case StopReason::NotANumber: return "not-a-number";
    case StopReason::Target: return "target";
    case StopReason::Repeated: return "repeated";
  }
  return "";
}
