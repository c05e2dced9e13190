// The data component over the programs' database class (see tvolmora.h): the component's checks
// and texts before each call and QString <-> UTF-8; failures are thrown as DbError.
#include "components/data/tvolmora.h"

#include <charconv>
#include <limits>

#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"

namespace vgui {
namespace {

using vcore::odbc::Param;

// Puts a Qt face on the database object db_: calls turn QString into UTF-8, pass the work on and
// turn the results back. The usual order is Open, a statement, Fetch, then the column readers;
// NeedHandle, NeedExecuted and NeedFetched throw DbError when a step they guard was left out. The
// state behind those checks lives in db_, not in the component. Statements with bound values go
// through BoundValues, which owns the texts while the call runs.
const QString kNotOpen = QStringLiteral("DSN not open");
const QString kNotExecuted = QStringLiteral("SQL not executed");
const QString kNotFetched = QStringLiteral("Rezult not fetched");

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

bool IsIntegerType(int type) { return type == 3 || type == 4; }

// The shortest text that reads back as the same double.
QString DoubleText(double d) {
  // Without a format argument to_chars picks the shortest text that round-trips and ignores the
  // locale, so 0.5 gives "0.5". That text has at most 24 characters for a double, well inside the
  // buffer. No terminator is written, hence the length taken from r.ptr.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

// The bound form of a value; texts and bytes are kept in `store`, which the caller reserved for
// every value so that nothing in it moves.
Param Bound(const QVariant& v, std::vector<std::string>& store) {
  // This tests the variant, not its content: in Qt 6 a variant that holds a null QString is not
  // null itself, so it goes on to the default case and is bound as empty text, not as NULL.
  if (!v.isValid() || v.isNull()) return Param::Null();
  switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return Param::Int(v.toLongLong());
    case QMetaType::Float:
    case QMetaType::Double:
      return Param::Double(v.toDouble());
    case QMetaType::QByteArray:
      store.push_back(v.toByteArray().toStdString());
      return Param::Binary(store.back());
    // Dates and times land here too and are bound as the ISO text that QVariant makes of them.
    default:
      store.push_back(Utf8(v.toString()));
      return Param::Text(store.back());
  }
}

// The bound forms of a statement's values, with the texts and bytes they view.
struct BoundValues {
  explicit BoundValues(const QVariantList& values) {
    // Bound adds at most one string per value, so one slot each is enough. If the vector grew
    // instead, its strings would move and the params made earlier would view freed memory.
    store.reserve(static_cast<size_t>(values.size()));
    for (const QVariant& v : values) params.push_back(Bound(v, store));
  }
  BoundValues(const BoundValues&) = delete;  // the params view the store
  BoundValues& operator=(const BoundValues&) = delete;
  int count() const { return static_cast<int>(params.size()); }
  std::vector<std::string> store;
  std::vector<Param> params;
};

}  // namespace

TVolmora::TVolmora(QObject* owner) : QObject(owner) { db_.SetSqlLimit(std::numeric_limits<size_t>::max()); }

TVolmora::~TVolmora() { Close(); }

void TVolmora::Fail(const QString& text, int code) { throw DbError(code, text.toStdString()); }

void TVolmora::NeedHandle(int code) {
  // A connection number of 0 means that nothing is open.
  if (db_.Connection() == 0) Fail(kNotOpen, code);
}

void TVolmora::NeedExecuted(int code) {
  if (!db_.Executed()) Fail(kNotExecuted, code);
}

void TVolmora::NeedFetched() {
  if (!db_.Fetched()) Fail(kNotFetched);
}

void TVolmora::Describe(int col) {
  // Both results are dropped on purpose: the first call has the result described, and the second
  // is there for the exception it throws on a column outside it.
  db_.ColNumbers();
  db_.HasColumn(col);
}

// ---- Connection and statements ----

bool TVolmora::Open(const QString& name) {
  // With Server "srv1" the name "Volmora" is recorded as "$srv1$Volmora", while db_ gets the
  // server and the bare name separately. A name that already holds a '$' is passed as it stands
  // and Server is ignored.
  bool prefix = !Server.isEmpty() && !name.contains(QLatin1Char('$'));
  DataSource = prefix ? QStringLiteral("$") + Server + QStringLiteral("$") + name : name;
  // Set on each Open, with null when no prefix applies, so that the server follows the current
  // Server value; it has to come before db_.Open.
  db_.SetServer(prefix ? Utf8(Server).c_str() : nullptr);
  db_.Open(Utf8(name).c_str());
  return true;
}

void TVolmora::Close() { db_.Close(); }

bool TVolmora::Execute(const QString& sql) {
  NeedHandle();
  db_.Execute(Utf8(sql).c_str());
  return true;
}

bool TVolmora::ExecuteBound(const QString& sql, const QVariantList& params) {
  NeedHandle();
  // A named local keeps the viewed texts alive until the call below has returned.
  BoundValues bound(params);
  db_.ExecuteBound(Utf8(sql).c_str(), bound.params.data(), bound.count());
  return true;
}

int TVolmora::Fetch() {
  NeedHandle(-1);
  // The checks carry code -1 here, where Execute and GetNewId leave it at 0; a caller that reads
  // code() sees the difference.
  NeedExecuted(-1);
  return db_.Fetch();
}

int TVolmora::GetNewId(const QString& table, const QString& idcolumn) {
  NeedHandle();
  return db_.GetNewId(Utf8(table).c_str(), Utf8(idcolumn).c_str());
}

int TVolmora::Flush() { return db_.Flush(); }
int TVolmora::FlushTrend() { return db_.FlushTrend(); }

// ---- Columns ----

int TVolmora::GetColNumber() {
  NeedHandle();
  NeedExecuted(-1);
  return db_.ColNumbers();
}

int TVolmora::GetRowNumber() {
  NeedHandle();
  NeedExecuted(-1);
  // Called for its effect only: the result is described before its rows are counted.
  db_.ColNumbers();
  return db_.RowCount();
}

int TVolmora::GetColType(int col) {
  NeedHandle();
  NeedExecuted(-1);
  Describe(col);
  return db_.ColumnType(col);
}

int TVolmora::GetColSize(int col) {
  NeedHandle();
  NeedExecuted(-1);
  Describe(col);
  return db_.ColumnFigure(col);
}

QString TVolmora::GetColName(int col) {
  NeedHandle();
  NeedExecuted();
  Describe(col);
  return QString::fromUtf8(db_.ColumnName(col));
}

int TVolmora::Name2Num(const QString& name) {
  // A statement without result columns skips the search and fails below like an unknown name.
  int i = GetColNumber() > 0 ? db_.FindColumn(Utf8(name).c_str()) : 0;
  // Throwing here keeps GetInt2 and GetString2 from going on with column 0, as columns count from
  // 1.
  if (i == 0) Fail(QStringLiteral("Unknown column name \"%1\"").arg(name.toUpper()));
  return i;
}

int TVolmora::GetInt(int col) {
  NeedHandle();
  NeedFetched();
  // The 4 passed below is the size of this variable, so the two must change together. The preset 0
  // is what the caller gets if ReadCell leaves it untouched.
  int32_t v = 0;
  db_.ReadCell(col, &v, 4);
  return v;
}

double TVolmora::GetDbl(int col) {
  NeedHandle();
  NeedFetched();
  // Integer cells are read as four bytes by GetInt and then widened, because the read below fills
  // the eight bytes of a double. Every int32_t fits a double exactly.
  if (IsIntegerType(GetColType(col))) return GetInt(col);
  double v = 0.0;
  db_.ReadCell(col, &v, 8);
  return v;
}

QString TVolmora::GetString(int col) {
  NeedHandle();
  NeedFetched();
  // The type picks the reader, and GetColType also rejects a column outside the result before
  // anything is read. Types 3 and 4 go through GetInt, 8 through GetDbl and DoubleText, and the
  // rest is fetched as text.
  int type = GetColType(col);
  if (IsIntegerType(type)) return QString::number(GetInt(col));
  if (type == 8) return DoubleText(GetDbl(col));
  std::string text;
  db_.GetText(col, &text);
  // Passing c_str() ends the text at its first zero byte, whatever the length of the string.
  return QString::fromUtf8(text.c_str());
}

int TVolmora::GetInt2(const QString& name) { return GetInt(Name2Num(name)); }
QString TVolmora::GetString2(const QString& name) { return GetString(Name2Num(name)); }

// ---- Long columns ----

bool TVolmora::GetFile(const QString& sql, const QString& file) {
  NeedHandle();
  db_.GetFile(Utf8(sql).c_str(), Utf8(file).c_str());
  return true;
}

bool TVolmora::GetFileBound(const QString& sql, const QVariantList& params, const QString& file) {
  NeedHandle();
  BoundValues bound(params);
  db_.GetFileBound(Utf8(sql).c_str(), Utf8(file).c_str(), bound.params.data(), bound.count());
  return true;
}

bool TVolmora::PutFile(const QString& sql, const QString& file) {
  NeedHandle();
  db_.PutFile(Utf8(sql).c_str(), Utf8(file).c_str());
  return true;
}

// ---- Archive ----

bool TVolmora::Trend(uint32_t objid, uint32_t from, uint32_t to, uint32_t flags) {
  NeedHandle();
  db_.Trend(objid, from, to, flags);
  return true;
}

bool TVolmora::Add2Trend(uint32_t objid, uint32_t time, double value, const QString& attr) {
  NeedHandle();
  db_.Add2Trend(objid, time, value, Utf8(attr).c_str());
  return true;
}

int TVolmora::Aggregate(uint32_t objid, uint32_t from, uint32_t to, int function, uint32_t& mark, double& value) {
  // No component check runs before this call; the state of the connection is left to db_, unlike
  // in Trend.
  return db_.Aggregate(objid, from, to, function, &mark, &value);
}

int TVolmora::Nearest(uint32_t objid, uint32_t mark, uint32_t& markBefore, double& valueBefore, uint32_t& markAfter,
                      double& valueAfter, uint32_t flags) {
  return db_.Nearest(objid, mark, &markBefore, &valueBefore, &markAfter, &valueAfter, flags);
}

int TVolmora::ReadTrendRows(vapp::TrendCursor& cursor, size_t limit, std::vector<vapp::TrendRow>& rows) {
  NeedHandle(-1);
  return db_.ReadTrendRows(cursor, limit, &rows);
}

int TVolmora::GetCurrent(uint32_t objid, qdata* record, uint32_t& mark, double& value) {
  return db_.GetCurrent(objid, record, &mark, &value);
}

int TVolmora::Delete(uint32_t objid, uint32_t from, uint32_t to) { return db_.ProcDB(objid, from, to, 1); }

// Goes straight to the core's function, so neither db_ nor its connection takes part.
int TVolmora::Refresh(uint32_t a1, uint32_t a2, uint32_t a3, int a4) { return ODBC_Refresh(a1, a2, a3, a4); }

// ---- Settings and texts ----

QString TVolmora::GetRegistry(const QString& name) { return CoreSetting(name).value_or(QString()); }

int TVolmora::SetRegistry(const QString& name, const QString& value) {
  std::string text = Utf8(value);
  // A size of -1 makes RgGet write, where CoreSetting passes a buffer size to read. It takes a
  // mutable pointer, hence the local copy of the value.
  return RgGet(Utf8(name).c_str(), text.data(), -1);
}

QString TVolmora::Attr2Str(int32_t attr) {
  // Zero-filled, so the text reads as empty if GetFlags writes nothing.
  char text[512] = {0};
  db_.GetFlags(attr, text);
  return QString::fromUtf8(text);
}

void TVolmora::MessageView(const QString&) { ++messages_; }
void TVolmora::MessageClose() { --messages_; }

}  // namespace vgui
