#!/bin/sh
# Builds the launcher and runs every test: unit tests in-process under Wine, end-to-end tests
# on real image folders, message boxes on a virtual display.
. "$(dirname "$0")/common.sh"

install_missing
configure_and_build
start_wine
cd "$BUILD"
xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure --timeout 900
