// The configurator's database path (see record_store.h).
#include "shell/config/record_store.h"

#include <algorithm>

#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "platform/core/volmora.h"
#include "shell/config/page_table.h"

namespace stavlin::config {
namespace {

using vcore::odbc::Param;

// Reads and writes the rows of the record pages with SQL built from the page table's names, while
// keys and field values travel as bound parameters. Each read opens its own connection on the
// current source. Writes run as a callback inside InTransaction, which turns failures into an
// Outcome, and the core's cache is refreshed only after a commit. For an update, UpdateSql and
// Bind walk the same set list and must agree on which entries take a parameter.
QString Q(const char* text) { return QString::fromLatin1(text); }

QString CoreError(int handle) {
  char text[1024] = {0};
  ODBC_GetError(handle, sizeof text, text);
  return QString::fromUtf8(text);
}

// Binds the values of a set list in order (column references are part of the text).
std::vector<Param> Bind(const SetList& columns) {
  // A kColumn entry adds no parameter because UpdateSql writes the column's name in place of a
  // "?". A list with Name as text, DevNum as column DevId and Type as integer gives two
  // parameters, for Name and Type.
  std::vector<Param> params;
  for (const auto& [name, value] : columns) {
    if (value.kind == Value::kInt) params.push_back(Param::Int(value.integer));
    if (value.kind == Value::kText) params.push_back(Param::Text(value.text));
  }
  return params;
}

// Runs `work` in one transaction on the source: committed when it returns true, else rolled back.
template <class Work>
Outcome InTransaction(const QString& source, Work work) {
  Outcome out;
  try {
    vgui::TVolmora db;
    db.Open(source);
    int h = db.Handle();
    // Declared after db, so it is destroyed first: the rollback of an uncommitted transaction
    // still has an open connection.
    vapp::Transaction tx(db.Database());
    QString error;
    if (work(h, error)) {
      tx.Commit();
      return {true, {}};
    }
    // A text set by the callback wins; otherwise the core's error is read here, while the
    // transaction is still open.
    out.error = error.isEmpty() ? CoreError(h) : error;
  } catch (const std::exception& e) {
    // A failed open or commit also ends here, so callers get an Outcome and no standard exception.
    out.error = QString::fromUtf8(e.what());
  }
  return out;
}

bool Run(int h, const std::string& sql, const std::vector<Param>& params) {
  return ODBC_ExecuteBound(h, sql.c_str(), params.data(), static_cast<int>(params.size())) != 0;
}

}  // namespace

RecordStore::RecordStore(QString source) : source_(std::move(source)) {}

std::vector<ListItem> RecordStore::List(int page, bool with_folders) const {
  const PageRow& r = ShTbl(page);
  vgui::TVolmora db;
  db.Open(source_);
  // A row whose IsBranch is NULL counts as a record, not as a folder. Both forms drop rows with
  // key 0 or below.
  QString sql = with_folders ? QStringLiteral("SELECT %1,%2 FROM %3 WHERE %2>0").arg(Q(r.name_column), Q(r.id_column), Q(r.table))
                             : QStringLiteral("SELECT %1,%2 FROM %3 WHERE ((IsBranch=0) OR (IsBranch is NULL)) AND (%2>0)")
                                   .arg(Q(r.name_column), Q(r.id_column), Q(r.table));
  db.Execute(sql);
  std::vector<ListItem> items;
  while (db.Fetch() == 0) items.push_back({db.GetString(1), db.GetInt(2)});
  // Captions that differ only in case compare equal and keep the order in which the database
  // returned them.
  std::stable_sort(items.begin(), items.end(), [](const ListItem& a, const ListItem& b) {
    return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
  });
  return items;
}

std::optional<Row> RecordStore::Fetch(int page, int id) const {
  const PageRow& r = ShTbl(page);
  vgui::TVolmora db;
  db.Open(source_);
  db.ExecuteBound(QStringLiteral("SELECT * FROM %1 WHERE %2=?").arg(Q(r.table), Q(r.id_column)), {id});
  // An error while fetching looks the same to the caller as a missing row; errors from opening the
  // source or running the statement are thrown.
  try {
    if (db.Fetch() != 0) return std::nullopt;
  } catch (const vapp::DbError&) {
    return std::nullopt;
  }
  Row row;
  int n = db.GetColNumber();
  // Columns are numbered from 1, so the loop includes n. Lower-case keys make lookups independent
  // of the case in which the engine reports names.
  for (int c = 1; c <= n; ++c) row.insert(db.GetColName(c).toLower(), db.GetString(c));
  return row;
}

std::vector<std::pair<int, QString>> RecordStore::PickRows(int page) const {
  const PageRow& r = ShTbl(page);
  vgui::TVolmora db;
  db.Open(source_);
  // Key 0 is left out because PickBox supplies its own "-" entry for it.
  db.Execute(QStringLiteral("SELECT %1,%2 FROM %3 WHERE %1>0").arg(Q(r.id_column), Q(r.name_column), Q(r.table)));
  std::vector<std::pair<int, QString>> rows;
  while (db.Fetch() == 0) rows.emplace_back(db.GetInt(1), db.GetString(2));
  return rows;
}

std::vector<DeviceType> RecordStore::DeviceTypes() const {
  vgui::TVolmora db;
  db.Open(source_);
  db.Execute(QStringLiteral("SELECT TextId,Name FROM TB_Strings WHERE Part=2 ORDER BY TextId"));
  std::vector<DeviceType> types;
  while (db.Fetch() == 0) types.push_back({db.GetInt(1), db.GetString(2)});
  return types;
}

std::vector<DeviceType> TypeBoxEntries(const std::vector<DeviceType>& known, int stored) {
  std::vector<DeviceType> entries = known;
  const bool listed = std::any_of(known.begin(), known.end(), [&](const DeviceType& t) { return t.id == stored; });
  if (!listed) {
    // Needs known in ascending order of id. With types 1, 3, 7 and a stored 5 the extra entry goes
    // before 7; with a stored 9 the search reaches the end and the entry is appended.
    auto at = std::find_if(entries.begin(), entries.end(), [&](const DeviceType& t) { return t.id > stored; });
    entries.insert(at, DeviceType{stored, QString::fromUtf8(kUnknownDeviceType)});
  }
  return entries;
}

// The first entry is the lowest number when the list comes from DeviceTypes, which orders by
// TextId.
int DefaultDeviceType(const std::vector<DeviceType>& known) { return known.empty() ? 0 : known.front().id; }

QStringList RecordStore::Drivers() const {
  vgui::TVolmora db;
  db.Open(source_);
  db.Execute(QStringLiteral("SELECT TextId,Name FROM TB_Strings WHERE Part=7 ORDER BY TextId"));
  QStringList drivers;
  while (db.Fetch() == 0) drivers << db.GetString(2);
  return drivers;
}

std::vector<std::pair<int, QString>> RecordStore::DevicesOf(int conn_id) const {
  vgui::TVolmora db;
  db.Open(source_);
  db.ExecuteBound(QStringLiteral("SELECT DevId,Name FROM TB_Devices WHERE ConnId=?"), {conn_id});
  std::vector<std::pair<int, QString>> rows;
  while (db.Fetch() == 0) rows.emplace_back(db.GetInt(1), db.GetString(2));
  return rows;
}

int RecordStore::NewId(int page) const {
  const PageRow& r = ShTbl(page);
  vgui::TVolmora db;
  db.Open(source_);
  return db.GetNewId(Q(r.table), Q(r.id_column));
}

bool RecordStore::ReadLongData(int page, int id, const char* column, const QString& file) const {
  const PageRow& r = ShTbl(page);
  vgui::TVolmora db;
  try {
    db.Open(source_);
    db.GetFileBound(QStringLiteral("SELECT %1 FROM %2 WHERE (%3=?)").arg(Q(column), Q(r.table), Q(r.id_column)), {id},
                    file);
  } catch (const vapp::DbError&) {
    // False also covers a source that could not be opened, so it does not prove that the column is
    // empty.
    return false;
  }
  return true;
}

// Writes the key alone, for units "INSERT INTO TB_Dim(DimId) VALUES(?)"; Save fills the other
// columns by an update in the same transaction.
std::string InsertSql(int page) {
  const PageRow& r = ShTbl(page);
  return std::string("INSERT INTO ") + r.table + "(" + r.id_column + ") VALUES(?)";
}

// For units with a Name text this gives "UPDATE TB_Dim SET Name = ? WHERE DimId = ?". The list
// must hold at least one column, or the SET clause stays empty.
std::string UpdateSql(int page, const SetList& columns) {
  const PageRow& r = ShTbl(page);
  std::string sql = std::string("UPDATE ") + r.table + " SET ";
  bool first = true;
  for (const auto& [name, value] : columns) {
    if (!first) sql += ", ";
    first = false;
    // Names and column references go into the text as they are, so they must come from code and
    // not from user input.
    sql += name + " = " + (value.kind == Value::kColumn ? value.text : std::string("?"));
  }
  return sql + " WHERE " + r.id_column + " = ?";
}

Outcome RecordStore::Save(int page, int id, bool insert, const SetList& columns, const std::vector<LongData>& long_data) {
  const PageRow& r = ShTbl(page);
  Outcome out = InTransaction(source_, [&](int h, QString&) {
    // The key row has to exist before the updates below can match it by key.
    if (insert && !Run(h, InsertSql(page), {Param::Int(id)})) return false;
    std::vector<Param> params = Bind(columns);
    // The key goes last because its marker stands in the WHERE clause, after those of the columns.
    params.push_back(Param::Int(id));
    if (!Run(h, UpdateSql(page, columns), params)) return false;
    for (const LongData& d : long_data) {
      std::string sql = std::string("UPDATE ") + r.table + " SET " + d.column + "=? WHERE (" + r.id_column + "=?)";
      // The view does not own the bytes; d.bytes has to stay unchanged until the statement has
      // run.
      std::string_view bytes(d.bytes.constData(), static_cast<size_t>(d.bytes.size()));
      if (!Run(h, sql, {Param::Binary(bytes), Param::Int(id)})) return false;
    }
    return true;
  });
  // Refreshed only after the commit, so a rolled-back save does not touch the cache.
  if (out.ok) RefreshCash(static_cast<int>(PageObjectKind(page) + static_cast<uint32_t>(id)));
  return out;
}

std::optional<QString> RecordStore::Referenced(int page, int id) const {
  vgui::TVolmora db;
  db.Open(source_);
  // One hit is enough to refuse, so the remaining references are not queried.
  for (const Reference& ref : ReferencesTo(page)) {
    db.ExecuteBound(QStringLiteral("SELECT %1,%2 FROM %3 WHERE %4=?")
                        .arg(Q(ref.name_column), Q(ref.id_column), Q(ref.table), Q(ref.column)),
                    {id});
    if (db.Fetch() == 0) {
      return QStringLiteral("Удаление невозможно, т.к. существует ссылка\n\r\"%1\" (%2=%3)\n\rиз таблицы %4")
          .arg(db.GetString(1), Q(ref.id_column))
          .arg(db.GetInt(2))
          .arg(Q(ref.table));
    }
  }
  return std::nullopt;
}

Outcome RecordStore::Delete(int page, int id) {
  try {
    if (auto message = Referenced(page, id)) return {false, *message};
  } catch (const std::exception& e) {
    // When the check itself fails the delete is refused, since it is unknown whether another row
    // still names the record.
    return {false, QString::fromUtf8(e.what())};
  }
  const PageRow& r = ShTbl(page);
  Outcome out = InTransaction(source_, [&](int h, QString&) {
    if (!Run(h, std::string("DELETE FROM ") + r.table + " WHERE " + r.id_column + "=?", {Param::Int(id)})) return false;
    // A job's dependency rows go with it.
    if (page == kJobs &&
        !Run(h, "DELETE FROM TB_Depend WHERE ObjId=?", {Param::Int(static_cast<int64_t>(vgui::okJob) + id)})) {
      // TB_Depend names the job by its object number, okJob plus the key. Failing here also brings
      // back the job row deleted just before.
      return false;
    }
    return true;
  });
  if (out.ok) RefreshCash(static_cast<int>(PageObjectKind(page) + static_cast<uint32_t>(id)));
  return out;
}

}  // namespace stavlin::config
