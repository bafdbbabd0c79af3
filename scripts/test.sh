#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DWERROR=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"
