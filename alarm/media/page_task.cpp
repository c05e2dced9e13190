// PAGER: the alarm as a short message through the communications library's SMS link, on the
// user entry's MODEM used as an SMS modem: straight through a GSM modem, or to a UCP provider or a
// TAP paging terminal ("PROT=GSM|UCP|TAP TO=<phone or pager> BOX=<provider>"); two attempts.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "alarm/media/media.h"
#include "alarm/media/media_port.h"
#include "alarm/text/alarm_text.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;
using namespace vhost;

namespace alarms {

namespace {

// Delivers one alarm job at a time as a short text over an SMS link. RunMediumCycle is given
// DeliverPage, which looks up the modem, builds the transliterated message and the link prefix,
// then opens the port at most twice. The port's event slots feed the text out and record link
// state, error and provider answer, while Watch waits in the medium task for the state to change.
// DeliverPage judges the attempt from those recorded fields once Watch returns, so ResetPager has
// to run before each Sopen or an earlier attempt's answer would count for the new one.
constexpr int kPagerAttempts = 2;
constexpr int kPagerWaitMs = 3000;
constexpr size_t kFieldChars = 31;

class AlrPageTOVA : public MediaPort {
 public:
  void OnCONNECT() override {
    Vctl(kVCtlDialWait, 0);
    Vctl(kVCtlWriteWait, 1000);
    SetState(kLinkConnected);
  }
  // The hang-up comes on the writable event after the last chunk, not together with it. A text of
  // 600 characters takes three events: 512 written, 88 written, then V_DISCONNECT.
  void OnCANWRITE() override {
    if (BytesLeft() > 0) WriteChunk();
    else Vctl(V_DISCONNECT, 0);
  }
  void OnDISCONNECT() override { SetState(kLinkDisconnected); }
  void OnERROR() override {
    int code = TakeError();
    std::lock_guard<std::mutex> lock(mu_);
    error_code_ = code;
  }
  void OnNONSTD() override {
    std::string name, value;
    if (!TakeNonstd(&name, &value)) return;
    // Other parameter changes are ignored. The answer is cut to 255 characters, and a later one
    // replaces it.
    if (vos::ContainsNoCase(name, "providerresp")) {
      std::lock_guard<std::mutex> lock(mu_);
      std::snprintf(provider_, sizeof provider_, "%s", value.c_str());
    }
  }

  // Reset is called before the lock is taken, because mu_ is not recursive and a base method that
  // locks it would block here.
  void ResetPager(const std::string* text) {
    Reset(text);
    std::lock_guard<std::mutex> lock(mu_);
    error_code_ = 0;
    provider_[0] = '\0';
  }
  int ErrorCode() {
    std::lock_guard<std::mutex> lock(mu_);
    return error_code_;
  }
  std::string Provider() {
    std::lock_guard<std::mutex> lock(mu_);
    return provider_;
  }

 private:
  int32_t error_code_ = 0;
  char provider_[256] = {};
};

std::string Now() {
  char text[kFormatTimeSize];
  FormatTime(text, "%d.%m.%Y %X", ::time(nullptr));
  return text;
}

// Watches one open attempt until it ends: the final state.
int32_t Watch(_mediatask* row, AlrPageTOVA& port, const std::string& box) {
  using Clock = std::chrono::steady_clock;
  auto opened = Clock::now();
  int32_t state = port.State(), reported = kLinkNone;
  for (;;) {
    // The loop comes round after each change or wait, so `reported` keeps the connection message
    // to one per attempt.
    if (state == kLinkConnected && reported != kLinkConnected) {
      reported = kLinkConnected;
      MediumValue(row, "STATE", "Connected to '%s', processing", box.c_str());
      DebugMsg("Pager: OnCONNECT");
    }
    if (state == kLinkError) return state;
    if (state == kLinkDisconnected) {
      DebugMsg("Pager: OnDISCONNECT");
      return state;
    }
    // The limit runs from the opening and covers connecting and sending together. If pager_link
    // were 60000 and 45000 ms had gone, the next wait would last at most 15000 ms.
    int spent = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened).count());
    if (spent >= MediaTime.pager_link) {
      MediumValue(row, "LASTERR", "%s Connection timeout", Now().c_str());
      DebugMsg("Pager: Connection timeout ==> Vctl(V_ABORT,0)");
      port.Vctl(V_ABORT, 0);
      port.Pause(MediaTime.pager_abort_pause);
      return port.State();
    }
    int32_t now = port.WaitChange(state, MediaTime.pager_link - spent);
    // An unchanged state means that either the time ran out or a stop was asked. Only the stop
    // leaves here; a timeout goes round once more and ends in the check above.
    if (now == state && GetCurTask() != nullptr && GetCurTask()->stop) return state;
    state = now;
  }
}

