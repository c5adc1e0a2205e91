#!/usr/bin/env bash
# Builds the page (if present) and the C++ tree into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [[ -f ui/package.json ]]; then
  (cd ui && npm run --silent build)
fi
cmake -S . -B "${SELVANE_BUILD_DIR:-build}" -G Ninja -DCMAKE_BUILD_TYPE="${SELVANE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "${SELVANE_BUILD_DIR:-build}" -j"$(nproc)"
