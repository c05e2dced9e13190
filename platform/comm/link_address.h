// Parsing of link strings (grammar in comm.h) into what a link kind needs to open. The parser
// bounds every item and refuses what it does not know, with a text that names the item.
#pragma once

#include <string>
#include <string_view>

namespace vcomm {

inline constexpr size_t kLinkMax = 511;
inline constexpr size_t kPhoneMax = 40;
inline constexpr size_t kInitMax = 60;

struct LinkAddress {
  enum Kind { kTcp, kSerial, kModem, kMoxsim, kSmtp, kSms, kFax };
  Kind kind = kTcp;
  // TCP
  int port = 0;
  std::string host;     // client: host to connect to
  bool listen = false;  // "SOCKET:*..."
  std::string listen_address;  // listener: address after '*', empty = any
  int control_port = 0;  // MOXSIM:<port>: the Moxa control channel's listening port
  // serial line (also under a modem)
  int com = 0;          // COM:<n>, 0 when DEV: names the device
  std::string device;   // DEV:<path>
  int speed = 9600;
  std::string frame = "8N1";
  // modem
  std::string phone;
  std::string init = "ATE0V1Q0";
  // TCP connect or modem dial wait
  int wait_seconds = 60;
  // message kinds (SMTP:, SMS:, SFF/FAX): the line above carries them
  std::string recipient;       // mail address, or the phone number of an SMS
  std::string sender;          // SMTP from=
  std::string subject;         // SMTP subject=
  bool autoheader = false;     // SMTP.AUTOHEADER=ON
  bool starttls = false;       // SMTP.STARTTLS=ON
  bool verify = true;          // SMTP.VERIFY=OFF: take the server's certificate unchecked
  std::string user;            // SMTP.USER, SMTP.PASSWORD: AUTH PLAIN or LOGIN after STARTTLS
  std::string password;
  std::string protocol = "GSM";  // SMS: GSM (AT text mode) or UCP
  std::string smsc;            // SMSC:<number to dial, or host:port of a UCP provider>
  std::string local_id;        // FAX localid=
  std::string resolution;      // FAX resolution=
};

// Fills `address` from `link`; returns 1, or kVErrLink / kVErrUnsupported with `error` set.
int ParseLink(std::string_view link, LinkAddress* address, std::string* error);

// Device path of serial line COM<n>: the key store's "COM<n>" value under
// "SOFTWARE\Volmora\Ports", else /dev/ttyS<n-1>.
std::string ComDevice(int n);

}  // namespace vcomm
