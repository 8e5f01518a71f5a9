#!/bin/sh
# Runs the packaging command under Wine with host paths, from a Linux build machine:
#   ./scripts/pack.sh --name Hello --jar build/hello.jar --runtime /opt/jre-win64 --output out ...
# The values of path options (and @FILE) become Wine's Windows paths; every other argument goes
# on exactly as it was given, so that the packaging command's own checks see it. Builds the
# command first when it is missing. Ends with the image's path on this machine and a command
# that starts it here.
. "$(dirname "$0")/common.sh"

PACK=$BUILD/bin/tarnwick-pack.exe
if [ ! -f "$PACK" ]; then
    install_missing
    configure_and_build -DTARNWICK_TESTS=OFF >&2
fi
export WINEPREFIX="${WINEPREFIX:-$BUILD/wineprefix}"
export WINEDEBUG=-all

# A value with a line break goes on as it is: the packaging command refuses it.
windows_path() {
    case $1 in
        *'
'*) printf '%s' "$1"; return ;;
    esac
    converted=$(winepath -w "$1" 2>/dev/null) || converted=""
    printf '%s' "${converted:-$1}"
}

# Quoted for a shell where it needs it.
shell_word() {
    case $1 in
        *[!A-Za-z0-9_./:=+-]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
        *) printf '%s' "$1" ;;
    esac
}

# The arguments are rebuilt in place: each is taken from the front and put back at the end,
# converted or not.
name=""
output=""
pending=""
count=$#
while [ "$count" -gt 0 ]; do
    arg=$1
    shift
    count=$((count - 1))
    if [ -n "$pending" ]; then
        case $pending in
            --name) name=$arg ;;
            --output) output=$arg ;;
        esac
        case $pending in
            --jar|--lib-dir|--module-path|--runtime|--output|--icon|--splash|--launcher|--content)
                arg=$(windows_path "$arg") ;;
        esac
        pending=""
    else
        case $arg in
            --name=*) name=${arg#*=} ;;
            --output=*) output=${arg#*=} ;;
        esac
        case $arg in
            --jar=*|--lib-dir=*|--module-path=*|--runtime=*|--output=*|--icon=*|--splash=*|--launcher=*|--content=*)
                arg="${arg%%=*}=$(windows_path "${arg#*=}")" ;;
            @@*) ;;
            @*) arg="@$(windows_path "${arg#@}")" ;;
            --name|--jar|--lib-dir|--main-class|--module-path|--module|--runtime|--output|--icon|--splash|--version|--vendor|--description|--copyright|--launcher|--java-option|--default-arg|--content)
                pending=$arg ;;
        esac
    fi
    set -- "$@" "$arg"
done

status=0
wine "$PACK" "$@" || status=$?
if [ "$status" = 0 ] && [ -n "$name" ] && [ -d "$output/$name" ]; then
    image="$(cd "$output/$name" && pwd)"
    echo "The image on this machine: $image"
    echo "Start it here with: WINEPREFIX=$(shell_word "$WINEPREFIX") WINEDEBUG=-all wine $(shell_word "$image/$name.exe")"
fi
exit "$status"
