// XML job action 16: the core's settings and its status tree as one document (the host's
// registry page shows it):
//
//   volmoraxml / registry / settings / value [name type] text
//                         / status / node [name type value state mark runtime] / node ...
//
// Settings are the values of the core's key in the key store; passwords in connection strings
// (PWD=, PASSWORD=) are shown as "***", and so is the whole value of a setting or a status node
// whose name speaks of a password, a key or a secret. A node's type is "text", "mark" or "int" (absent for a
// node without a value); state and mark are the MyRegCntrl codes in hexadecimal when set.
#include <cstdio>

#include "common/xml/xmljob.h"
#include "platform/core/volmora.h"
#include "platform/core/db/odbc_connection.h"
#include "platform/core/xmljob/xml_job.h"
#include "platform/core/xmljob/xml_stream.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace vcore::xmljob {
namespace {

// A name such as "IPT.TscKey", "MailPassword" or "Pwd": its value is not shown.
bool SecretName(const std::string& name) {
  for (const char* word : {"PASSW", "PWD", "KEY", "SECRET"}) {
    if (vos::ContainsNoCase(name, word)) return true;
  }
  return false;
}
constexpr char kHidden[] = "***";

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

void Settings(XmlStream& out) {
  out.Open("settings");
  vos::KeyStore store = vos::InstallationKeyStore();
  for (const std::string& name : store.ValueNames(kSettingsKey)) {
    std::optional<vos::RegValue> v = store.Get(kSettingsKey, name);
    if (!v) continue;
    out.Open("value");
    out.Attr("name", name);
    if (SecretName(name)) {
      out.Attr("type", v->type == vos::RegValue::kDword ? "dword" : v->type == vos::RegValue::kMultiText ? "multi_sz" : "sz");
      out.Text(kHidden);
      out.Close();
      continue;
    }
    switch (v->type) {
      case vos::RegValue::kDword:
        out.Attr("type", "dword");
        out.Text(std::to_string(v->dword));
        break;
      case vos::RegValue::kMultiText: {
        out.Attr("type", "multi_sz");
        std::string all;
        for (const std::string& item : v->items) all += (all.empty() ? "" : "\n") + odbc::MaskSecrets(item);
        out.Text(all);
        break;
      }
      default:
        out.Attr("type", "sz");
        out.Text(odbc::MaskSecrets(v->text));
    }
    out.Close();
  }
  out.Close();
}

void Status(XmlStream& out, Job& job) {
  out.Open("status");
  const size_t base = out.depth();
  for (const StatusEntry& e : StatusList(nullptr)) {
    while (out.depth() >= base + static_cast<size_t>(e.depth)) out.Close();
    out.Open("node");
    const std::string name = e.path.substr(e.path.rfind('%') == std::string::npos ? 0 : e.path.rfind('%') + 1);
    out.Attr("name", name);
    const bool hidden = SecretName(name);
    switch (e.value.type) {
      case 1:
        out.Attr("type", "text");
        out.Attr("value", hidden ? std::string(kHidden) : e.value.text);
        break;
      case 2:
        out.Attr("type", "mark");
        if (hidden) out.Attr("value", kHidden);
        else out.Attr("value", int64_t{static_cast<uint32_t>(e.value.number)});
        break;
      case 3:
        out.Attr("type", "int");
        if (hidden) out.Attr("value", kHidden);
        else out.Attr("value", int64_t{e.value.number});
        break;
      default:
        break;
    }
    if (e.state != 0) out.Attr("state", Hex(e.state));
    if (e.mark != 0) out.Attr("mark", Hex(e.mark));
    if (e.runtime) out.Attr("runtime", "1");
    if (!job.Tick()) break;
  }
  while (out.depth() >= base) out.Close();
}

}  // namespace

int StatusTree(Job& job) {
  return Finish(job, WriteDocument(job, [&](XmlStream& out) {
    out.Declaration();
    out.Open(kJobRoot);
    out.Open("registry");
    Settings(out);
    Status(out, job);
    out.Close();
    out.Close();
    return kDone;
  }));
}

}  // namespace vcore::xmljob
