#!/bin/sh
# Stand-in for a report generator that never ends, in the web server's tests: it writes its pid
# for the test to look at and sleeps.
if [ -n "${STAND_IN_PID_FILE:-}" ]; then echo $$ > "$STAND_IN_PID_FILE"; fi
printf '<html><body>started\r\n'
exec sleep 600
