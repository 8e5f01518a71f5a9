#!/bin/sh
# The main job: builds the launcher, packages the sample Java application into an image and
# starts it through the launcher, the way a user's double-click would (the app dir is not on
# PATH, so the launcher relaunches itself and the child hosts the JVM).
. "$(dirname "$0")/common.sh"

install_missing java
configure_and_build -DTARNWICK_TESTS=OFF
start_wine

SAMPLE=$BUILD/sample
IMAGE=$SAMPLE/image/Hello
rm -rf "$SAMPLE"
mkdir -p "$SAMPLE/classes" "$IMAGE/app" "$IMAGE/runtime/bin"

javac -d "$SAMPLE/classes" "$ROOT/sample/src/hello/Main.java"
jar --create --file "$IMAGE/app/hello.jar" --main-class hello.Main -C "$SAMPLE/classes" .

# The packaging step: the launcher named after the app, its configuration beside the jar.
cp "$BUILD/bin/launcher.exe" "$IMAGE/Hello.exe"
cat > "$IMAGE/app/Hello.cfg" <<'CFG'
[Application]
app.mainjar=$APPDIR\hello.jar
[JavaOptions]
java-options=-Dsample.greeting=configured in Hello.cfg
[ArgOptions]
arguments=default argument
CFG
cp "$BUILD/hostjava/jli.dll" "$IMAGE/runtime/bin/jli.dll"

echo "Starting $IMAGE/Hello.exe $*"
# Started from a console (cmd), so that the application's output has somewhere to go; without
# a display a failure prints its message and exits 1 instead of waiting on a box.
cd "$IMAGE"
env -u DISPLAY wine cmd /c Hello.exe "$@"
