// The rows of TB_Reports that the report selection and the template chooser read and change, in
// the configuration database of the chosen server ("$<server>$VolmoraCNF"): the papers below a
// tree node, the row a generation starts from, and the rename and delete of a paper. Rename and
// delete need the right to edit templates and stored reports, checked at the moment of the
// change.
#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace vgui::reports {

// One item of the paper list.
struct Paper {
  QString name;     // TB_Reports.Name
  QString created;  // TmCreate as local date and time
  QString who;      // the user's name; "" when the user row is gone
  int rep_id = 0;
};

// The papers below `parent`, oldest first. A failing read ends the list where it got to.
std::vector<Paper> ReadPapers(const QString& server, int parent);

// The template's row: "SELECT RUNCMD,MEDIA,Name FROM TB_Reports WHERE TB_Reports.REPID=<rid>".
struct TemplateRow {
  QString run_cmd;
  QString name;
};

// The row a generation starts from; throws vgui::DbError ("Rezult not fetched") when there is none.
TemplateRow ReadTemplateRow(const QString& server, int rid);

// Asks for `right` (after `message`, with the logon when it is missing): true when it is held.
using RightCheck = std::function<bool(int right, const QString& message)>;

struct ChangeResult {
  enum class Status { kDone, kRefused, kFailed };
  Status status = Status::kFailed;
  QString error;  // the database's text when kFailed
};

// The right both changes need, and the text shown before the logon when it is missing.
int PaperEditRight();
QString PaperEditRightMessage();

// Renames paper `rep_id` to `name` (stored as typed).
ChangeResult RenamePaper(const QString& server, int rep_id, const QString& name, const RightCheck& check);
// Deletes paper `rep_id`.
ChangeResult DeletePaper(const QString& server, int rep_id, const RightCheck& check);

}  // namespace vgui::reports
