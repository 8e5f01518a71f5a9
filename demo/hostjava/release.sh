#!/bin/sh
# Writes the demo runtime's release file: the version of the host's Java, which runs the JVM
# command lines, as a runtime image's release file names its own.
#   release.sh OUTPUT
java=${HOSTJAVA_JAVA:-java}
version=$("$java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java\.version = //p')
printf 'JAVA_VERSION="%s"\n' "$version" > "$1"
