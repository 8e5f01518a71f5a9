#!/bin/sh
# The class-data archive benchmark: the real JVM (the host's Java through the demo runtimes),
# the time from the exe's start to the program's first output line and to its end, in
# alternating rounds, on both roads, for the sample and for two larger applications from
# Debian's packages, each printing one line: Rhino (one jar) and Groovy (its library folder's
# jars). Each runs on the JDK of the dynamic archive (21 where the host has one, else the
# host's own Java: 17 on Debian 12) and on a JDK 25 (the ahead-of-time cache), each without and
# with the launcher's archive: an image without it, a first start (nothing kept yet), a second
# start and a later start (once the archive or cache is published). Prints the medians and the
# medians of the ratios, and which of the goals are met. Not part of the tests.
#   ./bench/cds.sh [ROUNDS]                (default 30; CDS_APPS="Hello Rhino" times only those)
#   ./bench/cds.sh --debian-13 [ROUNDS]    (the same in a fresh Debian 13 tree, as root: its
#                                          Java 21 and 25 and its Wine; the committed HEAD)
if [ "${1:-}" = --debian-13 ]; then
    shift
    cd "$(dirname "$0")/.." && exec ./.ci/in-debian-tree trixie ./bench/cds.sh "$@"
fi
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build-bench}
. "$(dirname "$0")/../scripts/common.sh"

RUNS=${1:-30}
install_missing java rhino groovy jdk21 jdk25
configure_and_build -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON >/dev/null
start_wine

