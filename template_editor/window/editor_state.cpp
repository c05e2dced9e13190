// The rights and state table of the main window's commands, its caption and status texts.
#include "template_editor/window/editor_state.h"

#include "platform/core/volmora.h"

namespace tavrin {

// Derives what the main window allows and shows from a plain EditorState. The rights tests mask
// user_rights, ComputeActions combines them with the user, the document and the mode, and the
// texts and ShouldProtect read the same fields. Nothing is kept between calls, so a caller refills
// the state before asking again.
bool EditorState::CanEditTemplates() const { return (user_rights & rtTemplates) != 0; }
bool EditorState::CanRunReports() const { return (user_rights & rtReports) != 0; }
bool EditorState::CanEditUsers() const { return (user_rights & rtUsers) != 0; }

ActionStates ComputeActions(const EditorState& s) {
  const bool user = s.user_id > 0;
  const bool open = s.rep_id > 0;
  ActionStates a;
  // Import needs an open template too, since it is tied to the same condition as saving.
  a.rep_save = a.rep_import = !s.view_mode && open && user && s.CanEditTemplates();
  a.rep_export = open && user;
  a.rep_close = open;
  a.reload = a.preview = s.view_mode;
  a.print_sheet = s.view_mode && user;
  a.paper_save = s.view_mode && !s.paper_saved;
  // Exit is offered only once the document is closed.
  a.quit = !open;
  a.generate = !s.view_mode && user && s.CanRunReports();
  a.links = !s.view_mode && user && open && s.CanEditTemplates();
  a.rep_open = user && (s.CanEditTemplates() || s.CanRunReports()) && !open;
  a.edit_users = user && s.CanEditUsers();
  a.save_as_html = open;  // nothing to save without a document
  return a;
}

QString WindowCaption(const EditorState& s) {
  return QStringLiteral("%1 [%2] --- %3")
      .arg(s.view_mode ? QStringLiteral("Report Viewer") : QStringLiteral("Report Editor"), s.template_name,
           s.user_name);
}

StatusTexts StatusPanels(const EditorState& s, const Translate& ml) {
  StatusTexts t;
  t.modified = s.modified ? ml("CHANGED") : ml("SAVED");
  t.name = s.template_name;
  if (s.user_id < 1) {
    t.user = ml("User is absent");
  } else {
    t.user = s.user_name + ml(": Enable");
    if (s.CanEditTemplates()) t.user += ml(" EDIT;");
    if (s.CanRunReports()) t.user += ml(" RUN; ");
  }
  return t;
}

bool ShouldProtect(const EditorState& s, bool force) {
  if (s.batch_mode) return false;
  if (force) return true;
  // Only a template editor outside view mode gets open sheets; in view mode the same user's sheets
  // are protected.
  return !(!s.view_mode && s.user_id > 0 && s.CanEditTemplates());
}

}  // namespace tavrin
