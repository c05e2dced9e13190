// The requests of the client-request protocol and their answers: each request code mirrors one
// operation of the core library, and the reply carries the code plus 0x8000. A session is one
// client connection: the ODBC handles it opened are numbers of its own table (a client never
// sees or sends an address of ours), and they are closed with the session, as is its
// device-driver link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/clientreq/hostmsg.h"

namespace vhost {

enum HostRequestCode : uint16_t {
  ODBCOPEN = 6,
  ODBCEXEC = 8,
  ODBCPUMP = 9,
  ODBCWRFILE = 11,
  ODBCRDFILE = 12,
  ODBCAGGREGATE = 13,
  DLLOPEN = 23,
  DLLCLOSE = 24,
  DLLCONTROL = 25,
  DLLCHKMSG = 26,
  ODBCADDTREND = 42,
  XMLJOB = 50,
  ODBCGETCUR = 52,
  GETCURLST = 54,
};

class HostSession {
 public:
  static constexpr size_t kMaxHandles = 64;

  HostSession() = default;
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Answers one request. False when it gets no reply (an unknown code, or a request shorter
  // than its layout); `why` then says so for the log.
  bool Answer(const HostRequest& req, uint16_t* reply_code, std::vector<uint8_t>* reply,
              std::string* why);

  // The core handle behind a client's handle: 0 when the client has no such handle.
  int CoreHandle(uint32_t client_handle) const;

 private:
  uint32_t Keep(int core_handle);

  std::vector<int> handles_;  // entry i is the client's handle i + 1; 0 = closed
  int dll_ = 0;               // the device-driver link of DLLOPEN, 0 when none
};

}  // namespace vhost
