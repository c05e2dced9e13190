// The rows of TB_Reports (see report_rows.h).
#include "components/reports/report_rows.h"

#include "components/data/tvolmora.h"
#include "components/reports/date_prompt.h"
#include "platform/core/volmora.h"

namespace vgui::reports {
namespace {

const QString kConfig = QStringLiteral("VolmoraCNF");

// Runs `body` on the server's configuration database; the database's error text when it fails.
ChangeResult Change(const QString& server, const std::function<void(TVolmora&)>& body) {
  // The status starts as kFailed and becomes kDone only after `body` has returned. An exception
  // from opening or from the statement therefore leaves it failed, with the text in `error`.
  ChangeResult r;
  try {
    TVolmora db;
    db.Open(QStringLiteral("$") + server + QStringLiteral("$") + kConfig);
    body(db);
    r.status = ChangeResult::Status::kDone;
  } catch (const std::exception& e) {
    r.error = QString::fromUtf8(e.what());
  }
  return r;
}

}  // namespace

std::vector<Paper> ReadPapers(const QString& server, int parent) {
  std::vector<Paper> papers;
  try {
    TVolmora db;
    db.Open(QStringLiteral("$") + server + QStringLiteral("$") + kConfig);
    // A paper whose user row is gone is listed too (with no name), so it can still be opened
    // and deleted.
    db.ExecuteBound(QStringLiteral("SELECT TB_Reports.Name,TB_Reports.TmCreate,TB_User.Name,TB_Reports.RepId FROM "
                                   "TB_Reports LEFT JOIN TB_User ON TB_Reports.UserId=TB_User.UserId WHERE "
                                   "TB_Reports.Parent=? ORDER BY TB_Reports.TmCreate"),
                    {parent});
    // Fetch returns 0 as long as it delivers a row. The columns below are numbered from 1 in the
    // order of the SELECT.
    while (db.Fetch() == 0) {
      Paper p;
      p.name = db.GetString(1);
      // Read through 64 bits because an unsigned second count may exceed a signed 32-bit integer:
      // 3000000000 fits uint32_t but not int. Text that is no number gives 0.
      auto created = static_cast<uint32_t>(db.GetString(2).toLongLong());
      // A zero time leaves `created` empty instead of showing the date that second 0 stands for.
      if (created != 0) {
        vcommon::SYSTEMTIME t{};
        Second2SystemTime(created, &t);
        p.created = MomentText(t);
      }
      p.who = db.GetString(3);
      p.rep_id = db.GetInt(4);
      papers.push_back(std::move(p));
    }
  } catch (const std::exception&) {
    // the list stays as far as it got
  }
  return papers;
}

TemplateRow ReadTemplateRow(const QString& server, int rid) {
  // Nothing is caught here, unlike in ReadPapers: a database error reaches the caller, who has no
  // template to start from.
  TVolmora db;
  db.Open(QStringLiteral("$") + server + QStringLiteral("$") + kConfig);
  db.ExecuteBound(QStringLiteral("SELECT RUNCMD,MEDIA,Name FROM TB_Reports WHERE TB_Reports.REPID=?"), {rid});
  db.Fetch();
  TemplateRow row;
  row.run_cmd = db.GetString(1);
  // Name is column 3 because MEDIA, selected but not read, takes column 2; dropping it from the
  // SELECT would shift this index.
  row.name = db.GetString(3);
  return row;
}

int PaperEditRight() { return rtTemplates; }

QString PaperEditRightMessage() { return QStringLiteral("Нет прав на изменение шаблонов и отчётов"); }

ChangeResult RenamePaper(const QString& server, int rep_id, const QString& name, const RightCheck& check) {
  // The right is asked for before the database is opened, so a refusal changes nothing and carries
  // no error text.
  if (!check(PaperEditRight(), PaperEditRightMessage())) return {ChangeResult::Status::kRefused, {}};
  return Change(server, [&](TVolmora& db) {
    // The name is bound as a parameter, so quotes in it reach the table as typed.
    db.ExecuteBound(QStringLiteral("UPDATE TB_Reports SET Name=? WHERE RepId=?"), {name, rep_id});
  });
}

ChangeResult DeletePaper(const QString& server, int rep_id, const RightCheck& check) {
  if (!check(PaperEditRight(), PaperEditRightMessage())) return {ChangeResult::Status::kRefused, {}};
  return Change(server, [&](TVolmora& db) {
    // The number of rows deleted is not looked at: kDone means that the statement raised no
    // exception.
    db.ExecuteBound(QStringLiteral("DELETE FROM TB_Reports WHERE RepId=?"), {rep_id});
  });
}

}  // namespace vgui::reports
