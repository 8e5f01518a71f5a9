#!/bin/sh
# The main job: builds the launcher and the packaging command, packages the sample Java
# application into an image with its own icon and version, and starts it through the launcher
# the way a user's double-click would (the app dir is not on PATH, so the launcher relaunches
# itself and the child hosts the JVM).
. "$(dirname "$0")/common.sh"

install_missing java
configure_and_build -DTARNWICK_TESTS=OFF
configure_and_build_host -DTARNWICK_HOST_TESTS=OFF
start_wine

SAMPLE=$BUILD/sample
rm -rf "$SAMPLE"
mkdir -p "$SAMPLE/classes" "$SAMPLE/runtime/bin"

javac -d "$SAMPLE/classes" "$ROOT/sample/src/hello/Main.java"
jar --create --file "$SAMPLE/hello.jar" --main-class hello.Main -C "$SAMPLE/classes" .
# This machine has no Windows Java runtime: the demo runtime hands the JVM command line to the
# host's Java.
cp "$BUILD/hostjava/jli.dll" "$SAMPLE/runtime/bin/jli.dll"
cp "$BUILD/hostjava/release" "$SAMPLE/runtime/release"

"$ROOT/scripts/pack.sh" --name Hello --jar "$SAMPLE/hello.jar" --runtime "$SAMPLE/runtime" \
    --output "$SAMPLE/image" --icon "$ROOT/sample/hello.png" --version 1.4.2 \
    --vendor "Example Ltd" --description "Hello sample" --copyright "(c) 2026 Example Ltd" \
    --java-option "-Dsample.greeting=configured by tarnwick-pack" --default-arg "default argument"

IMAGE=$SAMPLE/image/Hello
echo "Starting $IMAGE/Hello.exe $*"
# Started from a console (cmd), so that the application's output has somewhere to go; without
# a display a failure prints its message and exits 1 instead of waiting on a box.
cd "$IMAGE"
env -u DISPLAY wine cmd /c Hello.exe "$@"
