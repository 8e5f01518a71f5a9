#!/bin/sh
# Builds the launcher and runs every test: unit tests in-process under Wine, end-to-end tests
# on real image folders, message boxes on a virtual display.
. "$(dirname "$0")/common.sh"

if [ "${1:-}" = --on-display ]; then
    # Wine's desktop takes the display of the first process of the prefix, so the server and
    # the prefix start here, on the virtual display, not before it.
    start_wine
    cd "$BUILD"
    ctest --output-on-failure --timeout 900
    TARNWICK_BIN="$BUILD/bin" TARNWICK_JAR="$BUILD/java/echo.jar" "$BUILD/host/host_tests"
    exit
fi

install_missing java icoutils msi fuzz jdk25
configure_and_build -DTARNWICK_TESTS=ON
configure_and_build_host -DTARNWICK_HOST_TESTS=ON
configure_and_build_fuzz
# The readers of hostile bytes, each fuzzed briefly from a fixed seed (a few seconds each).
ctest --test-dir "$BUILD/fuzz" --output-on-failure -j "$(nproc)"
xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" --on-display
