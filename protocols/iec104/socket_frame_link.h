// The frame layer on a socket link (`Vconn`): the form that the controlling stations use. The
// parser asks the data socket how many bytes are pending (FIONREAD) and reads them with the
// link's Vread into the connection's reassembly buffer; frames are written with the link's
// Vwrite, the S-frame answer to every I-frame included, and every send is stamped for the
// test-frame timer. A controlling station derives from it, runs OnCANREAD through the parser
// (ParseInput) and hands OnIFrame's frames to its own thread; the parser posts 0x8006
// (KX_STILLREAD) after every accepted S- or U-frame.
#pragma once

#include <cstdint>

#include "host/links/vconn.h"
#include "protocols/iec104/frame_link.h"

namespace iec104 {

class SocketFrameLink : public vhost::Vconn, public FrameLink {
 public:
  SocketFrameLink() : FrameLink(Side::kControlling) {}

  void OnCANREAD() override { ParseInput(); }
  void OnCANWRITE() override { can_write = 1; }

 protected:
  int RawPending() override { return RcPending(DataSocket()); }
  int RawRead(void* buffer, int size) override { return vhost::Vconn::Vread(buffer, size); }
  int RawWrite(const void* data, int length) override { return vhost::Vconn::Vwrite(data, length); }
  // Posts the frame (0x8001, the APDU) to the link's queue.
  void OnIFrame(const uint8_t* apdu, int size) override;
  void OnControlFrame(uint16_t control) override;
};

}  // namespace iec104
