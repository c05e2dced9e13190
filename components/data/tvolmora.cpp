// The data component over the core's ODBC, archive and settings calls (see tvolmora.h).
#include "components/data/tvolmora.h"

#include <charconv>
#include <cstring>

#include "components/data/unit_routines.h"

namespace vgui {
namespace {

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

}  // namespace

TVolmora::TVolmora(QObject* owner, Revision revision) : QObject(owner), revision_(revision) {}

TVolmora::~TVolmora() { Close(); }

template <class T>
T TVolmora::Fail(const QString& text, T failure) {
  error_ = text;
  if (ExceptionEnabled) throw DbError(error_.toStdString());
  return failure;
}

QString TVolmora::CoreError() const {
  char text[512] = {0};
  ODBC_GetError(handle_, sizeof text, text);
  return QString::fromUtf8(text);
}

bool TVolmora::NeedHandle() { return handle_ != 0 || Fail(kNotOpen, false); }
bool TVolmora::NeedExecuted() { return executed_ || Fail(kNotExecuted, false); }
bool TVolmora::NeedFetched() { return fetched_ || Fail(kNotFetched, false); }

// The end of Execute, Trend and Add2Trend.
bool TVolmora::Ran(bool ok) {
  executed_ = ok;
  if (!ok) return Fail(CoreError(), false);
  error_.clear();
  return true;
}

short TVolmora::Data(int column, void* buffer) { return ODBC_GetData(handle_, column, &cell_, buffer); }

// ---- Connection and statements ----

bool TVolmora::Open(const QString& name) {
  executed_ = fetched_ = false;
  error_.clear();
  bool prefix = !Server.isEmpty() && (revision_ == Revision::kEarlier || !name.contains(QLatin1Char('$')));
  QString target = prefix ? QStringLiteral("$") + Server + QStringLiteral("$") + name : name;
  if (handle_ != 0) {
    if (target == DataSource) return true;
    ODBC_Close(handle_);
    handle_ = 0;
  }
  DataSource = target;
  int code = 0;
  handle_ = ODBC_Open(Utf8(DataSource).c_str(), &code);
  if (handle_ != 0) return true;
  char text[512] = {0};
  ODBC_GetError(code, sizeof text, text);
  return Fail(QString::fromUtf8(text), false);
}

void TVolmora::Close() {
  if (handle_ != 0) ODBC_Close(handle_);
  handle_ = 0;
}

bool TVolmora::Execute(const QString& sql) {
  fetched_ = false;
  if (!NeedHandle()) return false;
  return Ran(ODBC_Execute(handle_, Utf8(sql).c_str()) != 0);
}

bool TVolmora::Execute2(const QString& format, const QVariantList& args) {
  QString sql;
  int next = 0;
  for (int i = 0; i < format.size(); ++i) {
    QChar c = format[i];
    if (c != QLatin1Char('%')) {
      sql += c;
      continue;
    }
    QChar d = i + 1 < format.size() ? format[i + 1] : QChar();
    ++i;
    if (d == QLatin1Char('%')) {
      sql += d;
      continue;
    }
    if (next >= args.size()) return Fail(QStringLiteral("Execute2: too few arguments for \"%1\"").arg(format), false);
    const QVariant& a = args[next++];
    if (d == QLatin1Char('d')) {
      sql += QString::number(a.toLongLong());
    } else if (d == QLatin1Char('u')) {
      sql += QString::number(static_cast<uint32_t>(a.toLongLong()));
    } else if (d == QLatin1Char('g')) {
      sql += DoubleText(a.toDouble());
    } else if (d == QLatin1Char('s')) {
      sql += a.toString();
    } else {
      return Fail(QStringLiteral("Execute2: unknown directive in \"%1\"").arg(format), false);
    }
  }
  return Execute(sql);
}

int TVolmora::Fetch() {
  fetched_ = false;
  if (!NeedHandle() || !NeedExecuted()) return -1;
  short r = ODBC_Fetch(handle_);
  if (r == 0) fetched_ = true;
  if (r != 0 && r != 100) return Fail(CoreError(), static_cast<int>(r));
  return r;
}

int TVolmora::GetNewId(const QString& table, const QString& idcolumn) {
  if (!NeedHandle()) return 0;
  return ODBC_NewId(handle_, Utf8(table).c_str(), Utf8(idcolumn).c_str());
}

int TVolmora::Flush() { return ODBC_Flush(handle_); }
int TVolmora::FlushTrend() { return ODBC_FlushTrend(handle_); }

// ---- Columns ----

int TVolmora::GetColNumber() {
  if (!NeedHandle()) return 0;
  if (!NeedExecuted()) return -1;
  int32_t n = 0;
  cell_ = 4;
  if (Data(0, &n) < 0) return Fail(CoreError(), 0);
  return n;
}

int TVolmora::GetRowNumber() {
  if (!NeedHandle()) return 0;
  if (!NeedExecuted()) return -1;
  int32_t n = 0;
  cell_ = 4;
  if (Data(-100, &n) < 0) return Fail(CoreError(), 0);
  return n;
}

int TVolmora::GetColType(int col) {
  if (!NeedHandle()) return 0;
  if (!NeedExecuted()) return -1;
  char name[128] = {0};
  cell_ = 128;
  if (Data(-col, name) < 0) return Fail(CoreError(), 0);
  return cell_;
}

int TVolmora::GetColSize(int col) {
  if (!NeedHandle()) return 0;
  if (!NeedExecuted()) return -1;
  char name[128] = {0};
  cell_ = 128;
  short size = Data(-col, name);
  if (size < 0) return Fail(CoreError(), 0);
  return size;
}

QString TVolmora::GetColName(int col) {
  if (!NeedHandle() || !NeedExecuted()) return {};
  char name[128] = {0};
  cell_ = 128;
  if (Data(-col, name) < 0) return Fail(CoreError(), QString());
  return QString::fromUtf8(name);
}

int TVolmora::Name2Num(const QString& name) {
  QString wanted = name.toUpper();
  int n = GetColNumber();
  for (int i = 1; i <= n; ++i) {
    if (GetColName(i).toUpper() == wanted) return i;
  }
  return Fail(QStringLiteral("Unknown column name \"%1\"").arg(wanted), 0);
}

int TVolmora::GetInt(int col) {
  if (!NeedHandle() || !NeedFetched()) return 0;
  int32_t v = 0;
  cell_ = 4;
  if (Data(col, &v) != 0) return Fail(CoreError(), 0);
  return v;
}

double TVolmora::GetDbl(int col) {
  if (!NeedHandle() || !NeedFetched()) return 0.0;
  if (IsIntegerType(GetColType(col))) return GetInt(col);
  double v = 0.0;
  cell_ = 8;
  if (Data(col, &v) != 0) return Fail(CoreError(), 0.0);
  return v;
}

QString TVolmora::GetString(int col) {
  if (!NeedHandle() || !NeedFetched()) return {};
  int type = GetColType(col);
  if (IsIntegerType(type)) return QString::number(GetInt(col));
  if (type == 8) return DoubleText(GetDbl(col));
  if (Data(col, nullptr) != 0) return Fail(CoreError(), QString());
  int length = cell_;
  if (length <= 0) return {};
  if (value_.size() < static_cast<size_t>(length) + 1) value_.resize(static_cast<size_t>(length) + 1);
  value_[static_cast<size_t>(length)] = '\0';
  if (Data(col, value_.data()) != 0) return Fail(CoreError(), QString());
  if (cell_ == 0) return {};
  return QString::fromUtf8(value_.c_str());
}

int TVolmora::GetInt2(const QString& name) { return GetInt(Name2Num(name)); }
QString TVolmora::GetString2(const QString& name) { return GetString(Name2Num(name)); }

// ---- Long columns ----

bool TVolmora::GetFile(const QString& sql, const QString& file) {
  if (!NeedHandle()) return false;
  std::string path = Utf8(file);
  if (ODBC_GetLongData(handle_, Utf8(sql).c_str(), path.c_str()) < 0) return Fail(CoreError(), false);
  return true;
}

bool TVolmora::PutFile(const QString& sql, const QString& file) {
  if (!NeedHandle()) return false;
  std::string path = Utf8(file);
  if (static_cast<short>(ODBC_PutLongData(handle_, Utf8(sql).c_str(), path.c_str())) != 0) {
    return Fail(CoreError(), false);
  }
  return true;
}

// ---- Archive ----

bool TVolmora::Trend(uint32_t objid, uint32_t from, uint32_t to, uint32_t flags) {
  fetched_ = false;
  if (!NeedHandle()) return false;
  return Ran(ODBC_TrendPrepare(handle_, objid, from, to, flags) != 0);
}

bool TVolmora::Add2Trend(uint32_t objid, uint32_t time, double value, const QString& attr) {
  if (!NeedHandle()) return false;
  return Ran(ODBC_Add2Trend(handle_, objid, time, value, Utf8(attr).c_str()) != 0);
}

int TVolmora::Aggregate(uint32_t objid, uint32_t from, uint32_t to, int function, uint32_t& mark, double& value) {
  int r = ODBC_Aggregate(handle_, objid, from, to, function, &mark, &value);
  return r < 0 ? 0 : r;
}

int TVolmora::Nearest(uint32_t objid, uint32_t mark, uint32_t& markBefore, double& valueBefore, uint32_t& markAfter,
                      double& valueAfter, uint32_t flags) {
  return ODBC_Nearest(handle_, objid, mark, &markBefore, &valueBefore, &markAfter, &valueAfter, flags);
}

int TVolmora::GetCurrent(uint32_t objid, qdata* record, uint32_t& mark, double& value) {
  return ODBC_GetCurrent(handle_, objid, record, &mark, &value);
}

int TVolmora::Delete(uint32_t objid, uint32_t from, uint32_t to) { return ODBC_Func(objid, from, to, 1); }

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
  Attr2Flags(attr, text);
  return QString::fromUtf8(text);
}

void TVolmora::MessageView(const QString&) { ++messages_; }
void TVolmora::MessageClose() { --messages_; }

}  // namespace vgui
