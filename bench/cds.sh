#!/bin/sh
# The class-data archive benchmark: the real JVM (the host's Java through the demo runtime),
# the time from the exe's start to the program's first output line, for an image without the
# archive, a first start (no archive yet: it is written at its end) and a later start (the
# archive mapped), in alternating rounds, for the sample and for Rhino (Debian's rhino
# package, printing one line). Prints the medians and the medians of the ratios. Not part of
# the tests.
#   ./bench/cds.sh [ROUNDS]     (default 30)
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build-bench}
. "$(dirname "$0")/../scripts/common.sh"

RUNS=${1:-30}
install_missing java rhino
configure_and_build -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON >/dev/null
start_wine

W=$BUILD/cds-bench
rm -rf "$W"
mkdir -p "$W/classes" "$W/runtime/bin" "$W/out" "$W/local"
cp "$BUILD/hostjava/jli.dll" "$W/runtime/bin/jli.dll"
cp "$BUILD/hostjava/release" "$W/runtime/release"
javac -d "$W/classes" "$ROOT/sample/src/hello/Main.java"
jar --create --file "$W/hello.jar" --main-class hello.Main -C "$W/classes" .
cp /usr/share/java/rhino.jar "$W/rhino.jar"

win() { winepath -w "$1"; }

# Two images of each application, the same but for the archive.
pack() {
    name=$1
    shift
    wine "$BUILD/bin/tarnwick-pack.exe" --name "$name" --runtime "$(win "$W/runtime")" \
        --output "$(win "$W/out")" --console --force "$@" >/dev/null
}
pack HelloOff --jar "$(win "$W/hello.jar")"
pack HelloOn --jar "$(win "$W/hello.jar")" --class-data-archive write
for name in RhinoOff RhinoOn; do
    extra=""
    [ $name = RhinoOn ] && extra="--class-data-archive write"
    pack $name --jar "$(win "$W/rhino.jar")" --main-class org.mozilla.javascript.tools.shell.Main $extra
done

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"\
    "$(wine --version), $(java -version 2>&1 | head -1)"
echo
echo "Time to the first output line, $RUNS alternating rounds after 2 warm-up rounds (the relaunch road):"
echo
echo "| application | off ms | first start ms | later start ms | first / off | later / off | first line |"
echo "|---|---|---|---|---|---|---|"
bench() {
    label=$1
    app=$2
    tail=$3
    set -- $(wine "$BUILD/bin/cdsbench.exe" "$(win "$W/out/${app}Off/${app}Off.exe")" \
        "$(win "$W/out/${app}On/${app}On.exe")" "$(win "$W/local")" "$RUNS" "$tail" | tr -d '\r')
    [ $# -ge 5 ] || exit 1
    off=$1 first=$2 later=$3 rfirst=$4 rlater=$5
    shift 5
    echo "| $label | $off | $first | $later | $rfirst | $rlater | $* |"
}
bench "sample (hello.jar)" Hello ""
bench "Rhino 1.7.14 (-e print)" Rhino "-e \"print('hello from rhino')\""
