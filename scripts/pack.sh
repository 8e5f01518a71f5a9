#!/bin/sh
# Runs the packaging command under Wine with host paths, from a Linux build machine:
#   ./scripts/pack.sh --name Hello --jar build/hello.jar --runtime /opt/jre-win64 --output out ...
# Path options are turned into Wine's Windows paths; everything else is passed on unchanged.
# Builds the command first when it is missing.
. "$(dirname "$0")/common.sh"

PACK=$BUILD/bin/tarnwick-pack.exe
if [ ! -f "$PACK" ]; then
    install_missing
    configure_and_build -DTARNWICK_TESTS=OFF >&2
fi
export WINEPREFIX="${WINEPREFIX:-$BUILD/wineprefix}"
export WINEDEBUG=-all

windows_path() {
    winepath -w "$1" 2>/dev/null
}

converted=""
expect_path=0
for arg in "$@"; do
    if [ "$expect_path" = 1 ]; then
        arg=$(windows_path "$arg")
        expect_path=0
    else
        case $arg in
            --jar|--lib-dir|--module-path|--runtime|--output|--icon|--splash|--launcher|--content)
                expect_path=1 ;;
            --jar=*|--lib-dir=*|--module-path=*|--runtime=*|--output=*|--icon=*|--splash=*|--launcher=*|--content=*)
                arg="${arg%%=*}=$(windows_path "${arg#*=}")" ;;
            # The file's own lines are passed as they stand: relative paths work as they are.
            @@*) ;;
            @*) arg="@$(windows_path "${arg#@}")" ;;
        esac
    fi
    converted="$converted$(printf '%s' "$arg" | sed "s/'/'\\\\''/g; s/^/'/; s/\$/'/") "
done
eval "set -- $converted"
exec wine "$PACK" "$@"
