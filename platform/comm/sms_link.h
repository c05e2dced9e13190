// SMS links: one short message to one phone number.
//
// GSM (the default): a GSM modem on the serial line in AT text mode. Before the connect event
// the link sends the line's INIT command and AT+CMGF=1; at V_DISCONNECT it sends
// AT+CMGS="<number>", waits for the "> " prompt, sends the text and Ctrl-Z, and the message
// counts as sent only on "+CMGS: <reference>" followed by OK ("SMS.REFERENCE" holds the
// reference). "ERROR", "+CMS ERROR: n" or no answer within the link's wait raise the error event.
// The text goes as plain ASCII: control characters become blanks (line ends stay), other
// characters '?', and it is cut to the 160 characters of one message.
//
// UCP: EMI/UCP submission (operation 51, alphanumeric text) to an SMS centre, over a TCP client
// link, to "SMSC:<host>:<port>", or over the serial line, where an AT modem first dials
// SMSC:<number> (or ATMODEM:<number>) when one is given. The centre's positive answer becomes the
// parameter "SMS.PROVIDERRESP" (a NONSTD event) before the disconnect event; a negative answer,
// a damaged one or none within the link's wait raises the error event.
#pragma once

#include <string>
#include <vector>

#include "platform/comm/message_link.h"

namespace vcomm {

// An EMI/UCP frame (STX ... ETX) of a submission with transaction number `trn`.
std::string UcpSubmitFrame(int trn, const std::string& number, const std::string& text);
// Checks a UCP frame's length and checksum and splits its fields (between STX and ETX, without
// the checksum). False when it is damaged.
bool UcpSplit(const std::string& frame, std::vector<std::string>* fields);

class SmsLink : public MessageLink {
 public:
  using MessageLink::MessageLink;

 protected:
  int OpenPeer() override;
  bool Prepare() override;
  bool Deliver(const std::string& body) override;

 private:
  enum class At { kOk, kConnect, kFailure, kGone };
  // Sends an AT command and reads lines up to its final result (`lines` gets the others).
  At Command(const std::string& command, int timeout_ms, std::string* result,
             std::vector<std::string>* lines = nullptr);
  At ReadFinal(int timeout_ms, std::string* result, std::vector<std::string>* lines);
  bool SendGsm(const std::string& body);
  bool SendUcp(const std::string& body);
  // The number a modem dials before UCP: SMSC:<number> or ATMODEM:<number>; empty when none.
  std::string DialNumber() const;
};

}  // namespace vcomm
