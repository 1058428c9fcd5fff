#!/usr/bin/env bash
# Builds the project and runs the benchmark, the tests or the micro-benchmarks.
#   ./build.sh run [options...]   build the program alone, then run it with the options
#   ./build.sh test               build everything, then run every test
#   ./build.sh bench              build everything, then run the micro-benchmarks under bench/
# Settings (environment): BUILD_DIR (build folder, default build in the
# repository), JOBS (parallel build and test jobs, default all processors),
# CUDACXX (the CUDA compiler; by default nvcc on PATH or /usr/local/cuda/bin/nvcc).
# Missing Debian packages are installed when run as root; otherwise the script
# stops with the apt-get line to run as root. The program and the benchmarks
# run in the folder the script was called from, so that relative paths (among
# their options, BUILD_DIR) name the caller's files.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")"

case ${1:-} in
  run | test | bench) command=$1; shift ;;
  *) echo "usage: $0 run [options...] | test | bench" >&2; exit 2 ;;
esac

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libceres-dev python3-matplotlib
          python3-mpmath python3-scipy python3-opencv)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
  else
    echo "missing packages; install them as root with:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

# The CUDA toolkit is optional; use it where it is installed but not on PATH.
if ! command -v nvcc >/dev/null && [[ -z ${CUDACXX:-} && -x /usr/local/cuda/bin/nvcc ]]; then
  export CUDACXX=/usr/local/cuda/bin/nvcc
fi

build=${BUILD_DIR:-$PWD/build}
[[ $build == /* ]] || build=$caller/$build
jobs=${JOBS:-$(nproc)}
# Build messages go to standard error, so that standard output is the program's alone.
# Configured once (a generated build system is there): later builds re-run CMake
# themselves when a CMake file changed. A folder configured before keeps its generator.
if [[ ! -f $build/build.ninja && ! -f $build/Makefile ]]; then
  generator=(-G Ninja)
  [[ -f $build/CMakeCache.txt ]] && generator=()
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >&2
fi
# The program alone for a run: the tests and benchmarks take minutes more.
targets=()
[[ $command == run ]] && targets=(--target calibench)
# Without the line that says an up-to-date build did nothing.
cmake --build "$build" -j "$jobs" "${targets[@]}" 2>&1 | { grep --line-buffered -vx 'ninja: no work to do.' || true; } >&2

cd "$caller"
case $command in
  run) exec "$build/app/calibench" "$@" ;;
  test) ctest --test-dir "$build" --output-on-failure -j "$jobs" ;;
  bench) for b in "$build"/bench/*_bench; do "$b" "$@"; done ;;
esac