int DeliverPage(_mediatask* row, _falrjob* job, const _falrentry* e) {
  static AlrPageTOVA port;  // the task's port, kept for its life
  DebugMsg("Pager: обработка '%s'", job->text.c_str());
  std::optional<ModemRecord> modem = SeekModem(e->modem);
  if (!modem) {
    AlarmLog(job, "Pager: MODEM=%d is absent", e->modem);
    MediumValue(row, "LASTERR", "ERROR: %s", FAlrErrTxt(kAlrNoModem));
    DebugMsg("Pager: ошибка '%s'", FAlrErrTxt(kAlrNoModem));
    return kAlrNoModem;
  }
  char when[kFormatTimeSize];
  FormatTime(when, "%d.%m.%Y %X", job->time);
  char head[512];
  // The cut to 511 bytes comes before Rus2Lat, which can turn one letter into two, so the text
  // sent may be longer.
  std::snprintf(head, sizeof head, "%05u  %s   %s  %s", job->number, when, job->source.c_str(), job->text.c_str());
  const std::string text = Rus2Lat(head);

  LinkKeys keys(e->link);
  std::string prot = keys.Get("PROT", kFieldChars);
  if (prot.empty()) prot = "GSM";
  std::string to = keys.Get("TO", kFieldChars);
  std::string box = keys.Get("BOX", kFieldChars);
  keys.Get("RUS", kFieldChars);  // read, no effect
  // BOX is required for GSM too, although the prefix uses only TO; such an entry can give BOX=0.
  if (box.empty() || to.empty()) {
    AlarmLog(job, "Pager: Unknown provider type. Must be 'UCP' or 'TAP'");
    DebugMsg("PagerTask(): Bad LINK=%s\r\n  m.b. 'PROT=XXX BOX=provider TO=user' (XXX is UCP, TAP or GSM)",
             e->link.c_str());
    MediumValue(row, "LASTERR", "Syntax error in LINK=%s", e->link.c_str());
    return kAlrSyntax;
  }
  std::string prefix = "SMS:" + to;
  // With TO=123 the prefix becomes "SMS:123/" for GSM and "SMS:123/UCP,MODE=SEND/" for UCP.
  if (prot != "GSM") prefix += "/" + prot + ",MODE=SEND";
  prefix += "/";
  ModemRecord sms = *modem;
  sms.UsageType = 'G';  // the modem as an SMS modem

  bool delivered = false;
  for (int attempt = 1; attempt <= kPagerAttempts && !delivered; ++attempt) {
    MediumValue(row, "STATE", "Connection to '%s', attempt %d", box.c_str(), attempt);
    port.ResetPager(&text);
    if (port.Sopen(prefix.c_str(), box.c_str(), &sms, Sport::kDefaultLimitMs) < 1) {
      char error[kVTextMax + 1] = "";
      port.Verror(error);
      MediumValue(row, "LASTERR", "%s", error);
      DebugMsg("Pager: '%s'", error);
      port.Sclose();
      continue;  // the next attempt at once
    }
    int32_t state = Watch(row, port, box);
    if (port.ErrorCode() != 0 || !port.ErrorText().empty()) {
      MediumValue(row, "LASTERR", "%s %s", Now().c_str(), port.ErrorText().c_str());
      DebugMsg("Pager: OnERROR(%s)", port.ErrorText().c_str());
    }
    // Sent only when the link took the whole text and reported no failure; through a provider
    // also only with its response.
    if (state == kLinkDisconnected && port.ErrorText().empty() && port.BytesLeft() == 0) {
      if (prot == "GSM") {
        delivered = true;
      } else if (!port.Provider().empty()) {
        MediumValue(row, "LASTERR", "Provider responce: %s", port.Provider().c_str());
        AlarmLog(job, "%s provider: %s", prot.c_str(), port.Provider().c_str());
        delivered = true;
      }
    }
    port.Sclose();
  }
  port.Sclose();
  return delivered ? kAlrSent : kAlrNotSent;
}

}  // namespace

void FAlarmPageTask(void* row) { RunMediumCycle(static_cast<_mediatask*>(row), kPagerWaitMs, DeliverPage); }

}  // namespace alarms
