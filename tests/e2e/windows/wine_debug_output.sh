#!/bin/sh
# Runs a whole-program test under Wine. Wine writes the debug output of every program the test
# starts to the Linux standard error it shares with the test, never into the pipes the test reads;
# here that output also goes to a file whose Linux path BRENVIK_WINE_DEBUG_OUTPUT names, and is
# shown after the run.
output=$(mktemp)
BRENVIK_WINE_DEBUG_OUTPUT=$output /usr/lib/wine/wine64 "$@" 2>"$output"
status=$?
cat "$output" >&2
rm -f "$output"
exit "$status"
