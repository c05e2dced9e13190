// The socket form's postings to the link's queue.
#include "protocols/iec104/socket_frame_link.h"

using namespace vhost;

namespace iec104 {

void SocketFrameLink::OnIFrame(const uint8_t* apdu, int size) {
  que.Post(KX_CANREAD, reinterpret_cast<uintptr_t>(static_cast<Vconn*>(this)), nullptr, apdu, size);
}

void SocketFrameLink::OnControlFrame(uint16_t) {
  que.Post(KX_STILLREAD, reinterpret_cast<uintptr_t>(static_cast<Vconn*>(this)), nullptr, nullptr, 0);
}

}  // namespace iec104
