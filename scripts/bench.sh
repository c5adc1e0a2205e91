#!/usr/bin/env bash
# Builds (optimised) and runs every benchmark of bench/: the C++ ones, then the page's (start-up and
# the 3-D view in headless Chromium, against the optimised program).
set -euo pipefail
cd "$(dirname "$0")/.."
SELVANE_BUILD_TYPE=Release SELVANE_BUILD_DIR=build-release bash scripts/build.sh
for b in build-release/bench/bench_*; do
  [[ -x $b ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
for b in bench/*.mjs; do
  echo "== $(basename "$b")"
  SELVANE_BIN=build-release/src/selvane node "$b"
done
