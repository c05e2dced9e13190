// Fuzz target: parameter strings, header lines and text conversion on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/keyval.h"
#include "common/memory/mem.h"
#include "common/base/textcode.h"

using namespace vcommon;

// Runs one input through both parsers, the key lookup and the text conversions, and traps on a
// broken promise. Parsing writes NULs into its text, so each parser gets a fresh copy.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the parsers read NUL-terminated texts
  for (size_t capacity : {1u, 4u, 64u}) {
    std::vector<keyval> items(capacity);
    std::string copy = text;
    int n = Syntax(copy.data(), items.data(), items.size());
    // One slot belongs to the NULL key: capacity 4 allows 3 items, capacity 1 none. A result of -1
    // passes too.
    if (n > static_cast<int>(capacity) - 1) __builtin_trap();
    // Reading each value to its NUL exposes bad pointers; the list is terminated even after -1.
    for (const keyval* kv = items.data(); kv->key != nullptr; ++kv) (void)std::strlen(kv->val);
    GetPar(items.data(), "KEY");
    copy = text;
    SyntaxHttp(copy.data(), items.data(), items.size());
  }
  char dst[64];
  UTF8(text.c_str(), dst, sizeof dst);
  std::string utf8 = ToUtf8(text);
  if (!IsValidUtf8(utf8)) __builtin_trap();
  (void)Utf8ToCp1251(utf8);
  return 0;
}
