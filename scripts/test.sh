#!/usr/bin/env bash
# Builds everything and runs every test: C++ unit and command tests (CTest), the page's unit tests
# (node's test runner) and the end-to-end tests (headless Chromium, a real window under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

status=0
echo "== C++ tests"
(cd build && ctest --output-on-failure -j"$(nproc)") || status=1

if [[ -f ui/package.json ]] && grep -q '"test"' ui/package.json; then
  echo "== page unit tests"
  (cd ui && npm run --silent test) || status=1
  echo "== page browser tests"
  (cd ui && npm run --silent test:browser) || status=1
fi

echo "== fuzzing (about a minute per file reader, 25 seconds per table and command target)"
bash scripts/fuzz.sh "${SELVANE_FUZZ_SECONDS:-60}" "${SELVANE_FUZZ_SHORT_SECONDS:-25}" || status=1

if [[ -x scripts/e2e.sh ]]; then
  echo "== end-to-end tests"
  bash scripts/e2e.sh || status=1
fi

exit $status
