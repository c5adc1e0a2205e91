#!/usr/bin/env bash
# Builds and starts the application. Arguments are passed on (--debug, --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh selvane
exec build/src/selvane "$@"
