#!/usr/bin/env bash
# The shared libraries a run loads, as the dynamic loader reports each object it
# maps (those that dlopen loads later too): a run without a polish lists at most
# ten and none of the least-squares module's, and one with a polish loads the
# module (so that the count does see what is loaded late).
#   loaded_libraries_test.sh CALIBENCH
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The objects that `calibench ARGS...` loads, one a line.
loaded() {
  rm -f "$work"/ld.*
  LD_DEBUG=files LD_DEBUG_OUTPUT=$work/ld "$program" "$@" >/dev/null 2>&1
  sed -n 's/.*file=\([^ ]*\) \[[0-9]*\];  generating link map.*/\1/p' "$work"/ld.* | sort -u
}

failed=0
unpolished=$(loaded --repetitions 1 --generations 10)
count=$(grep -c . <<<"$unpolished" || true)
echo "a run without a polish loads $count shared libraries:"
sed 's/^/  /' <<<"$unpolished"
if ((count > 10)); then
  echo "more than ten" >&2
  failed=1
fi
if grep -E 'calibration_polish|ceres' <<<"$unpolished" >&2; then
  echo "the least-squares libraries are loaded without a polish" >&2
  failed=1
fi
if ! loaded --repetitions 1 --generations 10 --polish | grep -q 'libcalibration_polish\.so$'; then
  echo "a run with --polish did not list the least-squares module" >&2
  failed=1
fi
exit $failed
