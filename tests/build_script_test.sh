#!/usr/bin/env bash
# What build.sh builds for each command: the program alone for run, everything
# for test and bench. cmake, ctest and dpkg-query are stand-ins on PATH that
# record their calls, so that nothing is configured, built or installed.
#   build_script_test.sh BUILD_SH
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build/app" "$work/build/bench"
export CALLS=$work/calls
stub() {
  printf '#!/bin/sh\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
stub "$work/bin/cmake" 'echo "cmake $*" >>"$CALLS"'
stub "$work/bin/ctest" 'echo "ctest" >>"$CALLS"'
stub "$work/bin/dpkg-query" "printf 'install ok installed'"
stub "$work/build/app/calibench" 'echo "program $*" >>"$CALLS"'
stub "$work/build/bench/x_bench" 'echo "benchmark $*" >>"$CALLS"'

failed=0
# command | the build step it must take | what it must run afterwards
cases=("run --repetitions 1|cmake --build $work/build -j 1 --target calibench|program --repetitions 1"
       "test|cmake --build $work/build -j 1|ctest"
       "bench|cmake --build $work/build -j 1|benchmark ")
for c in "${cases[@]}"; do
  IFS='|' read -r args build then <<<"$c"
  : >"$CALLS"
  # shellcheck disable=SC2086
  PATH=$work/bin:$PATH BUILD_DIR=$work/build JOBS=1 CUDACXX=none "$script" $args 2>/dev/null
  if ! grep -qxF -- "$build" "$CALLS" || ! grep -qxF -- "$then" "$CALLS"; then
    echo "build.sh $args: expected '$build' then '$then'; the calls were:" >&2
    cat "$CALLS" >&2
    failed=1
  fi
done
exit $failed
