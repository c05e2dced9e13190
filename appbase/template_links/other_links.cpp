// Write-back links, property links and the RTD cell formula.
#include "appbase/template_links/other_links.h"

#include "platform/os/ascii_text.h"
#include "platform/os/text_escape.h"
#include "appbase/template_links/link_text.h"

namespace vlinks {

// Writes and reads the links that need only a few fields, and the RTD formula in two forms: as
// formula text and as separate topic strings. RtdFormulaTopics splits a formula strictly into
// arguments, while ReadRtdFormula merely searches the text for its keys. ReadRtdTopics works on
// topics that are already split.
std::string ComposeWriteLink(uint32_t oid, int rows) {
  return "WRITEOID=" + std::to_string(oid) + " NROW=" + std::to_string(rows);
}

bool ReadWriteLink(std::string_view text, uint32_t* oid, int* rows) {
  if (!ParseUint32(KeyValue(text, "WRITEOID"), oid)) return false;
  std::string n = KeyValue(text, "NROW");
  *rows = 0;
  // A missing NROW succeeds with the 0 set above; a malformed one fails.
  return n.empty() || ParseInt32(n, rows);
}

std::string ComposePropLink(std::string_view key, std::string_view serial) {
  return "PROP=" + std::string(key.empty() ? "none" : key) + " SN=" + std::string(serial.empty() ? "none" : serial);
}

std::string ComposeRtdFormula(uint32_t oid, std::string_view name, int view) {
  std::string quoted;
  for (char c : name) {
    quoted += c;
    // The name a"b is written a""b, so its quote does not end the formula's string.
    if (c == '"') quoted += '"';
  }
  return "=RTD(\"VolmoraRTD\",,\"OID=" + std::to_string(oid) + "\",\"NAME=" + quoted + "\",\"VIEW=" +
         std::to_string(view) + "\",\"DEV=\")";
}

bool IsRtdFormula(std::string_view formula) { return formula.starts_with("=RTD"); }

bool RtdFormulaTopics(std::string_view formula, std::string* prog_id, std::vector<std::string>* topics) {
  if (!vos::StartsWithNoCase(formula, "=RTD(")) return false;
  std::vector<std::string> args;
  // 5 is the length of "=RTD(", so reading starts at the first argument.
  size_t i = 5;
  for (;;) {
    std::string arg;
    if (i < formula.size() && formula[i] == '"' && !vos::ReadDoubledQuotes(formula, &i, &arg)) return false;
    // An argument without quotes is stored as an empty string, which keeps positions fixed:
    // ("VolmoraRTD",,"OID=7") gives three arguments, the second one empty.
    args.push_back(std::move(arg));
    if (i >= formula.size()) return false;
    if (formula[i] == ')') break;
    if (formula[i] != ',') return false;
    ++i;
  }
  // The closing parenthesis must be the last character, and the ProgID and server must both be
  // present, which also makes begin() + 2 below valid.
  if (i + 1 != formula.size() || args.size() < 2) return false;
  *prog_id = args[0];
  topics->assign(args.begin() + 2, args.end());
  return true;
}

namespace {

uint32_t DigitsAfter(std::string_view text, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    // Testing after each digit keeps the 64-bit sum from overflowing; 4294967296 yields 0 rather
    // than a wrapped number.
    if (v > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

void ReadRtdFormula(std::string_view formula, uint32_t* oid, int* view) {
  size_t at = formula.find("OID=");
  *oid = at == std::string_view::npos ? 0 : DigitsAfter(formula.substr(at + 4), formula.size());
  at = formula.find("VIEW=");
  *view = at == std::string_view::npos ? 0 : static_cast<int>(DigitsAfter(formula.substr(at + 5), 1));
}

// Numbers are strict here: "OID=12x" is refused, whereas ReadRtdFormula would take 12 from it.
bool ReadRtdTopics(const std::vector<std::string>& topics, uint32_t* oid, int* view) {
  bool found = false;
  *view = 0;
  for (const auto& topic : topics) {
    if (vos::StartsWithNoCase(topic, "OID=")) {
      found = ParseUint32(std::string_view(topic).substr(4), oid);
    } else if (vos::StartsWithNoCase(topic, "VIEW=")) {
      // A bad VIEW falls back to 0 and does not affect the result of the call.
      if (!ParseInt32(std::string_view(topic).substr(5), view)) *view = 0;
    }
  }
  return found;
}

}  // namespace vlinks
