#!/bin/sh
# Runs the packaging command on this Linux build machine, natively (no Wine is started):
#   ./scripts/pack.sh --name Hello --jar build/hello.jar --runtime /opt/jre-win64 --output out ...
# Every argument goes on exactly as it was given, host paths included, so that the packaging
# command's own checks see it. Builds the command (and the launchers it copies) first when it is
# missing. Ends with the image's path on this machine and a command that starts it here.
. "$(dirname "$0")/common.sh"

PACK=$BUILD/host/tarnwick-pack
if [ ! -x "$PACK" ] || [ ! -f "$BUILD/host/launcher.exe" ]; then
    install_missing nowine
    configure_and_build -DTARNWICK_TESTS=OFF >&2
    configure_and_build_host -DTARNWICK_HOST_TESTS=OFF >&2
fi

# Quoted for a shell where it needs it.
shell_word() {
    case $1 in
        *[!A-Za-z0-9_./:=+-]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
        *) printf '%s' "$1" ;;
    esac
}

# The name and output, for the closing lines; the arguments themselves are not touched.
name=""
output=""
pending=""
for arg in "$@"; do
    case $pending in
        --name) name=$arg ;;
        --output) output=$arg ;;
    esac
    pending=""
    case $arg in
        --name=*) name=${arg#*=} ;;
        --output=*) output=${arg#*=} ;;
        --name|--output) pending=$arg ;;
    esac
done

status=0
"$PACK" "$@" || status=$?
if [ "$status" = 0 ] && [ -n "$name" ] && [ -d "$output/$name" ]; then
    image="$(cd "$output/$name" && pwd)"
    prefix=${WINEPREFIX:-$BUILD/wineprefix}
    echo "The image on this machine: $image"
    echo "Start it here with: WINEPREFIX=$(shell_word "$prefix") WINEDEBUG=-all wine $(shell_word "$image/$name.exe")"
fi
exit "$status"
