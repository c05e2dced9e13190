// Fax links: "SFF/FAX,localid='<id>',resolution=<fine|normal>/<modem line>" hands one page of
// text to the system's fax spool instead of driving a fax modem itself. The link is up at once;
// the page written to it goes out at V_DISCONNECT:
//  - into the spool folder as "fax_<nnnnn>_<number>.txt" (nnnnn: the first free sequence
//    number), written completely before it appears under that name, for a fax spooler that
//    watches the folder;
//  - or, when a fax command is configured, to that program: the page file is written as above
//    and the program is started without a shell, with %n, %f, %d and %i in its words replaced by
//    the number, the page file, the modem line's device and the local id (for example
//    "sendfax -n -d %n %f"); exit status 0 counts as sent and the file is removed, any other
//    status or a program that cannot be started raises the error event.
// The parameter "REMOTEID" (a NONSTD event before the disconnect event) names where the page
// went: "spool:<file>" or "<program>:<number>".
//
// Settings (key store, key "SOFTWARE\Volmora\Fax"): "Spool" the spool folder (default
// "<DataPath>/Spool"), "Command" the fax command (default none).
#pragma once

#include <string>

#include "platform/comm/message_link.h"

namespace vcomm {

class FaxLink : public MessageLink {
 public:
  using MessageLink::MessageLink;

 protected:
  int OpenPeer() override;
  bool Prepare() override { return true; }
  bool Deliver(const std::string& body) override;

 private:
  // Writes the page into the spool folder: its path, or "" (error raised).
  std::string SpoolPage(const std::string& body);
  std::string Number() const;

  std::string spool_, command_;
};

}  // namespace vcomm
