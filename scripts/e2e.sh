#!/usr/bin/env bash
# End-to-end tests: headless Chromium (through playwright-core) against `selvane --headless`, and the
# real window under Xvfb. Expects the program built (scripts/build.sh) and the page's npm packages
# installed (scripts/install-deps.sh). SELVANE_BIN names another build of the program. The page's
# screenshot goes to build/test-output/ (SELVANE_TEST_OUTPUT names another folder).
set -euo pipefail
cd "$(dirname "$0")/.."
export SELVANE_BIN="${SELVANE_BIN:-$PWD/build/src/selvane}"
if [[ ! -x $SELVANE_BIN ]]; then
  echo "e2e: $SELVANE_BIN is not built; run scripts/build.sh first" >&2
  exit 1
fi
if [[ ! -d ui/node_modules/playwright-core ]]; then
  echo "e2e: playwright-core is not installed; run scripts/install-deps.sh first" >&2
  exit 1
fi
status=0
# The native file chooser needs a display: its test in shell_tests runs here, under Xvfb.
shell_tests="$(dirname "$SELVANE_BIN")/../tests/shell_tests"
if [[ -x $shell_tests ]]; then
  # Each in a process of its own: GTK is started once per process.
  for test in $("$shell_tests" --gtest_list_tests --gtest_filter='GtkDialogsOnDisplay.*' | sed -n 's/^  //p'); do
    GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1400x900x24" \
      "$shell_tests" --gtest_filter="GtkDialogsOnDisplay.$test" --gtest_brief=1 || status=1
  done
fi
# One file at a time: each starts its own program and browser, and on a small machine running them
# together starves their timing.
node --test --test-concurrency=1 tests/e2e/*.test.mjs || status=1
exit $status
