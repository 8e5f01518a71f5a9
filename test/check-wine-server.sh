#!/bin/sh
# A script's start and end of Wine (scripts/common.sh) leave alone a server that another
# script started for the same prefix: what runs on that server goes on running.
#   check-wine-server.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
wine "$build/bin/tw_helper.exe" sleep 60000 </dev/null >/dev/null 2>&1 &
helper=$!
trap 'kill "$helper" 2>/dev/null || true' EXIT
sleep 2
if ! kill -0 "$helper" 2>/dev/null; then
    echo "the helper program did not start under Wine"; exit 1
fi
(BUILD_DIR=$build; . "$src/scripts/common.sh"; start_wine) </dev/null >/dev/null 2>&1
sleep 1
if ! kill -0 "$helper" 2>/dev/null; then
    echo "a script's end stopped the Wine server another script had started"; exit 1
fi
