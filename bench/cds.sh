#!/bin/sh
# The class-data archive benchmark: the real JVM (the host's Java through the demo runtime),
# the time from the exe's start to the program's first output line, for an image without the
# archive, a first start (no archive yet: it is written at its end) and a later start (the
# archive mapped), in alternating rounds, on both roads, for the sample and for three larger
# applications from Debian's packages, each printing one line: Rhino (one jar), Jython (24
# jars, its manifest's Class-Path gathered into a library folder) and Groovy (its library
# folder's jars). Prints the medians and the medians of the ratios. Not part of the tests.
#   ./bench/cds.sh [ROUNDS]     (default 30; CDS_APPS="Hello Rhino" times only those)
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build-bench}
. "$(dirname "$0")/../scripts/common.sh"

RUNS=${1:-30}
install_missing java rhino jython groovy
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
# Jython's jar names its libraries by absolute host paths: they are gathered beside it, and the
# jar is made again without that Class-Path.
mkdir -p "$W/jython/lib" "$W/jython/classes"
classpath=$(unzip -p /usr/share/java/jython.jar META-INF/MANIFEST.MF | tr -d '\r' |
    awk '/^Class-Path:/ { on = 1; s = substr($0, 13); next }
         on && /^ / { s = s substr($0, 2); next }
         { on = 0 }
         END { print s }')
for jar in $classpath; do
    [ -f "$jar" ] && cp -L "$jar" "$W/jython/lib/"
done
(cd "$W/jython/classes" && unzip -q /usr/share/java/jython.jar && rm META-INF/MANIFEST.MF)
jar --create --file "$W/jython/lib/jython.jar" -C "$W/jython/classes" .
# Groovy's library folder holds links into /usr/share/java, some to packages it only recommends.
mkdir -p "$W/groovy/lib"
for jar in /usr/share/groovy/lib/*.jar; do
    [ -f "$jar" ] && cp -L "$jar" "$W/groovy/lib/"
done
groovy_jar=$(ls "$W"/groovy/lib/groovy-[0-9]*.jar)

# Wine's drive Z: is the host's root; winepath, itself a Wine program, fails now and then on a
# loaded machine.
win() { printf 'Z:%s' "$1" | tr / '\\'; }

# Two images of each application, the same but for the archive.
pack() {
    name=$1
    shift
    wine "$BUILD/bin/tarnwick-pack.exe" --name "$name" --runtime "$(win "${runtime:-$W/runtime}")" \
        --output "$(win "$W/out")" --console --force "$@" >/dev/null
}
pack HelloOff --jar "$(win "$W/hello.jar")"
pack HelloOn --jar "$(win "$W/hello.jar")" --class-data-archive write
pack RhinoOff --jar "$(win "$W/rhino.jar")" --main-class org.mozilla.javascript.tools.shell.Main
pack RhinoOn --jar "$(win "$W/rhino.jar")" --main-class org.mozilla.javascript.tools.shell.Main \
    --class-data-archive write
pack JythonOff --jar "$(win "$W/jython/lib/jython.jar")" --lib-dir "$(win "$W/jython/lib")" \
    --main-class org.python.util.jython
pack JythonOn --jar "$(win "$W/jython/lib/jython.jar")" --lib-dir "$(win "$W/jython/lib")" \
    --main-class org.python.util.jython --class-data-archive write
pack GroovyOff --jar "$(win "$groovy_jar")" --lib-dir "$(win "$W/groovy/lib")" \
    --main-class groovy.ui.GroovyMain
pack GroovyOn --jar "$(win "$groovy_jar")" --lib-dir "$(win "$W/groovy/lib")" \
    --main-class groovy.ui.GroovyMain --class-data-archive write

# With a JDK 25 (the second demo runtime, where the host has one): its dynamic archive through
# the launcher, and its ahead-of-time cache, made by hand on the host against each image's own
# class path and given to the image as a JVM option.
jdk25=""
if [ -f "$BUILD/hostjava25/jli.dll" ]; then
    mkdir -p "$W/runtime25/bin"
    cp "$BUILD/hostjava25/jli.dll" "$W/runtime25/bin/jli.dll"
    cp "$BUILD/hostjava25/release" "$W/runtime25/release"
    home25=$(sed -n 's/^TARNWICK_DEMO_JDK25:PATH=//p' "$BUILD/CMakeCache.txt")
    java25=$home25/bin/java
    [ -n "$home25" ] && [ -x "$java25" ] && jdk25=yes
fi
# pack25 NAME TAIL ARGS...: the Off, On and Aot images of one application on JDK 25, and the
# cache made by a run of the application's TAIL on the host.
pack25() {
    app25=$1 tail25=$2
    shift 2
    runtime=$W/runtime25
    pack "${app25}25Off" "$@"
    pack "${app25}25On" --class-data-archive auto "$@"
    pack "${app25}25Aot" --java-option "-XX:AOTCache=$(win "$W/$app25.aot")" "$@"
    runtime=""
    dir25=$W/out/${app25}25Aot/app
    cp25=$(sed -n 's/^app\.classpath=\$APPDIR\\//p' "$dir25/${app25}25Aot.cfg" | tr -d '\r' |
        tr '\\' / | sed "s|^|$dir25/|" | paste -sd: -)
    main25=$(sed -n 's/^app\.mainclass=//p' "$dir25/${app25}25Aot.cfg" | tr -d '\r')
    eval "set -- $tail25"
    "$java25" -XX:AOTCacheOutput="$W/$app25.aot" -Xlog:aot=off -cp "$cp25" "$main25" "$@" \
        >/dev/null 2>&1 || echo "the cache of $app25 could not be made" >&2
}
if [ -n "$jdk25" ]; then
    pack25 Rhino "-e \"print('hello from rhino')\"" --jar "$(win "$W/rhino.jar")" \
        --main-class org.mozilla.javascript.tools.shell.Main
    pack25 Groovy "-e \"println 'hello from groovy'\"" --jar "$(win "$groovy_jar")" \
        --lib-dir "$(win "$W/groovy/lib")" --main-class groovy.ui.GroovyMain
fi

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"\
    "$(wine --version), $(java -version 2>&1 | head -1)"
echo
echo "Time to the first output line, and to the end, $RUNS alternating rounds after 2 warm-up rounds:"
echo
echo "| application | road | off ms | first start ms | later start ms | first / off | later / off | to the end: off ms | first ms | later ms | first / off | later / off | first line |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
bench() {
    label=$1
    app=$2
    tail=$3
    case " ${CDS_APPS:-Hello Rhino Jython Groovy Rhino25 Groovy25} " in
        *" $app "*) ;;
        *) return 0 ;;
    esac
    on=${4:-On}
    off=${5:-Off}
    for road in in-process relaunch; do
        set -- $(wine "$BUILD/bin/cdsbench.exe" $road "$(win "$W/out/${app}$off/${app}$off.exe")" \
            "$(win "$W/out/${app}$on/${app}$on.exe")" "$(win "$W/local")" "$RUNS" "$tail" | tr -d '\r')
        [ $# -ge 10 ] || exit 1
        line="| $label | $road"
        for figure in 1 2 3 4 5 6 7 8 9 10; do
            line="$line | $1"
            shift
        done
        echo "$line | $* |"
    done
}
bench "sample (hello.jar)" Hello ""
bench "Rhino 1.7.14 (-e print)" Rhino "-e \"print('hello from rhino')\""
bench "Jython 2.7.3 (-c print)" Jython "-c \"print('hello from jython')\""
bench "Groovy 2.4.21 (-e println)" Groovy "-e \"println 'hello from groovy'\""
if [ -n "$jdk25" ]; then
    bench "Rhino, JDK 25, dynamic archive" Rhino25 "-e \"print('hello from rhino')\""
    bench "Rhino, JDK 25, AOT cache (by hand)" Rhino25 "-e \"print('hello from rhino')\"" Aot
    bench "Groovy, JDK 25, dynamic archive" Groovy25 "-e \"println 'hello from groovy'\""
    bench "Groovy, JDK 25, AOT cache (by hand)" Groovy25 "-e \"println 'hello from groovy'\"" Aot
else
    echo
    echo "No JDK 25 on this host (Debian 13: openjdk-25-jdk-headless): its rows are left out."
fi
