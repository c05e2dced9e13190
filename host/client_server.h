// The host's client-request server: the server list CCB (at most 10 users) listening on
// "TCP:<port>/SOCKET:*" (port 5000, or the setting "ClientRequestPort"), and one thread per
// connection (Host): a thread waits for its client, starts the next waiting thread once its
// client is connected, hands each request to its connection and ends it on a peer close, an
// error, 20 minutes without traffic or the host's stop.
//
// The requests themselves are the client-request protocol's: its connection class derives from
// ClientConnection, answers in Answer and is made by the function in MakeClientConnection. Until
// that class is part of the build, connections are accepted and their data is logged and dropped.
#pragma once

#include "host/vconn.h"
#include "platform/core/volmora.h"

extern ccb CCB;

inline constexpr int kClientRequestPort = 5000;
inline constexpr int kClientRequestUsers = 10;

// The setting "ClientRequestPort" (a number or a text), else 5000.
int ClientRequestPort();

// A connection of the client-request server.
class ClientConnection : public Vconn {
 public:
  // Answers one request: the message 0x8001 whose pointer holds it (freed by the caller).
  virtual void Answer(_msgque* request);
};

// Makes the next waiting connection of a list: MakeIncom of the protocol's class.
using ClientConnectionMaker = ClientConnection* (*)(ccb* list);
extern ClientConnectionMaker MakeClientConnection;

// The connection thread on a server list.
void Host(ccb* list);

// Sets the list up (10 users, the link of `port`, status node `node`) and starts its first
// connection thread. 1, or 0 when no thread can be started.
int StartClientServer(int port, MyRegNode node);
