// The data component over the programs' database class (see tvolmora.h): the component's checks
// and texts before each call, QString <-> UTF-8, and its error rule over the class's results.
#include "components/data/tvolmora.h"

#include <charconv>
#include <limits>
#include <type_traits>

#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"

namespace vgui {
namespace {

using vcore::odbc::Param;

const QString kNotOpen = QStringLiteral("DSN not open");
const QString kNotExecuted = QStringLiteral("SQL not executed");
const QString kNotFetched = QStringLiteral("Rezult not fetched");

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

bool IsIntegerType(int type) { return type == 3 || type == 4; }

// The shortest text that reads back as the same double.
QString DoubleText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

// The bound form of a value; texts and bytes are kept in `store`, which the caller reserved for
// every value so that nothing in it moves.
Param Bound(const QVariant& v, std::vector<std::string>& store) {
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
    default:
      store.push_back(Utf8(v.toString()));
      return Param::Text(store.back());
  }
}

}  // namespace

TVolmora::TVolmora(QObject* owner, Revision revision) : QObject(owner), revision_(revision) {
  db_.SetThrow(false);
  db_.SetSqlLimit(std::numeric_limits<size_t>::max());
}

TVolmora::~TVolmora() { Close(); }

template <class T>
T TVolmora::Raise(const QString& text, T failure, int code) {
  error_ = text;
  if (ExceptionEnabled) throw DbError(code, error_.toStdString());
  return failure;
}

template <class T>
T TVolmora::Fail(const QString& text, T failure) {
  int code = 0;
  if constexpr (std::is_arithmetic_v<T>) code = static_cast<int>(failure);
  return Raise(text, failure, code);
}

template <class T>
T TVolmora::Failed(T failure) {
  return Raise(QString::fromUtf8(db_.ErrorText()), failure, db_.ErrorCode());
}

bool TVolmora::NeedHandle() { return db_.Connection() != 0 || Fail(kNotOpen, false); }
bool TVolmora::NeedExecuted() { return db_.Executed() || Fail(kNotExecuted, false); }
bool TVolmora::NeedFetched() { return db_.Fetched() || Fail(kNotFetched, false); }

bool TVolmora::Described(int col) {
  db_.ColNumbers();
  return db_.Described() && db_.HasColumn(col);
}

bool TVolmora::Ran(int result) {
  if (result != 1) return Failed(false);
  error_.clear();
  return true;
}

// ---- Connection and statements ----

bool TVolmora::Open(const QString& name) {
  error_.clear();
  bool prefix = !Server.isEmpty() && (revision_ == Revision::kEarlier || !name.contains(QLatin1Char('$')));
  DataSource = prefix ? QStringLiteral("$") + Server + QStringLiteral("$") + name : name;
  db_.SetServer(prefix ? Utf8(Server).c_str() : nullptr);
  return db_.Open(Utf8(name).c_str()) == 1 || Failed(false);
}

void TVolmora::Close() { db_.Close(); }

bool TVolmora::Execute(const QString& sql) {
  if (!NeedHandle()) return false;
  return Ran(db_.Execute(Utf8(sql).c_str()));
}

bool TVolmora::ExecuteBound(const QString& sql, const QVariantList& params) {
  if (!NeedHandle()) return false;
  std::vector<std::string> store;
  store.reserve(static_cast<size_t>(params.size()));
  std::vector<Param> bound;
  for (const QVariant& v : params) bound.push_back(Bound(v, store));
  return Ran(db_.ExecuteBound(Utf8(sql).c_str(), bound.data(), static_cast<int>(bound.size())));
}

int TVolmora::Fetch() {
  if (db_.Connection() == 0) return Fail(kNotOpen, -1);
  if (!db_.Executed()) return Fail(kNotExecuted, -1);
  int r = db_.Fetch();
  return r == 0 || r == 100 ? r : Failed(r);
}

int TVolmora::GetNewId(const QString& table, const QString& idcolumn) {
  if (!NeedHandle()) return 0;
  return db_.GetNewId(Utf8(table).c_str(), Utf8(idcolumn).c_str());
}

int TVolmora::Flush() { return db_.Flush(); }
int TVolmora::FlushTrend() { return db_.FlushTrend(); }

// ---- Columns ----

int TVolmora::GetColNumber() {
  if (!NeedHandle()) return 0;
  if (!db_.Executed()) return Fail(kNotExecuted, -1);
  int n = db_.ColNumbers();
  return db_.Described() ? n : Failed(0);
}

int TVolmora::GetRowNumber() {
  if (!NeedHandle()) return 0;
  if (!db_.Executed()) return Fail(kNotExecuted, -1);
  db_.ColNumbers();
  return db_.Described() ? db_.RowCount() : Failed(0);
}

int TVolmora::GetColType(int col) {
  if (!NeedHandle()) return 0;
  if (!db_.Executed()) return Fail(kNotExecuted, -1);
  return Described(col) ? db_.ColumnType(col) : Failed(0);
}

