// The database class: the trace of archive values into a data document. Each archive query of a
// parameter finds or makes the parameter's "device" (by serial number) and "par" (by memory
// index) under "select" from its passport; each row fetched finds or makes a "p" by its time and
// sets its value, so the same value read twice is traced once.
#include <cstdio>

#include "appbase/db/volmora_db.h"
#include "common/base/keyval.h"
#include "common/base/thread_log.h"
#include "common/xml/xmltime.h"
#include "common/xml/zulxml.h"

using namespace vcommon;

namespace vapp {

namespace {

constexpr int kPassportSize = 256;
// A passport of 256 bytes holds at most 64 items ("K=v" and a blank each), and the end mark.
constexpr size_t kPassportItems = kPassportSize / 4 + 1;

template <class Target>
int StartTrace(Target target, zulxml** trace, _xmlNode** select, char* error, size_t size) {
  try {
    auto* doc = new zulxml(target);
    _xmlNode* data = doc->NodeCreate(doc->Root(), "data", 0);
    *select = doc->NodeCreate(data, "select", 0);
    *trace = doc;
    return 1;
  } catch (const XmlError& e) {
    std::snprintf(error, size, "Trace2XML(): %s", e.what());
    return 0;
  }
}

}  // namespace

int volmora::Trace2XML(const char* target) {
  SaveTrace();
  if (target == nullptr) FailF(0, "Trace2XML(): no target");
  if (StartTrace(target, &trace_, &trace_select_, error_, sizeof error_) == 0) Fail(0);
  trace_count_ = 0;
  return 1;
}

int volmora::Trace2XML(mem* target) {
  SaveTrace();
  if (target == nullptr) FailF(0, "Trace2XML(): no target");
  if (StartTrace(target, &trace_, &trace_select_, error_, sizeof error_) == 0) Fail(0);
  trace_count_ = 0;
  return 1;
}

void volmora::SaveTrace() {
  if (trace_ == nullptr) return;
  if (trace_->Save() < 0) ThreadLog("volmora: the trace document was not saved: %s", trace_->ErrorText());
  delete trace_;
  trace_ = nullptr;
  trace_select_ = nullptr;
  trace_par_ = nullptr;
}

void volmora::TraceParameter(uint32_t oid) {
  trace_par_ = nullptr;
  char passport[kPassportSize];
  if (GetSPS(oid, -1, passport, sizeof passport) <= 1) return;  // no passport: nothing traced
  keyval items[kPassportItems];
  if (Syntax(passport, items) < 0) return;
  const char* serial = GetPar(items, "SERIAL");
  const char* memind = GetPar(items, "MEMIND");
  if (serial == nullptr || memind == nullptr) return;
  try {
    _xmlNode* device = trace_->CreateChildByKey(trace_select_, "device", "serialnumb", serial);
    trace_par_ = trace_->CreateChildByKey(device, "par", "memind", memind);
    if (const char* period = GetPar(items, "PERIOD")) trace_->SetPropA(trace_par_, "period", period);
    if (const char* name = GetPar(items, "NAME")) trace_->SetPropA(trace_par_, "name", name);
  } catch (const XmlError& e) {
    trace_par_ = nullptr;
    FailF(0, "Trace(): %s", e.what());
  }
}

void volmora::TraceRow() {
  int t = GetInt(1);
  double v = GetDouble(2);
  char time_text[kXmlTimeTextSize];
  FormatXmlTime(t > 0 ? static_cast<uint32_t>(t) : 0, time_text, sizeof time_text);
  try {
    _xmlNode* p = trace_->CreateChildByKey(trace_par_, "p", "t", time_text);
    trace_->SetPropA(p, "v", v);
    ++trace_count_;
  } catch (const XmlError& e) {
    trace_par_ = nullptr;
    FailF(0, "Trace(): %s", e.what());
  }
}

}  // namespace vapp
