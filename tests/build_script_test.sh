#!/usr/bin/env bash
# What build.sh does for each command: builds the program alone for run and
# everything for test and bench, configures only a folder not configured yet,
# runs the program and the benchmarks in the caller's folder, and refuses a
# missing command. cmake, ctest and dpkg-query are stand-ins on PATH that record
# their calls, so that nothing is configured, built or installed.
#   build_script_test.sh BUILD_SH
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build/app" "$work/build/bench" "$work/caller"
build=$work/caller/../build
export CALLS=$work/calls
stub() {
  printf '#!/bin/sh\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
stub "$work/bin/cmake" 'echo "cmake $*" >>"$CALLS"'
stub "$work/bin/ctest" 'echo "ctest" >>"$CALLS"'
stub "$work/bin/dpkg-query" "printf 'install ok installed'"
stub "$work/build/app/calibench" 'echo "program $* in $PWD" >>"$CALLS"'
stub "$work/build/bench/x_bench" 'echo "benchmark $* in $PWD" >>"$CALLS"'

failed=0
fail() {
  echo "build.sh $1; the calls were:" >&2
  cat "$CALLS" >&2
  failed=1
}
# Called from a folder of its own with the build folder relative to it; sets status.
call() {
  : >"$CALLS"
  status=0
  # shellcheck disable=SC2068
  (cd "$work/caller" && PATH=$work/bin:$PATH BUILD_DIR=../build JOBS=1 CUDACXX=none "$script" $@ 2>"$work/err") ||
    status=$?
}

# command | the build step it must take | what it must run afterwards
cases=("run --repetitions 1|cmake --build $build -j 1 --target calibench|program --repetitions 1 in $work/caller"
       "test|cmake --build $build -j 1|ctest"
       "bench|cmake --build $build -j 1|benchmark  in $work/caller")
for c in "${cases[@]}"; do
  IFS='|' read -r args step then <<<"$c"
  call "$args"
  grep -qxF -- "$step" "$CALLS" && grep -qxF -- "$then" "$CALLS" || fail "$args: expected '$step' then '$then'"
done

# A folder without a generated build system is configured, one with it is not
# (its build re-runs CMake itself when a CMake file changed).
call run
grep -q "^cmake -S . -B $build " "$CALLS" || fail "run on an unconfigured folder: expected a configure step"
touch "$work/build/build.ninja"
call run
! grep -q '^cmake -S' "$CALLS" || fail "run on a configured folder: expected no configure step"

# No command: the usage line and status 2, before anything is built.
call
[[ $status == 2 && $(cat "$work/err") == usage:* && ! -s $CALLS ]] ||
  fail "without a command: expected the usage line and status 2, got status $status and '$(cat "$work/err")'"
exit $failed
