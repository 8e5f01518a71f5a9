#!/bin/sh
# Writes the demo runtime's release file: the version of the host's Java, which runs the JVM
# command lines, as a runtime image's release file names its own.
#   release.sh OUTPUT     (HOSTJAVA_JAVA: that Java instead of the java on PATH)
java=${HOSTJAVA_JAVA:-java}
version=$("$java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java\.version = //p')
text=$(printf 'JAVA_VERSION="%s"' "$version")
# Written only when it changes, so that a build that finds the same Java changes nothing.
[ "$(cat "$1" 2>/dev/null)" = "$text" ] || printf '%s\n' "$text" > "$1"
