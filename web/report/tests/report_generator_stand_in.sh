#!/bin/sh
# Stand-in for the report generator in the web server's tests: it says what it is and what it
# was given, and can hang (HANG in the query) or write its pid for the test to look at.
if [ -n "${STAND_IN_PID_FILE:-}" ]; then echo $$ > "$STAND_IN_PID_FILE"; fi
case "${QUERY_STRING:-}" in
  *HANG*) exec sleep 600 ;;
esac
printf '<html><body>report generator stand-in\r\n'
printf 'args=%s\r\n' "$#"
printf 'QUERY_STRING %s [%s]\r\n' "${QUERY_STRING+set}" "${QUERY_STRING:-}"
printf '100%% done; a lone\rCR stays\r\n'
printf '</body></html>\r\n\032after the end of the text\r\n'
