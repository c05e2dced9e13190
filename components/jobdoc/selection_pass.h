// The selection pass of the job document editor without windows. At its start the document's
// selection is taken out and looked up on the server it names (each device by serial number, each
// parameter by memory index), giving the objects the tree marks. The tree then reports the chosen
// objects one by one: each parameter goes into the document, and each object into the job's
// dependency list; what the tree could not show (a device named whole, a parameter the
// configuration lacks) stays in the document as it was. Only a confirmed pass writes: the document into the job document file and the
// job's TB_Depend rows, rewritten as a whole in one transaction in the job's own configuration
// database. A cancelled pass reloads the document from the file and writes nothing.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "components/jobdoc/job_document.h"

namespace vjobdoc {

// The right the pass needs to write the job's dependency rows (asked at the confirmation).
using RightCheck = std::function<bool(int right)>;

class SelectionPass {
 public:
  // `job_source`: the configuration source of the job's row ("VolmoraCNF" or "$srv$VolmoraCNF").
  SelectionPass(JobDocument& doc, int disp_id, QString job_source);

  struct Start {
    QString server;                  // the tree's server ("" the local one), upper-cased
    std::optional<QString> warning;  // "serverto" names no configured server
    std::vector<int> preselected;    // object ids to mark, in document order
    QString error;                   // the pass cannot start (the document is left as it was)
  };
  Start Begin();

  // One chosen object (oid > 0) of `server`.
  void Chosen(int oid, const QString& server);
  // "Do": saves the document into `file` and rewrites the job's dependency rows. Empty on
  // success, else the text of what failed (nothing is written then).
  QString Confirm(const QString& file, const RightCheck& check);
  // "Brk": the document as the file holds it.
  void Cancel(const QString& file);

  const std::vector<int>& chosen() const { return chosen_; }

 private:
  JobDocument& doc_;
  std::shared_ptr<xmlNode> original_;    // the selection before the pass
  std::vector<SelectedDevice> unshown_;  // what of it the tree cannot show
  int disp_id_;
  QString job_source_;
  std::vector<int> chosen_;
};

// The warning of a "serverto" that names no configured server, and the help text.
QString UnknownServerWarning(const QString& server);
QString HelpText();

}  // namespace vjobdoc
