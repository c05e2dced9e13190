// Local servers: classes served by a program of their own. The program registers its class
// factory, which makes it reachable through a Unix-domain socket under the installation's run
// folder ("<home>/run/com/<CLSID>.sock", the folder and socket open to the installation's user
// and group only). Activation of a class registered with "CLSID\{...}\LocalServer32" (the
// program's path and its switches) connects to that socket, starting the program when no one
// serves the class yet, so a second client shares the running server.
//
// Calls cross the socket marshalled: a client's proxies of the server's objects call
// GetIDsOfNames and Invoke across it (variants by value and by reference, arrays), and answer
// RPC_E_DISCONNECTED once the server has gone. An object a client hands over in an argument (a
// callback) reaches the server as a proxy whose calls are posted: they return S_OK at once, carry
// their arguments by value, and the client runs them one after another on a thread of its own.
// The calling user's name comes from the socket's peer credentials (CallerName). Messages are
// bounded (kMaxMessage); a peer that sends more, or malformed data, is cut off. When a client's
// connection ends, also in the middle of a call, the server releases every object the client
// held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/unknown.h"

namespace vauto {

inline constexpr size_t kMaxMessage = 4u << 20;
// How long an activation waits for a started server to serve its class.
inline constexpr int kActivationSeconds = 30;

// The socket of a class in the installation's run folder.
std::string ClassSocketPath(const CLSID& clsid);

// ---- In the server program ---------------------------------------------------------------------

// Serves `factory` for `clsid` (it is held until revoked; `context` and `flags` are not read):
// S_OK and a cookie for CoRevokeClassObject; CO_E_OBJISREG when another process serves the class
// already; E_ACCESSDENIED when the socket cannot be made.
HRESULT CoRegisterClassObject(const CLSID& clsid, IClassFactory* factory, uint32_t context, uint32_t flags,
                              uint32_t* cookie);
// Stops serving (clients connected keep their objects): S_OK, or E_INVALIDARG for an unknown cookie.
HRESULT CoRevokeClassObject(uint32_t cookie);
// The process's references as a server: when the count falls to 0 its classes take no new
// activations (a new client then starts a new server). The new count.
uint32_t CoAddRefServerProcess();
uint32_t CoReleaseServerProcess();
// The user whose call runs on this thread (a client's call into this server), or "" outside one.
std::string CallerName();

// ---- In the client ------------------------------------------------------------------------------

// The class factory of a local server's class (iid IUnknown or IClassFactory): connects to the
// class's socket, starting the registered program first when nobody serves it.
// REGDB_E_CLASSNOTREG without a LocalServer32 row; CO_E_SERVER_EXEC_FAILURE when the program
// cannot be started or does not serve the class within kActivationSeconds.
HRESULT LocalServerClassObject(const CLSID& clsid, const IID& iid, void** out);

}  // namespace vauto
