// The connection object of the controlling station: its event slots, name table, ASDU list and
// traces.
#include "protocols/iecsrv/srv.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/time/timemod.h"
#include "host/gate/gate_settings.h"
#include "protocols/iec104/frame.h"
#include "protocols/iec104/trace.h"

using namespace vcommon;
using namespace vhost;

namespace iecsrv {

const char* const Ch[10] = {"0", "A+", "A-", "R+", "R-", "Q1", "Q2", "Q3", "Q4", "9"};
// Index 0 is the total, 1 to 4 are the tariff zones.
const char* const Zone[5] = {"всего", "Т1", "Т2", "Т3", "Т4"};

const uint8_t kRequestOrder[kRequests] = {11, 30, 12, 26, 13, 32};

// The flag index follows ascending codes, not the asking order: code 30 is asked second but has
// flag 4. NextRequest uses the result as an index without testing for -1, so a code added to
// kRequestOrder must be added to kByFlag too.
int RequestFlag(uint8_t code) {
  static const uint8_t kByFlag[kRequests] = {11, 12, 13, 26, 30, 32};
  for (int i = 0; i < kRequests; ++i) {
    if (kByFlag[i] == code) return i;
  }
  return -1;
}

}  // namespace iecsrv

srv::srv() = default;

srv::~srv() { ClearTransmit(); }

void srv::OnNONSTD() {
  char name[256] = {}, value[256] = {};
  // The first query yields the name of the changed parameter, which is then the key for its value.
  Vgetpar("NONSTD", name);
  Vgetpar(name, value);
  Print("*** NONSTD : %s = %s", name, value);
}

void srv::OnCANREAD() {
  if (!refused) SocketFrameLink::OnCANREAD();
}

void srv::OnERROR() { Vconn::OnERROR(); }

// State left from before the connect is cleared first. The peer address must be fetched before
// PeerAllowed can judge it, and refused is set before the base class runs because the service's
// Connected tests it to decide whether to go on.
void srv::OnCONNECT() {
  ResetFrameState();
  data_transfer = 0;
  can_write = 0;
  request_pending = 0;
  interrogation = 0;
  last_send_tick = TickCount();
  for (int& f : request_flags) f = 0;
  GetPeer(peer, nullptr, nullptr, nullptr);
  refused = allow != nullptr && !PeerAllowed(allow, peer);
  if (refused) Vctl(V_DISCONNECT, 0);
  Vconn::OnCONNECT();
}

void srv::OnDISCONNECT() {
  interrogation = -1;
  Vconn::OnDISCONNECT();
}

void srv::OnControlFrame(uint16_t control) {
  // No interrogation has run yet, but state 1 is what makes one due, so the first is started by
  // the same path as the later ones.
  if (control == iec104::kStartDtCon) InterrogationDone();
  SocketFrameLink::OnControlFrame(control);
}

void srv::InterrogationDone() {
  interrogation = 1;
  // The service measures its 11 s limit for the next interrogation from this tick.
  interrogation_done_tick = TickCount();
}

int srv::SetName(uint32_t key, const char* text) {
  if (text == nullptr || GetName(key) != nullptr || names_.size() >= iecsrv::kNames) return 0;
  names_.push_back({key, text});
  return 1;
}

// The pointer leads into names_, so a later SetName that makes the vector grow can invalidate it.
const char* srv::GetName(uint32_t key) const {
  for (const Name& n : names_) {
    if (n.key == key) return n.text.c_str();
  }
  return nullptr;
}

void srv::NoteAsdu(uint16_t address) {
  for (const iecsrv::AsduEntry& a : asdus) {
    if (a.address == address) return;
  }
  iecsrv::AsduEntry e;
  e.address = address;
  asdus.push_back(e);
}

namespace {

// Text beyond 1023 characters is cut. The caller keeps the va_start and va_end around this call.
__attribute__((format(printf, 1, 0))) std::string Formatted(const char* format, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, ap);
  return text;
}

}  // namespace

void srv::Print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = Formatted(format, ap);
  va_end(ap);
  PrintLine(text);
}

void srv::Error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = Formatted(format, ap);
  va_end(ap);
  // The finished text goes through "%s", so a percent sign in it is not taken for a format again.
  Note("%s", text.c_str());
  if (log != nullptr) log->Error(LogLine(text));
}

void srv::Note(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = Formatted(format, ap);
  va_end(ap);
  PrintLine(iec104::TimePrefix() + text);
}

std::string srv::LogLine(const std::string& text) const {
  // peer stays empty until OnCONNECT fills it, and until then the text goes out without a prefix.
  return peer[0] != '\0' ? std::string(peer) + ": " + text : text;
}

void srv::OnBadFrame(int length) { Error("*** Frame with L=%d dropped: too short for its control octets", length); }

void srv::OnLinkFault(const std::string& text) {
  Error("%s", text.c_str());
  Vctl(V_DISCONNECT, 0);
}

void srv::PrintLine(const std::string& line) {
  // Without a task there is no console, and the line is dropped.
  if (task != nullptr) CCprintf(task, "%s\n", line.c_str());
}

void srv::TraceFrame(const char* direction, const uint8_t* apdu, int size) {
  PrintLine(iec104::FormatControlling(direction[0] == '<', apdu, size));
}
