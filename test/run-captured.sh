#!/bin/sh
# Runs a test program with its output in a file and shows that file afterwards. Wine may leave
# a console host behind that still holds the program's output; on a pipe, ctest would wait for
# it for ever.
log=$(mktemp)
"$@" > "$log" 2>&1 < /dev/null
status=$?
cat "$log"
rm -f "$log"
exit $status
