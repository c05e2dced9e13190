// An AT (Hayes) modem on a serial line. The event thread initialises the modem, dials, and
// raises the connect event on "CONNECT"; a failed dial ("BUSY", "NO CARRIER", "NO DIALTONE",
// "NO ANSWER", "ERROR", no answer in time) raises the error event with the modem's answer.
// Online, "NO CARRIER" on a line of its own (or the carrier's loss on a real line) ends the
// connection. A disconnect drops DTR; when the modem does not report the hang-up, it escapes to
// command mode with "+++" between two guard times of silence and sends "ATH".
#pragma once

#include <string>

#include "platform/comm/serial_link.h"

namespace vcomm {

class ModemLink : public SerialLink {
 public:
  using SerialLink::SerialLink;

 protected:
  void Run() override;
  bool OnInput(const unsigned char* data, size_t n) override;
  // Drops DTR; when the modem does not report the hang-up, escapes and sends ATH.
  void HangUp(bool abort) override;

 private:
  enum class Answer { kOk, kConnect, kFailure, kTimeout, kAsked, kClosed };
  static constexpr size_t kAnswerMax = 1024;

  // Sends `command` and a CR, then waits for the final result line (ReadResult).
  Answer Command(const std::string& command, int timeout_ms, bool stop_on_request, std::string* result);
  // Reads the modem's lines until a final result, skipping echoes and other lines. A hang-up
  // request ends the wait with kAsked when `stop_on_request` is set.
  Answer ReadResult(int timeout_ms, bool stop_on_request, std::string* result);
  bool TakeLine(std::string* line);

  std::string answer_;  // bytes from the modem not yet split into lines
  bool skip_lf_ = false;
  std::string tail_;    // last bytes of the online data, for finding "NO CARRIER"
};

}  // namespace vcomm