W=$BUILD/cds-bench
rm -rf "$W"
mkdir -p "$W/classes" "$W/out" "$W/local"
javac -d "$W/classes" "$ROOT/sample/src/hello/Main.java"
jar --create --file "$W/hello.jar" --main-class hello.Main -C "$W/classes" .
cp /usr/share/java/rhino.jar "$W/rhino.jar"
# Groovy's library folder holds links into /usr/share/java, some to packages it only recommends.
mkdir -p "$W/groovy/lib"
for jar in /usr/share/groovy/lib/*.jar; do
    [ -f "$jar" ] && cp -L "$jar" "$W/groovy/lib/"
done
groovy_jar=$(ls "$W"/groovy/lib/groovy-[0-9]*.jar)

# The runtime of the dynamic archive: the demo runtime of a JDK 21, or of the host's own Java.
# The ahead-of-time cache's: the demo runtime of a JDK 25, where the host has one.
runtime_of() { # NAME DEMO: a runtime image of the demo runtime DEMO, and its Java's version
    [ -f "$BUILD/$2/jli.dll" ] || return 1
    mkdir -p "$W/$1/bin"
    cp "$BUILD/$2/jli.dll" "$W/$1/bin/jli.dll"
    cp "$BUILD/$2/release" "$W/$1/release"
    sed -n 's/^JAVA_VERSION="\(.*\)"/\1/p' "$W/$1/release"
}
version_a=$(runtime_of runtime-a hostjava21 || runtime_of runtime-a hostjava)
version_c=$(runtime_of runtime-c hostjava25 || true)
feature_a=${version_a%%.*}

# Wine's drive Z: is the host's root; winepath, itself a Wine program, fails now and then on a
# loaded machine.
win() { printf 'Z:%s' "$1" | tr / '\\'; }

pack() { # RUNTIME NAME ARGS...
    pack_runtime=$1 pack_name=$2
    shift 2
    wine "$BUILD/bin/tarnwick-pack.exe" --name "$pack_name" --runtime "$(win "$W/$pack_runtime")" \
        --output "$(win "$W/out")" --console --force "$@" >/dev/null
}
hello() { pack "$@" --jar "$(win "$W/hello.jar")"; }
rhino() { pack "$@" --jar "$(win "$W/rhino.jar")" --main-class org.mozilla.javascript.tools.shell.Main; }
groovy() {
    pack "$@" --jar "$(win "$groovy_jar")" --lib-dir "$(win "$W/groovy/lib")" \
        --main-class groovy.ui.GroovyMain
}
rhino_tail="-e \"print('hello from rhino')\""
groovy_tail="-e \"println 'hello from groovy'\""

# Two images of each application on each runtime, the same but for the archive: "write", since
# a runtime older than 19 writes none with "auto".
for app in hello rhino groovy; do
    App=$(echo "$app" | sed 's/^./\U&/')
    $app runtime-a "${App}Off"
    $app runtime-a "${App}On" --class-data-archive write
    if [ -n "$version_c" ]; then
        $app runtime-c "${App}25Off"
        $app runtime-c "${App}25On" --class-data-archive auto
    fi
done
# The reference: Rhino's ahead-of-time cache made by hand on the host, with the JVM's own one
# command, against the image's own class path, and given to the image as a JVM option.
if [ -n "$version_c" ]; then
    java25=$(sed -n 's/^TARNWICK_DEMO_JDK25:PATH=//p' "$BUILD/CMakeCache.txt")/bin/java
    rhino runtime-c Rhino25Hand --java-option "-XX:AOTCache=$(win "$W/rhino.aot")"
    "$java25" -XX:AOTCacheOutput="$W/rhino.aot" -Xlog:aot=off \
        -cp "$W/out/Rhino25Hand/app/rhino.jar" org.mozilla.javascript.tools.shell.Main \
        -e "print('hello from rhino')" >/dev/null 2>&1 || echo "the cache of Rhino could not be made" >&2
fi

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"\
    "$(. /etc/os-release && echo "$PRETTY_NAME"), $(wine --version)"
echo "Runtimes: JDK $version_a (the dynamic archive)${version_c:+, JDK $version_c (the ahead-of-time cache)}"
echo "Load before: $(cut -d" " -f1-3 /proc/loadavg)"
echo
echo "Time to the first output line, then to the end, medians of $RUNS alternating rounds after"\
    "2 warm-up rounds (off, first, second, later; off moved to the end in every other round);"\
    "\"later\" waits until the archive is published; \"kept\" is what the folder held then:"
echo
echo "| application | JDK | kept | road | off ms | first ms | second ms | later ms | first / off | second / off | later / off | end: off ms | first ms | second ms | later ms | first / off | second / off | later / off | wait ms | first line |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
goals=""
bench() { # LABEL JDK APP TAIL [ON_IMAGE]
    label=$1 jdk=$2 app=$3 tail=$4 on=${5:-${3}On}
    case " ${CDS_APPS:-Hello Rhino Groovy Hello25 Rhino25 Groovy25} " in
        *" $app "*) ;;
        *) return 0 ;;
    esac
    for road in in-process relaunch; do
        set -- $(wine "$BUILD/bin/cdsbench.exe" $road "$(win "$W/out/${app}Off/${app}Off.exe")" \
            "$(win "$W/out/$on/$on.exe")" "$(win "$W/local")" "$RUNS" "$tail" | tr -d '\r')
        [ $# -ge 17 ] || exit 1
        line="| $label | $jdk | ${16} | $road"
        for figure in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
            eval "line=\"\$line | \${$figure}\""
        done
        first_ratio=$5 later_ratio=$7 kept=${16}
        shift 16
        echo "$line | $* |"
        # The goal of the ahead-of-time cache, for the larger applications.
        case "$app:$on:$road" in
            Rhino25:*On:in-process | Groovy25:*On:in-process) limit=0.5 ;;
            Rhino25:*On:relaunch | Groovy25:*On:relaunch) limit=0.6 ;;
            *) continue ;;
        esac
        # The goals are the cache's: a runtime that kept something else is named, not judged.
        goals="$goals$(awk -v a="$label, $road" -v f="$first_ratio" -v l="$later_ratio" -v m="$limit" \
            -v k="$kept" 'BEGIN {
            if (k != "cache") { printf "- %s: no ahead-of-time cache was kept (%s): not judged\n", a, k; exit }
            printf "- %s: later / off %s (goal at most %s): %s; first / off %s (goal at most 1.1): %s\n",
                a, l, m, l <= m ? "met" : "NOT met", f, f <= 1.1 ? "met" : "NOT met" }')
"
    done
}
bench "sample (hello.jar)" "$feature_a" Hello ""
bench "Rhino 1.7 (-e print)" "$feature_a" Rhino "$rhino_tail"
bench "Groovy 2.4 (-e println)" "$feature_a" Groovy "$groovy_tail"
if [ -n "$version_c" ]; then
    bench "sample (hello.jar)" 25 Hello25 ""
    bench "Rhino 1.7 (-e print)" 25 Rhino25 "$rhino_tail"
    bench "Groovy 2.4 (-e println)" 25 Groovy25 "$groovy_tail"
    bench "Rhino 1.7, cache made by hand (reference)" 25 Rhino25 "$rhino_tail" Rhino25Hand
fi
echo
echo "Load after: $(cut -d" " -f1-3 /proc/loadavg)"
if [ -n "$version_c" ]; then
    echo
    echo "Goals (time to the first line):"
    printf '%s' "$goals"
else
    echo
    echo "No JDK 25 on this host, so the rows of the ahead-of-time cache are SKIPPED (Debian 13"
    echo "has openjdk-25-jre-headless; ./bench/cds.sh --debian-13 runs all of it in a Debian 13 tree)."
fi
