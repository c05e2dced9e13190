// FAX: the page of an alarm to the fax spool through the communications library's fax link,
// dialled at the user entry's LINK on its MODEM; three attempts.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "alarm/media/media.h"
#include "alarm/media/media_port.h"
#include "common/time/timemod.h"

using namespace vcommon;
using namespace vhost;

namespace alarms {

namespace {

constexpr int kFaxAttempts = 3;
constexpr int kFaxWaitMs = 5000;

class AlrFaxTOVA : public MediaPort {
 public:
  void OnCONNECT() override { SetState(kLinkConnected); }
  void OnCANREAD() override {
    char drop[1024];
    Vread(drop, sizeof drop);
  }
  void OnCANWRITE() override { WriteOrHangUp(true); }
  void OnDISCONNECT() override { SetState(kLinkDisconnected); }
  void OnERROR() override { TakeError(); }
  void OnNONSTD() override {
    char value[kVTextMax + 1] = "";
    if (Vgetpar("REMOTEID", value) > 0) {
      std::printf("REMOTEID: %s\n", value);
      std::fflush(stdout);
    }
  }
};

// Watches one connected attempt until it ends: the final state.
int32_t Watch(_mediatask* row, AlrFaxTOVA& port, const _falrentry* e) {
  auto opened = std::chrono::steady_clock::now();
  int32_t seen = -1;
  for (;;) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
    int left = MediaTime.fax_connect - static_cast<int>(spent.count());
    if (left <= 0) {
      MediumValue(row, "LASTERR", "Connection timeout");
      return port.State();
    }
    int32_t state = port.WaitChange(seen, left);
    if (state == seen) {
      if (GetCurTask() != nullptr && GetCurTask()->stop) return state;
      continue;
    }
    seen = state;
    switch (state) {
      case kLinkConnected:
        MediumValue(row, "STATE", "Connected to '%s', processing", e->link.c_str());
        break;
      case kLinkError:
        MediumValue(row, "LASTERR", "%s", port.ErrorText().c_str());
        return state;
      case kLinkDisconnected:
        return state;
      case kLinkAllSent:
        // The page is written; the link hands it over now and reports how that went with its
        // disconnect or error event.
      default:
        break;
    }
  }
}

int DeliverFax(_mediatask* row, _falrjob* job, const _falrentry* e) {
  static AlrFaxTOVA port;  // the task's port, kept for its life
  std::optional<ModemRecord> modem = SeekModem(e->modem);
  if (!modem) {
    AlarmLog(job, "Fax: MODEM=%d is absent", e->modem);
    MediumValue(row, "STATE", "ERROR: %s", FAlrErrTxt(kAlrNoModem));
    return kAlrNoModem;
  }
  char when[kFormatTimeSize];
  FormatTime(when, "%d/%m/%Y %X", job->time);
  char head[512];
  std::snprintf(head, sizeof head, "  #%05u   %s    %s\n   %s\n\n", job->number, when, job->source.c_str(),
                job->text.c_str());
  const std::string page = head + (job->has_data ? job->data : std::string()) + "\n";
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "SFF/FAX,localid='%s',resolution=fine/", "ZUL Alarm Manager");

  bool delivered = false;
  for (int attempt = 1; attempt <= kFaxAttempts && !delivered; ++attempt) {
    MediumValue(row, "STATE", "Connection to '%s', attempt %d", e->link.c_str(), attempt);
    port.Reset(&page);
    if (port.Sopen(prefix, e->link.c_str(), &*modem, Sport::kDefaultLimitMs) < 1) {
      port.Sclose();
      continue;  // the next attempt at once
    }
    port.Vctl(kVCtlDialWait, 0);
    int32_t state = Watch(row, port, e);
    // Sent only once the link has handed the whole page over: its disconnect without an error
    // and nothing left. A line that dropped before that is the next attempt.
    if (state == kLinkDisconnected && port.BytesLeft() == 0 && port.ErrorText().empty()) {
      MediumValue(row, "LASTERR", "Successful!");
      delivered = true;
      break;
    }
    if (state == kLinkDisconnected && !port.ErrorText().empty())
      MediumValue(row, "LASTERR", "%s", port.ErrorText().c_str());
    port.Sclose();
    if (attempt < kFaxAttempts && !port.Pause(MediaTime.fax_retry_pause)) break;
  }
  port.Sclose();
  return delivered ? kAlrSent : kAlrNotSent;
}

}  // namespace

void FAlarmFaxTask(void* row) {
  RunMediumCycle(static_cast<_mediatask*>(row), kFaxWaitMs, DeliverFax, "STATE");
}

}  // namespace alarms
