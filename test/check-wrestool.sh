#!/bin/sh
# The resources of an exe stamped by tarnwick-pack as icoutils' wrestool reads them, a reader
# that shares no code with Windows or Wine: the launcher's types, names and languages, the
# launcher's manifest byte for byte, and the icon given, image for image.
#   check-wrestool.sh WINE BIN_DIR JAR
set -eu
wine=$1
bin=$2
jar=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/jre/bin"
cp "$bin/jli.dll" "$tmp/jre/bin/jli.dll"
win() { winepath -w "$1"; }
"$wine" "$bin/tarnwick-pack.exe" --name Hello --jar "$(win "$jar")" --runtime "$(win "$tmp/jre")" \
    --output "$(win "$tmp/out")" --icon "$(win "$bin/fixtures/launcher.ico")" --version 2.5 \
    --vendor "Example Ltd" </dev/null >"$tmp/pack.log" 2>&1 || { cat "$tmp/pack.log"; exit 1; }
exe=$tmp/out/Hello/Hello.exe
status=0
list() { wrestool -l "$1" | sed 's/ \[.*//'; }
list "$bin/launcher.exe" >"$tmp/launcher.list"
list "$exe" >"$tmp/stamped.list"
if ! cmp -s "$tmp/launcher.list" "$tmp/stamped.list"; then
    echo "wrestool lists other resources:"; diff "$tmp/launcher.list" "$tmp/stamped.list" || true
    status=1
fi
wrestool -x --raw --type=24 "$bin/launcher.exe" >"$tmp/launcher.manifest"
wrestool -x --raw --type=24 "$exe" >"$tmp/stamped.manifest"
if [ ! -s "$tmp/stamped.manifest" ] || ! cmp -s "$tmp/launcher.manifest" "$tmp/stamped.manifest"; then
    echo "the manifest is not the launcher's"; status=1
fi
wrestool -x --type=14 "$exe" >"$tmp/stamped.ico"
icotool -l "$bin/fixtures/launcher.ico" >"$tmp/given.icons"
icotool -l "$tmp/stamped.ico" >"$tmp/stamped.icons"
if ! cmp -s "$tmp/given.icons" "$tmp/stamped.icons"; then
    echo "the icon is not the one given:"; diff "$tmp/given.icons" "$tmp/stamped.icons" || true
    status=1
fi
cat "$tmp/stamped.list"
exit $status
