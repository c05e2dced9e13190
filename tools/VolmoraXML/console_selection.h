// The console's choice of a query's devices and parameters in the object tree, without the tree:
// at its start the query's selection is taken out and looked up (each device by serial number,
// each parameter by memory index) on the server the document names, or the current one, giving
// the objects the tree marks (a device named whole: the device with all its parameters); each
// object the operator chooses that is a device parameter goes back into the selection; at the
// end the document names the tree's server and is saved into the job file (confirmed), or read
// again from the file (cancelled). A device named whole whose marks were all kept stays as it
// was; one whose marks changed gives way to the parameters chosen of it (none: it goes). Entries
// the tree could not show (a parameter or device the configuration lacks) stay as they were.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "components/jobdoc/config_lookup.h"
#include "components/jobdoc/job_document.h"

namespace volmoraxml {

class ConsoleSelection {
 public:
  explicit ConsoleSelection(vjobdoc::JobDocument& doc) : doc_(doc) {}

  struct Start {
    QString server;           // the tree's server
    std::vector<int> marked;  // the objects to mark, in document order
    QString error;            // the choice cannot start
  };
  Start Begin(const QString& current_server);

  // An object chosen in the tree: the parameter's name for the status bar when it is a device
  // parameter (it is in the selection then), else nothing.
  std::optional<QString> Chosen(int oid, const QString& server);

  // The end of the choice (oid 0 confirmed, below 0 cancelled): empty, or the text of what
  // failed (the file could not be written or read again).
  QString End(int oid, const QString& server, const QString& job_file);

 private:
  vjobdoc::JobDocument& doc_;
  std::shared_ptr<xmlNode> original_;             // the selection before the choice
  std::vector<vjobdoc::SelectedDevice> unshown_;  // what of it the tree cannot show
  std::vector<vjobdoc::WholeDevice> whole_;       // the devices it names whole, as marked
  std::set<int> chosen_;                          // the objects the tree reported
};

}  // namespace volmoraxml
