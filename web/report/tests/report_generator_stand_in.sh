#!/bin/sh
# Stand-in for a report generator in the web server's tests: it writes its pid for the test to
# look at, then either waits until the test writes a line into the pipe STAND_IN_RELEASE and ends
# with a page, or (without that pipe) never ends.
if [ -n "${STAND_IN_PID_FILE:-}" ]; then echo $$ > "$STAND_IN_PID_FILE"; fi
printf '<html><body>started\r\n'
if [ -n "${STAND_IN_RELEASE:-}" ]; then
  read -r line < "$STAND_IN_RELEASE"
  printf 'released %s</body></html>\r\n' "$line"
  exit 0
fi
exec sleep 600
