// The main window's logic without windows: the rights and state table of the commands, the
// caption and status texts, when the sheets are protected, the universal link button's choice
// and the timer's delayed reload and exit.
#include <gtest/gtest.h>

#include <QString>

#include "platform/core/volmora.h"
#include "template_editor/window/editor_state.h"
#include "template_editor/window/link_command.h"
#include "template_editor/window/timer_states.h"

namespace tavrin {
namespace {

// Checks the window's decision functions against tables of literal expectations, with no widget
// created. The editor tests build an EditorState with State(), pass it to ComputeActions,
// WindowCaption, StatusPanels or ShouldProtect and compare the result. The link tests feed formula
// and comment texts or a LinkKind straight to the functions, and the timer test drives a
// TimerStates object tick by tick. The tests share no mutable state, so a new row can be added to
// a table without touching the others.
QString Same(const char* s) { return QString::fromUtf8(s); }

// The names follow from the ids: an id of 0 gives "nouser" or "noreport", the texts the caption
// rows expect. The modified and batch_mode fields are not set here; tests that need them write
// them afterwards.
EditorState State(int user_id, int rights, int rep_id, bool view_mode, bool paper_saved = false) {
  EditorState s;
  s.user_id = user_id;
  s.user_name = user_id > 0 ? QStringLiteral("ivanov") : QStringLiteral("nouser");
  s.user_rights = rights;
  s.rep_id = rep_id;
  s.template_name = rep_id > 0 ? QStringLiteral("Баланс") : QStringLiteral("noreport");
  s.view_mode = view_mode;
  s.paper_saved = paper_saved;
  return s;
}

TEST(EditorActions, RightsAndStateDecideTheCommands) {
  struct Case {
    const char* what;
    EditorState state;
    ActionStates expected;
  };
  const int all = rtUsers | rtTemplates | rtReports;
  // Applies the given setters in turn to a fresh ActionStates through a fold over the comma
  // operator. A flag that no setter touches keeps its default, so each row also states which
  // commands must stay off.
  auto actions = [](auto&&... fields) {
    ActionStates a;
    (fields(a), ...);
    return a;
  };
  auto open = [](ActionStates& a) { a.rep_open = true; };
  auto quit = [](ActionStates& a) { a.quit = true; };
  auto users = [](ActionStates& a) { a.edit_users = true; };
  auto generate = [](ActionStates& a) { a.generate = true; };
  auto edit = [](ActionStates& a) { a.rep_save = a.rep_import = a.links = true; };
  auto document = [](ActionStates& a) { a.rep_export = a.rep_close = a.save_as_html = true; };
  // The same as document but without rep_export: after log-off the open document can still be
  // closed or saved as HTML, but not exported.
  auto closable = [](ActionStates& a) { a.rep_close = a.save_as_html = true; };
  auto viewing = [](ActionStates& a) { a.reload = a.preview = true; };
  auto print = [](ActionStates& a) { a.print_sheet = true; };
  auto paper = [](ActionStates& a) { a.paper_save = true; };
  // Quit is expected exactly in the rows with rep_id 0, so an open template has to be closed
  // first. Opening also needs rep_id 0, plus the template or the report right: rtUsers alone gives
  // only quit and users. View mode takes away generate and edit even from a user with all rights.
  const Case cases[] = {
      {"nobody, nothing open", State(0, 0, 0, false), actions(quit)},
      {"nobody keeps rights of a former user", State(0, all, 0, false), actions(quit)},
      {"all rights, nothing open", State(1, all, 0, false), actions(open, quit, users, generate)},
      {"all rights, template open", State(1, all, 7, false), actions(users, generate, edit, document)},
      {"reports only, nothing open", State(2, rtReports, 0, false), actions(open, quit, generate)},
      {"reports only, template open: generate but neither save, import nor link",
       State(2, rtReports, 7, false), actions(generate, document)},
      {"templates only, template open", State(3, rtTemplates, 7, false), actions(edit, document)},
      {"no template rights may not open", State(4, rtUsers, 0, false), actions(quit, users)},
      {"after a generation: no save, import or links until Reload", State(1, all, 7, true),
       actions(users, document, viewing, print, paper)},
      {"the paper is stored once per generation", State(1, all, 7, true, true),
       actions(users, document, viewing, print)},
      {"a document left open after log-off", State(0, 0, 7, true), actions(closable, viewing, paper)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ActionStates a = ComputeActions(c.state);
    // The flags are compared one by one so that a failure names the command. A flag added to
    // ActionStates goes unchecked until it gets a line here.
    EXPECT_EQ(a.rep_open, c.expected.rep_open);
    EXPECT_EQ(a.rep_save, c.expected.rep_save);
    EXPECT_EQ(a.rep_import, c.expected.rep_import);
    EXPECT_EQ(a.rep_export, c.expected.rep_export);
    EXPECT_EQ(a.rep_close, c.expected.rep_close);
    EXPECT_EQ(a.reload, c.expected.reload);
    EXPECT_EQ(a.quit, c.expected.quit);
    EXPECT_EQ(a.save_as_html, c.expected.save_as_html);
    EXPECT_EQ(a.links, c.expected.links);
    EXPECT_EQ(a.edit_users, c.expected.edit_users);
    EXPECT_EQ(a.preview, c.expected.preview);
    EXPECT_EQ(a.print_sheet, c.expected.print_sheet);
    EXPECT_EQ(a.generate, c.expected.generate);
    EXPECT_EQ(a.paper_save, c.expected.paper_save);
  }
}

TEST(EditorActions, CaptionAndStatusPanels) {
  // Returns the text unchanged, so the rows below can expect the source texts themselves.
  const Translate ml = [](const char* s) { return QString::fromUtf8(s); };
  struct Case {
    EditorState state;
    const char *caption, *modified, *user;
  };
  EditorState changed = State(1, rtTemplates | rtReports, 7, false);
  changed.modified = true;
  // The comparison is exact, spaces included: the report right adds "RUN; " with a trailing space,
  // while "EDIT;" alone and a bare "Enable" end without one. The first word pair of the caption
  // depends on view_mode, not on the rights.
  const Case cases[] = {
      {State(0, 0, 0, false), "Report Editor [noreport] --- nouser", "SAVED", "User is absent"},
      {State(2, rtReports, 7, false), "Report Editor [Баланс] --- ivanov", "SAVED", "ivanov: Enable RUN; "},
      {changed, "Report Editor [Баланс] --- ivanov", "CHANGED", "ivanov: Enable EDIT; RUN; "},
      {State(3, rtTemplates, 7, true), "Report Viewer [Баланс] --- ivanov", "SAVED", "ivanov: Enable EDIT;"},
      {State(5, rtUsers, 0, false), "Report Editor [noreport] --- ivanov", "SAVED", "ivanov: Enable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(WindowCaption(c.state), Same(c.caption));
    const StatusTexts t = StatusPanels(c.state, ml);
    EXPECT_EQ(t.modified, Same(c.modified));
    EXPECT_EQ(t.name, c.state.template_name);
    EXPECT_EQ(t.user, Same(c.user));
  }
  // The panels' texts pass the translation.
  const StatusTexts t = StatusPanels(State(0, 0, 0, false), [](const char* s) { return QStringLiteral("<%1>").arg(s); });
  EXPECT_EQ(t.user, QStringLiteral("<User is absent>"));
}

TEST(EditorActions, TemplateEditorsWorkOnOpenSheetsEverybodyElseOnProtectedOnes) {
  struct Case {
    const char* what;
    EditorState state;
    bool batch, force, protects;
  };
  // Batch mode outranks force: the last row forces protection and still expects none. Outside
  // batch mode, only a template editor who is not in view mode works unprotected, and force takes
  // that away too.
  const Case cases[] = {
      {"template editor", State(1, rtTemplates, 7, false), false, false, false},
      {"template editor, forced (import)", State(1, rtTemplates, 7, false), false, true, true},
      {"template editor in view mode", State(1, rtTemplates, 7, true), false, false, true},
      {"report user", State(2, rtReports, 7, false), false, false, true},
      {"nobody", State(0, 0, 7, false), false, false, true},
      {"batch run", State(0, rtReports, 7, true), true, false, false},
      {"batch run, forced", State(0, rtReports, 7, true), true, true, false},
  };
  // Taken by value because batch_mode is written into the state, while the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    c.state.batch_mode = c.batch;
    EXPECT_EQ(ShouldProtect(c.state, c.force), c.protects);
  }
}

TEST(LinkCommands, TheUniversalButtonChoosesByFormulaThenComment) {
  struct Case {
    const char *formula, *comment;
    LinkKind kind;
  };
  // The first row has both an RTD formula and a DATE comment and expects kRtd, so the formula is
  // looked at first. A formula that is no RTD link, such as 12, leaves the choice to the comment.
  // The keyword must stand at the very start: " DATE=DT1" with a leading blank falls back to
  // kParameter, as do empty texts.
  const Case cases[] = {
      {"=RTD(\"VolmoraRTD\";;\"OID=5\")", "DATE=DT1", LinkKind::kRtd},
      {"=rtd(1)", "", LinkKind::kParameter},
      {"", "DATE=DT1 NAME=\"DT1\" TYPE=2", LinkKind::kTimeMarker},
      {"12", "PROP=SERIAL SN=\"7\"", LinkKind::kDeviceProp},
      {"", "DSN=Volmora SELECT=\"x\"", LinkKind::kQuery},
      {"", "WRITEOID=268435461 NROW=5", LinkKind::kWrite},
      {"", "OID=268435461 FROM=DT1", LinkKind::kParameter},
      {"", "", LinkKind::kParameter},
      {"", " DATE=DT1", LinkKind::kParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.formula) + " | " + c.comment);
    EXPECT_EQ(ChooseLink(c.formula, c.comment), c.kind);
  }
}

TEST(LinkCommands, EditModeTextsAndScans) {
  struct Case {
    LinkKind kind;
    const char* text;
    bool translated, scan_fresh, scan_scanned, rescan, tall;
  };
  // kDeviceProp shares its text with kTimeMarker, and kWrite with kQuery, so the trace alone does
  // not tell these pairs apart. Only the time marker and the device property scan again when a
  // scan has already been made, and only they rescan afterwards; kRtd does not scan at all.
  const Case cases[] = {
      {LinkKind::kParameter, "Can not execute LinkDB in edit mode", true, true, false, false, true},
      {LinkKind::kTimeMarker, "Can not execute LinkDate in edit mode", true, true, true, true, false},
      {LinkKind::kDeviceProp, "Can not execute LinkDate in edit mode", true, true, true, true, false},
      {LinkKind::kQuery, "Can not execute LinkSQL in edit mode", false, true, false, false, true},
      {LinkKind::kWrite, "Can not execute LinkSQL in edit mode", false, true, false, false, true},
      {LinkKind::kRtd, "Can not execute in edit mode", true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(EditModeText(c.kind).text, c.text);
    EXPECT_EQ(EditModeText(c.kind).translated, c.translated);
    EXPECT_EQ(ScanBefore(c.kind, false), c.scan_fresh);
    EXPECT_EQ(ScanBefore(c.kind, true), c.scan_scanned);
    EXPECT_EQ(RescanAfter(c.kind), c.rescan);
    EXPECT_EQ(TallComment(c.kind), c.tall);
  }
}

TEST(EditorTimer, ReloadLoadsOnTheThirdTickAndTheBatchEndsOnTheSixth) {
  struct Case {
    int start;
    TimerStates::Step step;
    int tick;  // the tick that brings the step
  };
  // Reload goes 11, 21, 31 in two ticks and loads on the third. The batch exit goes 2, 12, 22, 32,
  // 42, 52 in five ticks and quits on the sixth.
  for (const Case& c : {Case{TimerStates::kReload, TimerStates::Step::kLoadTemplate, 3},
                        Case{TimerStates::kBatchExit, TimerStates::Step::kQuit, 6}}) {
    TimerStates t;
    t.Set(c.start);
    // Counts the ticks up to and including the one that brings the step. The limit of 20 in the
    // loop turns a start value that never brings a step into a failure instead of a hang.
    int tick = 0;
    TimerStates::Step step = TimerStates::Step::kNothing;
    while (step == TimerStates::Step::kNothing && tick < 20) step = t.Tick(), ++tick;
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(tick, c.tick);
    // The step comes once: the state is back at 0, so a further tick does nothing until Set() is
    // called again.
    EXPECT_EQ(t.State(), 0);
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.Tick(), TimerStates::Step::kNothing);
  }
  TimerStates idle;
  // A negative state is left as it is, neither counted up nor reset to 0.
  idle.Set(-4);
  EXPECT_EQ(idle.Tick(), TimerStates::Step::kNothing);
  EXPECT_EQ(idle.State(), -4);
}

}  // namespace
}  // namespace tavrin
