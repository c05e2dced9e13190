// MAIL: the alarm as a mail through the communications library's SMTP link; LINK gives the
// server, the recipient and, optionally, the sender, the port and the transliteration
// ("SMTP=mail.example.com TO=ops@example.com FROM=... PORT=25 LAT=1"); two attempts. STARTTLS and
// the logon come from the settings.
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "alarm/media/media.h"
#include "alarm/media/media_port.h"
#include "alarm/text/alarm_text.h"
#include "common/time/timemod.h"

using namespace vcommon;
using namespace vhost;

namespace alarms {

namespace {

constexpr int kMailAttempts = 2;
constexpr int kMailWaitMs = 3000;
constexpr size_t kFieldChars = 127;

class AlrMailTOVA : public MediaPort {
 public:
  void OnCONNECT() override { SetState(kLinkConnected); }
  void OnCANWRITE() override { WriteOrHangUp(false); }
  void OnDISCONNECT() override { SetState(kLinkDisconnected); }
  void OnERROR() override { TakeError(); }
  void OnNONSTD() override {
    std::string name, value;
    TakeNonstd(&name, &value);  // nothing is kept
  }
};

// A value that would change the link string's items.
bool LinkSafe(const std::string& v) { return v.find_first_of(",/'\" ") == std::string::npos; }

std::string DefaultSender() {
  char from[kFieldChars + 1] = "";
  if (RgGet("MailFrom", from, sizeof from) == 1 && from[0] != '\0') return from;
  return kDefaultMailFrom;
}

std::string Setting(const char* name) {
  char value[256] = "";
  return RgGet(name, value, sizeof value) == 1 ? value : "";
}

// A value as the link string's SMTP item carries it: in the quote it does not hold; false when it
// holds both.
bool Quoted(const std::string& v, std::string* out) {
  char q = v.find('\'') == std::string::npos ? '\'' : '"';
  if (v.find(q) != std::string::npos) return false;
  *out = q + v + q;
  return true;
}

// The mail server's security from the settings: "MailStartTLS" ON turns the session into TLS,
// "MailVerify" OFF takes the server's certificate unchecked, "MailUser" and "MailPassword" log on.
// The options for the link string's SMTP item (each after a comma), or false with the reason.
bool SecurityOptions(std::string* options, std::string* why) {
  options->clear();
  std::string tls = Setting("MailStartTLS"), verify = Setting("MailVerify"), user = Setting("MailUser");
  if (strcasecmp(tls.c_str(), "ON") == 0) *options += ",SMTP.STARTTLS=ON";
  if (strcasecmp(verify.c_str(), "OFF") == 0) *options += ",SMTP.VERIFY=OFF";
  if (user.empty()) return true;
  std::string quoted_user, quoted_password;
  if (!Quoted(user, &quoted_user) || !Quoted(Setting("MailPassword"), &quoted_password)) {
    *why = "MailUser or MailPassword holds both quote characters";
    return false;
  }
  *options += ",SMTP.USER=" + quoted_user + ",SMTP.PASSWORD=" + quoted_password;
  return true;
}

// Watches one open attempt until it ends: the final state.
int32_t Watch(_mediatask* row, AlrMailTOVA& port) {
  using Clock = std::chrono::steady_clock;
  auto opened = Clock::now();
  int32_t state = port.State();
  for (;;) {
    if (state == kLinkError) {
      MediumValue(row, "LASTERR", "%s", port.ErrorText().c_str());
      return state;
    }
    if (state == kLinkDisconnected) return state;
    int limit = state == kLinkConnected ? MediaTime.mail_connected : MediaTime.mail_not_connected;
    int spent = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened).count());
    if (spent >= limit) {
      MediumValue(row, "LASTERR", "Connection timeout");
      return state;
    }
    int32_t now = port.WaitChange(state, limit - spent);
    if (now == state && GetCurTask() != nullptr && GetCurTask()->stop) return state;
    state = now;
  }
}

int DeliverMail(_mediatask* row, _falrjob* job, const _falrentry* e) {
  static AlrMailTOVA port;  // the task's port, kept for its life
  LinkKeys keys(e->link);
  if (keys.Empty()) {
    MediumValue(row, "LASTERR", "Неправильный синтаксис LINK=%s", e->link.c_str());
    return kAlrBadLink;
  }
  std::string server = keys.Get("SMTP", kFieldChars);
  std::string to = keys.Get("TO", kFieldChars);
  std::string from = keys.Get("FROM", kFieldChars);
  if (from.empty()) from = DefaultSender();
  std::string port_text = keys.Get("PORT", 16);
  int tcp_port = port_text.empty() ? 25 : std::atoi(port_text.c_str());
  std::string lat = keys.Get("LAT", 16);
  if (server.empty() || to.empty() || !LinkSafe(server) || !LinkSafe(to) || !LinkSafe(from) || tcp_port <= 0 ||
      tcp_port > 65535) {
    MediumValue(row, "LASTERR", "ERROR: %s", FAlrErrTxt(kAlrBadLink));
    return kAlrBadLink;
  }

  char when[kFormatTimeSize];
  FormatTime(when, "%d.%m.%Y %X", job->time);
  char head[512];
  std::snprintf(head, sizeof head, "%05u  %s   %s  %s", job->number, when, job->source.c_str(), job->text.c_str());
  std::string body = head;
  if (job->has_data) body += "\n\n" + job->data;
  if (!lat.empty() && std::atoi(lat.c_str()) != 0) body = Rus2Lat(body);
  std::string security, why;
  if (!SecurityOptions(&security, &why)) {
    MediumValue(row, "LASTERR", "ERROR: %s", why.c_str());
    return kAlrBadLink;
  }
  char subject[64];
  std::snprintf(subject, sizeof subject, "Alarm message #%05u", job->number);
  MediumValue(row, "STATE", "%s", subject);

  bool delivered = false;
  for (int attempt = 1; attempt <= kMailAttempts && !delivered; ++attempt) {
    port.Reset(&body);
    // The link string holds the password: it is handed to the library and written nowhere.
    char link[2048];
    std::snprintf(link, sizeof link, "SMTP:%s,from=%s,subject='%s',SMTP.AUTOHEADER=ON%s /TCP:%d /SOCKET:%s",
                  to.c_str(), from.c_str(), subject, security.c_str(), tcp_port, server.c_str());
    port.live_marker = Sport::kLive;  // alive again after the last job's Sclose
    if (port._internal_vopen(link) < 1) {
      char text[kVTextMax + 1] = "";
      port.Verror(text);
      MediumValue(row, "LASTERR", "%s", text);
      port.Sclose();
      continue;  // the next attempt at once
    }
    port.Vctl(kVCtlDialWait, 0);
    int32_t state = Watch(row, port);
    // Sent only when the server took every byte and refused nothing.
    if (state == kLinkDisconnected && port.BytesLeft() == 0 && port.ErrorText().empty()) {
      delivered = true;
    } else if (!port.ErrorText().empty()) {
      MediumValue(row, "LASTERR", "%s", port.ErrorText().c_str());
    }
    port.Sclose();
  }
  port.Sclose();
  return delivered ? kAlrSent : kAlrNotSent;
}

}  // namespace

void FAlarmMailTask(void* row) { RunMediumCycle(static_cast<_mediatask*>(row), kMailWaitMs, DeliverMail); }

}  // namespace alarms
