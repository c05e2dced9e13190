// The library's exported table: the handle table and the operations of comm.h over it. Handles
// count up and are not reused soon, so a stale handle finds nothing rather than another link.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/comm/comm_api.h"
#include "platform/comm/fax_link.h"
#include "platform/comm/link_address.h"
#include "platform/comm/modem_link.h"
#include "platform/comm/moxsim_link.h"
#include "platform/comm/sms_link.h"
#include "platform/comm/smtp_link.h"
#include "platform/comm/tcp_link.h"

using namespace vcommon;

namespace vcomm {

namespace {

// Maps numeric handles to shared links and passes each exported call to the link behind its
// handle. Open parses the string, reserves a number, opens the link and then publishes it; Close
// takes the entry out before it closes the link. Reads, writes and the other calls made through
// WithLink run without the table mutex, on a shared pointer that keeps the link alive if another
// thread closes the handle meanwhile. Programs reach the functions through kApi.
constexpr size_t kMaxHandles = 1024;

// Guards both table and next_handle.
std::mutex table_mutex;
std::map<int, std::shared_ptr<Link>> table;
int next_handle = 1;

// The error of the calling thread's last failed Vopen (Verror of a negative handle).
thread_local int open_error_code = 0;
thread_local std::string open_error_text;

// Null means either an unknown handle or one whose link is still opening; callers treat both as
// not open.
std::shared_ptr<Link> Find(int handle) {
  std::lock_guard<std::mutex> lock(table_mutex);
  auto it = table.find(handle);
  return it == table.end() ? nullptr : it->second;
}

int OpenFailed(int code, const std::string& text) {
  open_error_code = code;
  open_error_text = text;
  return code;
}

int Open(const char* link) {
  if (link == nullptr) return OpenFailed(kVErrLink, "no link string");
  LinkAddress address;
  std::string error;
  // The scan stops one character past the limit, so an over-long string still differs from one of
  // exactly kLinkMax characters.
  int r = ParseLink(std::string_view(link, strnlen(link, kLinkMax + 1)), &address, &error);
  if (r < 0) return OpenFailed(r, error);
  std::shared_ptr<Link> l;
  switch (address.kind) {
    case LinkAddress::kTcp: l = std::make_shared<TcpLink>(address); break;
    case LinkAddress::kSerial: l = std::make_shared<SerialLink>(address); break;
    case LinkAddress::kModem: l = std::make_shared<ModemLink>(address); break;
    case LinkAddress::kMoxsim: l = std::make_shared<MoxsimLink>(address); break;
    case LinkAddress::kSmtp: l = std::make_shared<SmtpLink>(address); break;
    case LinkAddress::kSms: l = std::make_shared<SmsLink>(address); break;
    case LinkAddress::kFax: l = std::make_shared<FaxLink>(address); break;
  }
  int handle;
  {
    std::lock_guard<std::mutex> lock(table_mutex);
    if (table.size() >= kMaxHandles) return OpenFailed(kVErrTooMany, "too many open links");
    // After INT_MAX the count goes back to 1, which keeps handles positive and apart from the
    // negative error codes. Numbers still in use are skipped.
    do {
      handle = next_handle;
      next_handle = next_handle == INT_MAX ? 1 : next_handle + 1;
    } while (table.count(handle) != 0);
    table[handle] = nullptr;  // reserved while the link opens
  }
  // Opened without the mutex, since a connect or dial may take many seconds and would hold up
  // calls on other handles.
  r = l->Open();
  std::lock_guard<std::mutex> lock(table_mutex);
  if (r < 0) {
    table.erase(handle);
    char text[kVTextMax + 1];
    // No handle will lead to this link, so its text is copied into the thread's slot for Verror.
    l->Error(text);
    return OpenFailed(r, text);
  }
  table[handle] = l;
  // Published and started under one lock, so a thread that finds the link in the table finds it
  // started.
  l->Start(handle, l);
  return handle;
}

int Close(int handle) {
  std::shared_ptr<Link> l;
  {
    std::lock_guard<std::mutex> lock(table_mutex);
    auto it = table.find(handle);
    if (it == table.end() || it->second == nullptr) return kVErrHandle;
    l = std::move(it->second);
    table.erase(it);
  }
  // Runs after the mutex is released: a callback still running may itself need the table. A second
  // Close of the same handle has already been turned away with kVErrHandle.
  return l->Close();
}

template <class Call>
int WithLink(int handle, Call call) {
  std::shared_ptr<Link> l = Find(handle);
  return l != nullptr ? call(*l) : kVErrHandle;
}

int Read(int h, void* b, int n) { return WithLink(h, [&](Link& l) { return l.Read(b, n); }); }
int Write(int h, const void* b, int n) { return WithLink(h, [&](Link& l) { return l.Write(b, n); }); }
int GetPar(int h, const char* n, char* v) { return WithLink(h, [&](Link& l) { return l.GetPar(n, v); }); }
int SetPar(int h, const char* p) { return WithLink(h, [&](Link& l) { return l.SetPar(p); }); }
int Ctl(int h, int c, int v) { return WithLink(h, [&](Link& l) { return l.Ctl(c, v); }); }
int Stat(int h, int c) { return WithLink(h, [&](Link& l) { return l.Stat(c); }); }
int SetEvent(int h, int m, VEventProc p, void* c) {
  return WithLink(h, [&](Link& l) { return l.SetEvent(m, p, c); });
}

int Error(int handle, char* text) {
  if (handle < 0) {
    if (text != nullptr) {
      std::string t = open_error_code != 0 ? open_error_text : "NO ERROR";
      // The caller's buffer holds kVTextMax + 1 bytes, so a text of 300 characters is cut to 255
      // and the zero goes into the last byte.
      size_t n = std::min<size_t>(t.size(), kVTextMax);
      std::memcpy(text, t.data(), n);
      text[n] = '\0';
    }
    return open_error_code;
  }
  std::shared_ptr<Link> l = Find(handle);
  if (l == nullptr) {
    if (text != nullptr) std::snprintf(text, kVTextMax + 1, "handle %d is not open", handle);
    return kVErrHandle;
  }
  return l->Error(text);
}

// Filled by position: the order must follow the fields of Api.
const Api kApi = {kApiVersion, Open, Close, Read, Write, GetPar, SetPar, Ctl, Stat, SetEvent, Error};

}  // namespace

}  // namespace vcomm

// C linkage keeps the name unmangled, so that a lookup by kApiSymbol finds it.
extern "C" __attribute__((visibility("default"))) const vcomm::Api* VolmoraCommApi(int version) {
  return version == vcomm::kApiVersion ? &vcomm::kApi : nullptr;
}
