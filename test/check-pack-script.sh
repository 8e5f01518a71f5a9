#!/bin/sh
# scripts/pack.sh passes every argument on as it was given: an empty one stays an argument, and
# shell syntax or a line break in a value is text for the packaging command, which refuses or
# keeps it; nothing of it ever runs. It ends naming the image on this machine and a command
# that starts it.
#   check-pack-script.sh SOURCE_DIR BUILD_DIR JAR
set -eu
src=$1
build=$2
jar=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/jre/bin"
cp "$build/bin/jli.dll" "$tmp/jre/bin/jli.dll"
mark=$tmp/ran
status=0
fail() { echo "$1"; cat "$tmp/log"; status=1; }
pack() {
    BUILD_DIR=$build sh "$src/scripts/pack.sh" --jar "$jar" --runtime "$tmp/jre" "$@" \
        </dev/null >"$tmp/log" 2>&1
}

# Kept: every value reaches the configuration as it was written.
option="-Dx=a;b \$(touch $mark) \`touch $mark\` 'q' \"d\""
if ! pack --name Kept --output "$tmp/out dir" --vendor "" --java-option "$option" \
    --default-arg "" --default-arg "x; touch $mark"; then
    fail "pack.sh refused values the packaging command takes:"
else
    cfg=$(cat "$tmp/out dir/Kept/app/Kept.cfg")
    for line in "java-options=$option" "arguments=" "arguments=x; touch $mark"; do
        printf '%s\n' "$cfg" | tr -d '\r' | grep -qxF -- "$line" || fail "Kept.cfg lacks the line [$line]:"
    done
    image=$(cd "$tmp/out dir/Kept" && pwd)
    grep -qxF "The image on this machine: $image" "$tmp/log" || fail "no host path of the image:"
    # The command it gives starts the image: the stand-in runtime ends with the code asked for.
    start=$(sed -n 's/^Start it here with: //p' "$tmp/log")
    code=0
    (export STANDIN_ACTION=exit:7; eval "$start" </dev/null >/dev/null 2>&1) || code=$?
    [ "$code" = 7 ] || fail "the command [$start] ended with $code, not with the image's 7:"
fi

# Refused: a line break is the packaging command's to refuse, and what follows it in the value
# or after it is no command.
refused() {
    expected=$1
    shift
    if pack --output "$tmp/out" "$@"; then
        fail "pack.sh made an image from a value with a line break:"
    elif ! grep -q -- "$expected" "$tmp/log"; then
        fail "the packaging command did not say [$expected]:"
    fi
}
refused "cannot be used: .*line break" --name Broken --vendor "Example
touch $mark"
refused "The option $mark is not known" --name Broken --vendor "Example
touch" "$mark"

if [ -e "$mark" ]; then
    echo "a value ran as a shell command"; status=1
fi
exit $status
