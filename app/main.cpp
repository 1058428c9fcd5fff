#include <cstdio>

#include "app/RunLoop.h"
#include "optimizer/Diferencialni.h"

int main() {
  Diferencialni optimizer(8);
  const RunVariant host = HostVariant();
  std::fputs(Fragment(host, TimedRun(optimizer, host)).c_str(), stdout);
  return 0;
}
