#!/usr/bin/env bash
# Builds the page and the C++ tree into build/ (or $SELVANE_BUILD_DIR). Arguments name the CMake
# targets to build; without any, everything is built (tests and benchmarks included).
# Nothing is redone that has not changed: the page is rebuilt only when one of its inputs changed,
# and CMake configures only a new build folder (Ninja re-runs it when a CMake file changes).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${SELVANE_BUILD_DIR:-build}
build_type=${SELVANE_BUILD_TYPE:-RelWithDebInfo}
mkdir -p "$build_dir"

if [[ -f ui/package.json ]]; then
  page_stamp="$build_dir/.page-inputs"
  page_inputs=$(cd ui && for p in src scripts static index.html styles.css package.json \
    package-lock.json tsconfig.json; do if [[ -e $p ]]; then find "$p" -type f; fi; done | LC_ALL=C sort |
    xargs sha1sum | sha1sum)
  if [[ ! -f ui/dist/index.html || ! -f $page_stamp || $(<"$page_stamp") != "$page_inputs" ]]; then
    (cd ui && npm run --silent build)
    printf '%s' "$page_inputs" >"$page_stamp"
  fi
fi

if [[ ! -f $build_dir/build.ninja ]] ||
  ! grep -qx "CMAKE_BUILD_TYPE:STRING=$build_type" "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
