# Writes a C++ source that holds files as byte arrays, run as a script:
#   cmake -DOUT=<source.cpp> -DITEMS=<symbol>=<file>|<symbol>=<file>... -P embed.cmake
# Each symbol becomes `const unsigned char <symbol>[]` with `const size_t <symbol>Size` in the
# namespace vsoap::resources.
string(REPLACE "|" ";" items "${ITEMS}")
set(text "// Generated at build time from the files of web/soap/resources.\n#include <cstddef>\n\nnamespace vsoap::resources {\n")
foreach(item IN LISTS items)
  string(FIND "${item}" "=" eq)
  string(SUBSTRING "${item}" 0 ${eq} symbol)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${item}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND text "extern const unsigned char ${symbol}[] = {\n${bytes}};\n")
  string(APPEND text "extern const size_t ${symbol}Size = ${size};\n")
endforeach()
string(APPEND text "}  // namespace vsoap::resources\n")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
