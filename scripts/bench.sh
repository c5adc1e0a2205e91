#!/usr/bin/env bash
# Builds (optimised) and runs every benchmark of bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
SELVANE_BUILD_TYPE=Release SELVANE_BUILD_DIR=build-release bash scripts/build.sh
for b in build-release/bench/bench_*; do
  [[ -x $b ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
