// The host's UPPD service: one data collector at a time connects on the service's port (7011
// by default), authenticates with the user name and password of the settings, and hands over
// standard data, which becomes a data document imported into the archive (XML job action 3) for
// the device "UPPD_<obj_id>". Unauthenticated peers get nothing in.
//
// Settings (key store, key "SOFTWARE\Volmora"): UPPD.User (default empty) and UPPD.Password
// (default "tumbo"): the one pair a collector must log on with; UPPD.LogonTimeLimit (seconds,
// default 5): a peer that has not logged on this long after its connect gives the place up;
// UPPD.Listen: the address the service listens on ("*" or absent: every address). Status value
// Port under the service's node: the port, made from the start string's PORT= when absent.
#pragma once

#include <cstdint>
#include <string>

#include "common/memory/mem.h"
#include "host/tasks/service_table.h"
#include "protocols/uppd/uppd.h"

namespace vuppd {

inline constexpr int kDefaultUppdPort = 7011;
inline constexpr char kUserSetting[] = "UPPD.User";
inline constexpr char kPasswordSetting[] = "UPPD.Password";
inline constexpr char kDefaultPassword[] = "tumbo";
inline constexpr char kLogonLimitSetting[] = "UPPD.LogonTimeLimit";
inline constexpr char kListenSetting[] = "UPPD.Listen";

// Period code of the system and period name of a fract code (name: at least 16 bytes; empty
// with period 0 for an unknown code).
int Fract2Period(uint32_t fract, char* name);
// Attribute word of a quality byte.
int32_t Qualit2Attr(uint8_t quality);
// Parameter index: zone in bits 0-4, fract in 5-8, channel in 9-28, the kind in 29-30.
uint32_t MakeMemInd(uint32_t kind, uint32_t channel, uint32_t fract, uint32_t zone);

// Appends the data document of one standard-data message (after its type field) to `out`, with
// the partitions before one that is not supported or does not fit. Returns the number of values in it, or -1
// when the head does not fit (nothing is written).
int64_t StdDataDocument(const unsigned char* data, uint32_t length, vcommon::mem* out);

// The server's connection: traces to the task's console, knows the configured user only, and
// imports standard data.
class tuppd : public uppd {
 public:
  tuppd(vhost::_task* task, std::string user, std::string password)
      : task_(task), cfg_user_(std::move(user)), cfg_password_(std::move(password)) {}

  void print(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  int CheckUser(const char* user, char* password) override;
  int ParserStdData(const unsigned char* data, uint32_t length) override;

  // The result of the last import (VolmoraXML2), 0 before any.
  int LastImport() const { return last_import_; }
  int Imports() const { return imports_; }

 private:
  vhost::_task* task_;
  std::string cfg_user_, cfg_password_;
  int last_import_ = 0;
  int imports_ = 0;
};

// The service (row UPPD): `row` is its started row.
void UppdTask(vhost::sriserv* row);
// Reads the start string's keys (PORT=): 1.
int InitUppdTask(const char* param);

}  // namespace vuppd
