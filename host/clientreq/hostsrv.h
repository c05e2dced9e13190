// The client-request server: remote programs use the core library's databases, device drivers,
// current values and XML jobs over TCP (port 5000 by default). One object of class `host` per
// connection, each served by a thread of its own; the thread that accepts a client starts the
// next waiting thread, so one acceptor always waits while users remain free. While the list is
// full, one thread of it waits and tries again every 2 s; a connection that ends starts the next
// acceptor at once.
//
// The protocol has no logon of its own, so the server listens only where the settings say and
// serves only the peers they allow (key store, key SOFTWARE\Volmora):
//   "ClientRequest.Listen"  the address to listen on ("*" for every address; default 127.0.0.1)
//   "ClientRequest.Allow"   peer addresses served, separated by blanks (default 127.0.0.1;
//                           "*" serves every peer)
// A refused peer is logged and its connection closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/clientreq/hostmsg.h"
#include "host/clientreq/hostreq.h"
#include "host/links/vconn.h"
#include "host/tasks/service_table.h"

namespace vhost {

class host : public Vconn {
 public:
  static constexpr int kIdleMs = 1200000;       // an idle client is disconnected after 20 min
  static constexpr int kForceCloseMs = 10000;   // a disconnect not done after 10 s is forced

  host();
  ~host() override;

  // Reads what waits, posts KX_STILLREAD once per read and every complete request as
  // KX_CANREAD (a tracked block: the 8-byte header, then the payload).
  void OnCANREAD() override;
  // Sends a frame: 1, or 0 when the link's write fails.
  int TransmMsg(uint16_t code, size_t length, const void* payload);

  host* identity = this;
  FrameParser parser;
  HostSession session;
  uint8_t send_counter = 0;
  uint8_t request_sequence = 0;

 private:
  std::vector<uint8_t> receive_;  // the bytes of one read, grown to the largest read
};

// The settings of the server (see the head comment), read once per list.
struct HostAccess {
  std::string listen = "127.0.0.1";
  std::vector<std::string> allow = {"127.0.0.1"};
  static HostAccess FromSettings();
  bool Allows(const char* peer) const;
};

// The thread of one connection of the list (see the head comment).
void Host(ccb* list);

// The host's client-request list: the listening link on `port` with at most `max_users`
// connections, its "THREADS"/"TotalConn" values under the node "VOLMORAHOST", and the first
// acceptor thread. Returns the list (it lives as long as the process).
ccb* StartClientRequestServer(int port, int max_users);

// The service row "Host": the same server on a port of its own (PORT, USR in its start string).
void HostTask(sriserv* row);
int InitHostTask(const char* params);

}  // namespace vhost
