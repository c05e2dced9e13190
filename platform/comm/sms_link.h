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
//
// TAP: a page to a paging terminal that speaks the alphanumeric paging protocol TAP (IXO), over
// the same lines as UCP. Before the connect event the link logs on: CR until the terminal asks
// "ID=", ESC "PG1" CR answered by ACK, then the terminal's go-ahead ESC "[p". At V_DISCONNECT it
// sends one block (STX, the pager number, CR, the text, CR, ETX, the 12-bit checksum as three
// characters, CR), sent again on NAK up to three times; ACK makes the terminal's message lines
// (or "ACK") the parameter "SMS.PROVIDERRESP" (a NONSTD event), RS, a forced disconnect (ESC EOT),
// NAK three times or no answer within the link's wait raise the error event. EOT CR ends the
// session. The text goes as printable ASCII in one block (line ends become blanks).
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

// A TAP block of the given fields (see above) and what it ends with: ETX.
std::string TapBlock(const std::vector<std::string>& fields);
// The longest message text that fits one TAP block beside the pager number `id`.
size_t TapTextRoom(const std::string& id);
// The text as `max_chars` printable ASCII characters: control characters become blanks (line
// ends stay when `keep_line_ends`), other characters '?'.
std::string AsciiText(const std::string& body, size_t max_chars, bool keep_line_ends);

class SmsLink : public MessageLink {
 public:
  using MessageLink::MessageLink;

 protected:
  int OpenPeer() override;
  bool Prepare() override;
  bool Deliver(const std::string& body) override;
  void Finish(bool abort) override;

 private:
  enum class At { kOk, kConnect, kFailure, kGone };
  // Sends an AT command and reads lines up to its final result (`lines` gets the others).
  At Command(const std::string& command, int timeout_ms, std::string* result,
             std::vector<std::string>* lines = nullptr);
  At ReadFinal(int timeout_ms, std::string* result, std::vector<std::string>* lines);
  bool SendGsm(const std::string& body);
  bool SendUcp(const std::string& body);
  // The provider's line is up (dialled or connected): what the protocol needs before a message.
  bool ProviderReady();
  // TAP (sms_tap.cpp).
  enum class Tap { kAck, kNak, kAbandon, kHangUp, kGoAhead, kNone, kGone };
  // Reads the terminal's lines up to its next answer; the message lines before it go into `lines`.
  Tap ReadTap(int timeout_ms, std::vector<std::string>* lines);
  bool TapLogon();
  bool SendTap(const std::string& body);
  bool tap_session_ = false;  // logged on and not yet ended
  // The number a modem dials before UCP: SMSC:<number> or ATMODEM:<number>; empty when none.
  std::string DialNumber() const;
};

}  // namespace vcomm
