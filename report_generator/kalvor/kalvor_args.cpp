// The keys of the command line and of the CGI request.
#include "report_generator/kalvor/kalvor_args.h"

#include <cstring>

#include "common/base/keyval.h"
#include "platform/os/ascii_text.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_tables.h"
#include "report_generator/fill/run_log.h"

using namespace vcommon;

namespace kalvor {
namespace {

// A value of a form's request: "+" is a blank, "%XX" a byte.
std::string FormValue(std::string_view v) {
  // One pass, so decoded bytes are not decoded again: "%252B" gives "%2B", not "+". A "%" without
  // two hex digits after it is copied as it is, so "50%" stays "50%".
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      out += ' ';
    } else if (v[i] == '%' && i + 2 < v.size() && vos::HexDigit(v[i + 1]) >= 0 && vos::HexDigit(v[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The two digits are then stepped over here and
      // the "%" by the loop.
      out += static_cast<char>(vos::HexDigit(v[i + 1]) * 16 + vos::HexDigit(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

}  // namespace

// Built at the first call and shared by reference afterwards: what the parsers store is what the
// page code reads, and ScanRunCmd adds its markers to the same set.
RunArgs& Args() {
  static RunArgs args;
  return args;
}

// Expects text that starts with "DT", which both callers have checked. A number given twice is
// stored twice, not replaced. The limit is tested first, so a full table is logged even for text
// without "=".
int SetMarkerArg(RunArgs& args, std::string_view text) {
  if (args.markers.size() >= kMaxMarkerArgs) {
    LogMessage(1, "Too many time markers, '%.*s' ignored", static_cast<int>(text.size()), text.data());
    return 0;
  }
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return 0;
  MarkerArg m;
  m.number = Decimal(text.substr(2));
  // ScanDate takes a C string, and a view need not end in a zero byte, hence the copy.
  std::string expression(text.substr(eq + 1));
  m.mark = ScanDate(expression.c_str());
  args.markers.push_back(m);
  return 1;
}

std::string StripQuotes(std::string_view a) {
  // The length test keeps a single quote character from counting as both the opening and the
  // closing one.
  if (a.size() >= 2 && a.front() == '"' && a.back() == '"') a = a.substr(1, a.size() - 2);
  size_t eq = a.find('=');
  // For SRV="main" the length is 10 and eq is 3, so 10 - 3 - 3 = 4 characters are taken from
  // position 5: main. Only the first "=" counts; later ones belong to the value.
  if (eq != std::string_view::npos && a.size() >= eq + 3 && a[eq + 1] == '"' && a.back() == '"') {
    return std::string(a.substr(0, eq + 1)) + std::string(a.substr(eq + 2, a.size() - eq - 3));
  }
  return std::string(a);
}

void ParseCommandLine(RunArgs& args, const std::vector<std::string>& arguments) {
  for (const std::string& raw : arguments) {
    // Measured with the quotes still on. A refused argument does not stop the ones after it.
    if (raw.size() > kMaxArgument) {
      LogMessage(1, "Argument of %zu characters refused: '%.40s..'", raw.size(), raw.c_str());
      continue;
    }
    std::string a = StripQuotes(raw);
    // The view points into `a`, so `a` must stay unchanged while the keys are compared.
    std::string_view v(a);
    if (vos::StartsWith(v, "RID=")) {
      args.rid = Decimal(v.substr(4));
    } else if (vos::StartsWith(v, "FROMFILE=")) {
      args.template_file = a.substr(9);
    } else if (vos::StartsWith(v, "SRV=")) {
      args.server = a.substr(4);
    } else if (vos::StartsWith(v, "HTML=")) {
      args.html = a.substr(5);
    } else if (vos::StartsWith(v, "PASSW=")) {
      args.password = a.substr(6);
    } else if (vos::StartsWith(v, "XLS=")) {
      args.xls = a.substr(4);
    } else if (vos::StartsWith(v, "XML=")) {
      args.trace = a.substr(4);
    } else if (vos::StartsWith(v, "RUN=")) {
      args.run = a.substr(4);
    } else if (vos::StartsWith(v, "RUN0=")) {
      args.run0 = a.substr(5);
    } else if (vos::StartsWith(v, "DT")) {
      SetMarkerArg(args, v);
    } else if (vos::StartsWith(v, "AUTOREAD=")) {
      int n = Decimal(v.substr(9));
      // AUTOREAD=5 arms the guard (bit 2) and leaves 5 & 3 = 1, ask. Without bit 2 the guard keeps
      // the value it had.
      if (n & 4) args.noxls_guard = 1;
      args.repoll_mode = n & 3;
    } else if (vos::StartsWith(v, "VI")) {
      args.view = true;
    } else if (vos::StartsWith(v, "NO")) {
      args.window = false;
    } else if (vos::StartsWith(v, "USEOO")) {
      // accepted; the office is chosen by the setting OfficeMode
    } else {
      LogMessage(1, "Неизвестный ключ '%s'", a.c_str());
    }
  }
}

bool ParseQuery(RunArgs& args, const std::string& query) {
  // Set before the length check, so that a refused request is still known as a CGI run.
  args.cgi = true;
  if (query.size() > kMaxArgument) {
    args.refused = "the request is longer than " + std::to_string(kMaxArgument) + " characters";
    LogMessage(1, "QUERY_STRING of %zu characters refused", query.size());
    return false;
  }
  // Syntax takes a writable buffer, so it works on a copy and the log line at the end shows the
  // query as it came. The copy must outlive the use of the items.
  std::string text = query;
  // One element more than the limit leaves room for the closing item, whose null key ends the loop
  // below.
  keyval items[kMaxQueryItems + 1];
  int n = Syntax(text.data(), items);
  if (n < 0) LogMessage(1, "QUERY_STRING: only the first items are read (at most %zu KEY=VALUE items)", kMaxQueryItems);
  for (const keyval* item = items; item->key != nullptr; ++item) {
    std::string_view key(item->key);
    // Decoded after the split, so a "%26" or "%3D" in a value cannot be taken for a separator. A
    // key without a value reads as empty text.
    std::string value = FormValue(item->val != nullptr ? item->val : "");
    if (vos::StartsWith(key, "OID")) {
      args.oid = Decimal(value);
    } else if (vos::StartsWith(key, "RID")) {
      args.cgi_rid = Decimal(value);
    } else if (vos::StartsWith(key, "HTML5")) {
      args.html5 = Decimal(value);
    } else if (vos::StartsWith(key, "BODY")) {
      args.body = Decimal(value);
    } else if (vos::StartsWith(key, "DT")) {
      // Put together again for the parser that the command line uses: DT1=2024.10.27T03%3A00%3A00
      // arrives there as DT1=2024.10.27T03:00:00.
      SetMarkerArg(args, std::string(key) + "=" + value);
    }
  }
  LogMessage(0, "Run HTML-maker: QUERY_STRING='%s'", query.c_str());
  return true;
}

std::string ArgumentsForLog(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    // The quotes go first; otherwise a quoted password argument would not start with PASSW= and
    // would be logged in clear. The fixed stars do not show the length either.
    std::string shown = StripQuotes(a);
    if (shown.rfind("PASSW=", 0) == 0) shown = "PASSW=***";
    out += "  " + shown;
  }
  return out;
}

}  // namespace kalvor
