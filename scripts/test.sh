#!/bin/bash
# Installs what is missing, builds, and runs every test under Wine on a
# virtual display. Ends with CTest's own summary.
set -euo pipefail
source "$(dirname "$0")/common.sh"

bash "$ROOT/scripts/setup.sh"
configure_and_build
ensure_wineprefix

cleanup() { stop_wineserver; stop_xvfb; }
trap cleanup EXIT
start_xvfb
start_wineserver

cd "$BUILD"
ctest --output-on-failure -j 2 "$@"
