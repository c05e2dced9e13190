// TVolmora: the data component of every windowed program. It opens one of the two data sources
// ("VolmoraCNF" configuration, "Volmora" measured data) through the core, runs SQL, fetches rows
// and reads columns by number or name, moves long columns to and from files, reads and writes
// archive values, and reads and writes core settings. It stands on the programs' database class
// (vapp::volmora, which it owns): the class does the work, the component adds its own checks and
// texts, QString <-> UTF-8, and statements of any length.
//
// Every failure is thrown as DbError: the component's own checks with their texts ("DSN not
// open", ...), the class's failures as the class throws them.
//
// Texts are UTF-8 in and out (QString). One object belongs to the thread that made it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "appbase/error/app_error.h"
#include "components/data/kinds.h"

namespace vgui {

// The exception of a failing call (the database class's): what() is the text of the failure
// (UTF-8), code() the database class's code of it or the code of the component's check.
using DbError = vapp::DbError;

class TVolmora : public QObject {
  Q_OBJECT

 public:
  explicit TVolmora(QObject* owner = nullptr);
  // Closes the connection when one is held.
  ~TVolmora() override;

  // ---- Properties ----
  // The data source of the open connection ("Volmora" after construction); Open stores the name
  // it actually opened.
  QString DataSource = QStringLiteral("Volmora");
  // A remote server's name, empty for the local one; set before Open.
  QString Server;

  // ---- Connection and statements ----
  // Opens a data source: the name as given when it holds a '$' or no server is set, else
  // "$<Server>$<name>". The name already open (exactly) stays open. True.
  bool Open(const QString& name);
  // Closes the connection when one is held. Flags stay as they are.
  void Close();
  // Runs a statement (or the core's "DELETE=<oid> FROM=<mark> TO=<mark>"). True.
  bool Execute(const QString& sql);
  // Runs a statement with its '?' markers bound to `params` in order, so that no value becomes
  // part of the SQL text: integers (and bool) as integers, double and float as doubles,
  // QByteArray as bytes, an invalid or null QVariant as NULL, anything else as its text (UTF-8).
  // True.
  bool ExecuteBound(const QString& sql, const QVariantList& params);
  // The next row: 0 a row was read, 100 no more rows.
  int Fetch();
  // The next free row id of a table's key column (the core's answer, unchecked).
  int GetNewId(const QString& table, const QString& idcolumn);
  // Commit pending writes / write the queued archive values: the core's results.
  int Flush();
  int FlushTrend();

  // ---- Columns of the current result (1-based) ----
  int GetColNumber();
  int GetRowNumber();
  // The core's type code: 3 and 4 integers, 8 double precision, anything else text.
  int GetColType(int col);
  int GetColSize(int col);
  QString GetColName(int col);
  // The number of the first column of that name (case ignored); 0 when none.
  int Name2Num(const QString& name);
  int GetInt(int col);
  double GetDbl(int col);
  // Integers as "%d", doubles as their shortest exact text ("0.5"), others as text; NULL is "".
  QString GetString(int col);
  int GetInt2(const QString& name);
  QString GetString2(const QString& name);

  // ---- Long columns ----
  // The long column that `sql` selects (first row) into a file.
  bool GetFile(const QString& sql, const QString& file);
  // The same with the query's '?' markers bound to `params` in order (as ExecuteBound binds them).
  bool GetFileBound(const QString& sql, const QVariantList& params, const QString& file);
  // A file into the "?" of an UPDATE or INSERT.
  bool PutFile(const QString& sql, const QString& file);

  // ---- Archive (marks: seconds since 1970 UTC) ----
  bool Trend(uint32_t objid, uint32_t from, uint32_t to, uint32_t flags);
  bool Add2Trend(uint32_t objid, uint32_t time, double value, const QString& attr);
  // 1 a value, 0 none.
  int Aggregate(uint32_t objid, uint32_t from, uint32_t to, int function, uint32_t& mark, double& value);
  // The values nearest to `mark` (vapp::volmora::Nearest): 1.
  int Nearest(uint32_t objid, uint32_t mark, uint32_t& markBefore, double& valueBefore, uint32_t& markAfter,
              double& valueAfter, uint32_t flags);
  // The next page of a bulk read of archive rows (vapp::volmora::ReadTrendRows: at most `limit`
  // rows, the cursor moved on): the number of rows, 0 once the cursor is done.
  int ReadTrendRows(vapp::TrendCursor& cursor, size_t limit, std::vector<vapp::TrendRow>& rows);
  int GetCurrent(uint32_t objid, qdata* record, uint32_t& mark, double& value);
  // Archive operation 1 (delete) over [from, to] on the core's own connection.
  int Delete(uint32_t objid, uint32_t from, uint32_t to);
  int Refresh(uint32_t a1, uint32_t a2, uint32_t a3, int a4);

  // ---- Settings and texts ----
  // A core setting ("" when absent).
  QString GetRegistry(const QString& name);
  // Writes a setting: the core's result.
  int SetRegistry(const QString& name, const QString& value);
  QString Attr2Str(int32_t attr);
  // Count a message counter up and down; nothing is shown.
  void MessageView(const QString& text);
  void MessageClose();

  // ---- State ----
  int Handle() const { return db_.Connection(); }
  // The database class under the component, for a vapp::Transaction on its connection.
  vapp::volmora& Database() { return db_; }
  bool Executed() const { return db_.Executed(); }
  bool Fetched() const { return db_.Fetched(); }
  int MessageCount() const { return messages_; }

 private:
  // A failure of the component's own check.
  [[noreturn]] static void Fail(const QString& text, int code = 0);
  // The checks: each throws its text ("DSN not open", "SQL not executed", "Rezult not fetched")
  // with `code` when the object is not in that state.
  void NeedHandle(int code = 0);
  void NeedExecuted(int code = 0);
  void NeedFetched();
  // Describes the current result; throws unless `col` is one of its columns.
  void Describe(int col);

  vapp::volmora db_;  // no limit to the SQL text
  int messages_ = 0;
};

}  // namespace vgui