int TVolmora::GetColSize(int col) {
  if (!NeedHandle()) return 0;
  if (!db_.Executed()) return Fail(kNotExecuted, -1);
  return Described(col) ? db_.ColumnFigure(col) : Failed(0);
}

QString TVolmora::GetColName(int col) {
  if (!NeedHandle() || !NeedExecuted()) return {};
  return Described(col) ? QString::fromUtf8(db_.ColumnName(col)) : Failed(QString());
}

int TVolmora::Name2Num(const QString& name) {
  int i = GetColNumber() > 0 ? db_.FindColumn(Utf8(name).c_str()) : 0;
  return i > 0 ? i : Fail(QStringLiteral("Unknown column name \"%1\"").arg(name.toUpper()), 0);
}

int TVolmora::GetInt(int col) {
  if (!NeedHandle() || !NeedFetched()) return 0;
  int32_t v = 0;
  return db_.ReadCell(col, &v, 4) ? v : Failed(0);
}

double TVolmora::GetDbl(int col) {
  if (!NeedHandle() || !NeedFetched()) return 0.0;
  if (IsIntegerType(GetColType(col))) return GetInt(col);
  double v = 0.0;
  return db_.ReadCell(col, &v, 8) ? v : Failed(0.0);
}

QString TVolmora::GetString(int col) {
  if (!NeedHandle() || !NeedFetched()) return {};
  int type = GetColType(col);
  if (IsIntegerType(type)) return QString::number(GetInt(col));
  if (type == 8) return DoubleText(GetDbl(col));
  std::string text;
  if (db_.GetText(col, &text) != 1) return Failed(QString());
  return QString::fromUtf8(text.c_str());
}

int TVolmora::GetInt2(const QString& name) { return GetInt(Name2Num(name)); }
QString TVolmora::GetString2(const QString& name) { return GetString(Name2Num(name)); }

// ---- Long columns ----

bool TVolmora::GetFile(const QString& sql, const QString& file) {
  if (!NeedHandle()) return false;
  return db_.GetFile(Utf8(sql).c_str(), Utf8(file).c_str()) == 1 || Failed(false);
}

bool TVolmora::PutFile(const QString& sql, const QString& file) {
  if (!NeedHandle()) return false;
  return db_.PutFile(Utf8(sql).c_str(), Utf8(file).c_str()) == 1 || Failed(false);
}

// ---- Archive ----

bool TVolmora::Trend(uint32_t objid, uint32_t from, uint32_t to, uint32_t flags) {
  if (!NeedHandle()) return false;
  return Ran(db_.Trend(objid, from, to, flags));
}

bool TVolmora::Add2Trend(uint32_t objid, uint32_t time, double value, const QString& attr) {
  if (!NeedHandle()) return false;
  return Ran(db_.Add2Trend(objid, time, value, Utf8(attr).c_str()));
}

int TVolmora::Aggregate(uint32_t objid, uint32_t from, uint32_t to, int function, uint32_t& mark, double& value) {
  int r = db_.Aggregate(objid, from, to, function, &mark, &value);
  return r < 0 ? 0 : r;
}

int TVolmora::Nearest(uint32_t objid, uint32_t mark, uint32_t& markBefore, double& valueBefore, uint32_t& markAfter,
                      double& valueAfter, uint32_t flags) {
  return db_.Nearest(objid, mark, &markBefore, &valueBefore, &markAfter, &valueAfter, flags);
}

int TVolmora::ReadTrendRows(vapp::TrendCursor& cursor, size_t limit, std::vector<vapp::TrendRow>& rows) {
  if (db_.Connection() == 0) return Fail(kNotOpen, -1);
  int n = db_.ReadTrendRows(cursor, limit, &rows);
  return n >= 0 ? n : Failed(-1);
}

int TVolmora::GetCurrent(uint32_t objid, qdata* record, uint32_t& mark, double& value) {
  return db_.GetCurrent(objid, record, &mark, &value);
}

int TVolmora::Delete(uint32_t objid, uint32_t from, uint32_t to) { return db_.ProcDB(objid, from, to, 1); }

int TVolmora::Refresh(uint32_t a1, uint32_t a2, uint32_t a3, int a4) { return ODBC_Refresh(a1, a2, a3, a4); }

// ---- Settings and texts ----

QString TVolmora::GetRegistry(const QString& name) {
  auto value = CoreSetting(name);
  if (value) return *value;
  error_ = QStringLiteral("Error while RgGet()");
  if (revision_ == Revision::kEarlier && ExceptionEnabled) throw DbError(error_.toStdString());
  return {};
}

int TVolmora::SetRegistry(const QString& name, const QString& value) {
  if (revision_ == Revision::kEarlier) return 0;
  std::string text = Utf8(value);
  return RgGet(Utf8(name).c_str(), text.data(), -1);
}

QString TVolmora::Attr2Str(int32_t attr) {
  char text[512] = {0};
  db_.GetFlags(attr, text);
  return QString::fromUtf8(text);
}

void TVolmora::MessageView(const QString&) { ++messages_; }
void TVolmora::MessageClose() { --messages_; }

}  // namespace vgui
