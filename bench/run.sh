#!/bin/sh
# The start-up benchmark: builds the launchers, a floor program and a runtime whose JLI_Launch
# returns at once, lays out an image with 40 more libraries in the runtime's bin folder, and
# prints the launcher against its floor on both roads, the launchers' sizes and imports, and
# how configuration work grows with its size. Not part of the tests.
#   ./bench/run.sh [PAIRS]     (default 100 pairs per road)
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build-bench}
. "$(dirname "$0")/../scripts/common.sh"

RUNS=${1:-100}
install_missing
configure_and_build -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON >/dev/null
start_wine

IMAGE=$BUILD/bench-image
rm -rf "$IMAGE" "$BUILD/bench-runtime"
mkdir -p "$BUILD/bench-runtime/bin"
cp "$BUILD/bench/jli.dll" "$BUILD/bench-runtime/bin/jli.dll"
i=0
while [ $i -lt 40 ]; do
    cp "$BUILD/bench/filler.dll" "$BUILD/bench-runtime/bin/lib$i.dll"
    i=$((i + 1))
done
# A jar of one empty entry, bench/Main.class, stored: the main class the packaging command's
# check looks for (the runtime here never reads it).
{
    printf 'PK\003\004\012\000\000\000\000\000\000\000\000\000\000\000\000\000'
    printf '\000\000\000\000\000\000\000\000\020\000\000\000bench/Main.class'
    printf 'PK\001\002\012\000\012\000\000\000\000\000\000\000\000\000\000\000'
    printf '\000\000\000\000\000\000\000\000\000\000\020\000\000\000\000\000'
    printf '\000\000\000\000\000\000\000\000\000\000\000\000bench/Main.class'
    printf 'PK\005\006\000\000\000\000\001\000\001\000\076\000\000\000\056\000'
    printf '\000\000\000\000'
} > "$BUILD/bench-app.jar"
wine "$BUILD/bin/tarnwick-pack.exe" --name App --jar "$(winepath -w "$BUILD/bench-app.jar")" \
    --main-class bench.Main --runtime "$(winepath -w "$BUILD/bench-runtime")" \
    --output "$(winepath -w "$BUILD")" --force >/dev/null
mv "$BUILD/App" "$IMAGE"
cp "$BUILD/bin/floor.exe" "$IMAGE/floor.exe"

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"\
    "$(wine --version), $(x86_64-w64-mingw32-g++-posix --version | head -1)"
echo
echo "Start-up, $RUNS alternating pairs per road after 3 warm-up pairs:"
echo
wine "$BUILD/bin/bench.exe" roads "$(winepath -w "$IMAGE")" "$RUNS"
echo
echo "Size and imports (stripped):"
echo
echo "| exe | bytes | imports |"
echo "|---|---|---|"
for exe in launcher launcher-console; do
    x86_64-w64-mingw32-strip -o "$BUILD/$exe.stripped.exe" "$BUILD/bin/$exe.exe"
    size=$(stat -c %s "$BUILD/$exe.stripped.exe")
    imports=$(x86_64-w64-mingw32-objdump -p "$BUILD/$exe.stripped.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
    echo "| $exe.exe | $size | $imports|"
done
echo
echo "Configuration work in process (median of 5):"
echo
wine "$BUILD/bin/bench.exe" scaling
