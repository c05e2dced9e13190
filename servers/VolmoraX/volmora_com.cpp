// The members of VolmoraCOM over its database object.
#include "servers/VolmoraX/volmora_com.h"

#include "appbase/configuration/config_objects.h"
#include "common/time/oledate.h"
#include "common/time/timemod.h"
#include "platform/core/volmora.h"

namespace vx {

using vauto::HRESULT;
using vauto::S_FALSE;
using vauto::S_OK;

namespace {

// What a call of the database object gives, or `failure` when it fails (the failure's text stays
// in the object's ErrorText): the members give results, never exceptions.
template <class T, class Call>
T Or(T failure, Call call) {
  // Only DbError becomes `failure`; other exceptions pass through. The type of `failure` fixes T,
  // and the call's result is converted to it.
  try {
    return call();
  } catch (const vapp::DbError&) {
    return failure;
  }
}

}  // namespace

VolmoraCOM::VolmoraCOM(vauto::IUnknown* outer) : Aggregatable(outer) { Counts().ObjectMade(); }

VolmoraCOM::~VolmoraCOM() {
  // Both database objects are closed before the count drops, so the last object has let go of its
  // own connections when the core's are closed.
  db_.Close();
  config_.Close();
  Counts().ObjectGone();
  // Without objects the library holds no connection of the core open.
  if (Counts().Objects() == 0) vcore::CloseOwnConnections();
}

// IUnknown yields the inner unknown, which an aggregating outer object needs to control this one;
// the other interfaces yield the outward pointer. On an unknown id the output is set to null.
HRESULT VolmoraCOM::NonDelegatingQueryInterface(const vauto::IID& iid, void** out) {
  if (out == nullptr) return vauto::E_POINTER;
  if (iid == vauto::IID_IUnknown) {
    *out = InnerUnknown();
  } else if (iid == vauto::IID_IDispatch || iid == IID_IVolmoraCOM) {
    *out = static_cast<IVolmoraCOM*>(this);
  } else {
    *out = nullptr;
    return vauto::E_NOINTERFACE;
  }
  // The reference is taken through the pointer handed out, so it is counted on the same unknown
  // that the caller will later release.
  static_cast<vauto::IUnknown*>(*out)->AddRef();
  return S_OK;
}

HRESULT VolmoraCOM::GetTypeInfoCount(uint32_t* count) {
  if (count == nullptr) return vauto::E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT VolmoraCOM::GetIDsOfNames(const std::string& name, vauto::DISPID* id) {
  return VolmoraxTypeLibrary().InfoOfGuid(IID_IVolmoraCOM)->GetIDsOfNames(name, id);
}

HRESULT VolmoraCOM::Invoke(vauto::DISPID id, vauto::CallKind kind, const std::vector<vauto::Variant>& args,
                           vauto::Variant* result, vauto::ExcepInfo* info) {
  return VolmoraxTypeLibrary().InfoOfGuid(IID_IVolmoraCOM)->Invoke(static_cast<IVolmoraCOM*>(this), id, kind, args,
                                                                     result, info);
}

// A failure found by this object hides the database object's text. Members that can fail therefore
// clear write_error_ first, or an old text would cover a newer one.
std::string VolmoraCOM::ErrorText() const { return write_error_.empty() ? db_.ErrorText() : write_error_; }

bool VolmoraCOM::IsParameter(uint32_t oid) {
  if (parameters_.count(oid) != 0) return true;
  // The configuration is kept open between checks and reopened only when it is closed or the
  // server name differs from the one it was opened for.
  if (config_.Connection() == 0 || config_server_ != db_.Server()) {
    config_.Close();
    parameters_.clear();
    config_server_ = db_.Server();
    config_.SetServer(config_server_.c_str());
    // An exception and any result other than 1 both count as not opened.
    if (!Or(false, [&] { return config_.Open("VolmoraCNF") == 1; })) {
      write_error_ = std::string("Add2Trend(): the configuration cannot be read: ") + config_.ErrorText();
      return false;
    }
  }
  std::optional<vapp::config::Object> object;
  // Caught here and not through Or, because a failed read must stay distinct from an empty result,
  // which means that the id does not exist.
  try {
    object = vapp::config::ReadObject(config_, oid);
  } catch (const vapp::DbError& e) {
    write_error_ = std::string("Add2Trend(): the configuration cannot be read: ") + e.what();
    return false;
  }
  // A folder (type 0) has no values.
  if (!object || object->type == 0) {
    write_error_ = "Add2Trend(): ObjId " + std::to_string(oid) + " is no parameter";
    return false;
  }
  // Only confirmed ids are remembered. A refused id is read again at the next call, so a parameter
  // created in the meantime is found.
  parameters_.insert(oid);
  return true;
}

HRESULT VolmoraCOM::Open(const std::string& dsn, int32_t* result) {
  write_error_.clear();
  // The count belonged to the previous result; left in place, it would be reported by NRow for the
  // new one.
  trend_rows_ = -1;
  *result = Or(0, [&] { return db_.Open(dsn.c_str()); });
  return S_OK;
}

HRESULT VolmoraCOM::Close(int32_t* result) {
  write_error_.clear();
  trend_rows_ = -1;
  // The configuration connection is closed along with the data source; IsParameter opens it again
  // when it has to read an id.
  config_.Close();
  *result = db_.Close();
  return S_OK;
}

HRESULT VolmoraCOM::Execute(const std::string& sql, int32_t* result) {
  write_error_.clear();
  trend_rows_ = -1;
  // The caller's statement as it stands: a '%' in it is an ordinary character.
  *result = Or(0, [&] { return db_.Execute(sql.c_str()); });
  // A result of 0, which is also what a DbError gives, is signalled by S_FALSE as well.
  return *result == 0 ? S_FALSE : S_OK;
}

HRESULT VolmoraCOM::Fetch(int32_t* result) {
  write_error_.clear();
  // Or would turn each failure into one fixed value, while here the error's own code must reach
  // the script.
  try {
    *result = db_.Fetch();
  } catch (const vapp::DbError& e) {
    *result = e.code();  // -1 closed or nothing executed, else the core's code
  }
  return S_OK;
}

// The text is copied into a string inside the guarded call; a failure gives an empty string.
HRESULT VolmoraCOM::GetString(int32_t ncol, std::string* result) {
  write_error_.clear();
  *result = Or(std::string(), [&] { return std::string(db_.GetString(ncol)); });
  return S_OK;
}

// Gives -1 when nothing is executed, else the count kept by Trend if there is one, else the
// database object's row count. After a Trend counted as 120 rows it gives 120.
HRESULT VolmoraCOM::get_NRow(int32_t* value) {
  *value = !db_.Executed() ? -1 : trend_rows_ >= 0 ? trend_rows_ : db_.RowCount();
  return S_OK;
}

// -1 means that nothing is executed, 0 that asking for the columns failed.
HRESULT VolmoraCOM::get_ncol(int32_t* value) {
  *value = db_.Executed() ? Or(0, [&] { return db_.ColNumbers(); }) : -1;
  return S_OK;
}

HRESULT VolmoraCOM::get_ColName(int32_t ncol, std::string* value) {
  int32_t count = 0;
  get_ncol(&count);
  // Columns count from 1: with three columns, 1 to 3 are accepted. A count of 0 or -1 refuses
  // every number, and `value` is then left untouched.
  if (ncol < 1 || ncol > count) return S_FALSE;
  *value = db_.ColumnName(ncol);
  return S_OK;
}

HRESULT VolmoraCOM::Seconds(int32_t year, int32_t mon, int32_t day, int32_t hour, int32_t min, int32_t sec,
                            int32_t* result) {
  *result = static_cast<int32_t>(vcommon::MakeSec(year, mon, day, hour, min, sec));
  return S_OK;
}

// A failed read gives 0, the same as a stored 0, so the result alone does not tell them apart.
HRESULT VolmoraCOM::GetInt(int32_t ncol, int32_t* result) {
  write_error_.clear();
  *result = Or(0, [&] { return db_.GetInt(ncol); });
  return S_OK;
}

HRESULT VolmoraCOM::GetDouble(int32_t ncol, double* result) {
  write_error_.clear();
  *result = Or(0.0, [&] { return db_.GetDouble(ncol); });
  return S_OK;
}

HRESULT VolmoraCOM::Nearest(int32_t oid, int32_t tm, int32_t lim, int32_t* t1, double* v1, int32_t* t2, double* v2,
                            int32_t* t3, double* v3, int32_t* result) {
  write_error_.clear();
  // t1 is read as well as written, so the caller must set it; t2 and t3 are outputs only. The
  // marks pass through unsigned locals and are copied back even after a failure, when t2 and t3
  // are 0 unless the call had set them.
  uint32_t m1 = static_cast<uint32_t>(*t1), m2 = 0, m3 = 0;
  *result = Or(0, [&] {
    return db_.Nearest2(static_cast<uint32_t>(oid), static_cast<uint32_t>(tm), &m1, v1, &m2, v2, &m3, v3,
                        static_cast<uint32_t>(lim));
  });
  *t1 = static_cast<int32_t>(m1);
  *t2 = static_cast<int32_t>(m2);
  *t3 = static_cast<int32_t>(m3);
  return S_OK;
}

HRESULT VolmoraCOM::put_Server(const std::string& name) {
  // IsParameter compares this name with the one its configuration was opened for.
  db_.SetServer(name.c_str());
  return S_OK;
}

HRESULT VolmoraCOM::Trend(int32_t oid, int32_t from, int32_t to, int32_t* result) {
  write_error_.clear();
  trend_rows_ = -1;
  *result = Or(0, [&] {
    return db_.Trend(static_cast<uint32_t>(oid), static_cast<uint32_t>(from), static_cast<uint32_t>(to), 0);
  });
  // The rows the read gives, as NRow: the archive rows of the interval, counted apart.
  uint32_t mark = 0;
  double rows = 0;
  // Counted only after a successful read and over the same object and interval. If the count
  // fails, trend_rows_ stays -1 and NRow falls back to the database object's row count.
  if (*result == 1 && ODBC_Aggregate(db_.Connection(), static_cast<uint32_t>(oid), static_cast<uint32_t>(from),
                                     static_cast<uint32_t>(to), FN_POINT_CNT, &mark, &rows) >= 0) {
    trend_rows_ = static_cast<int32_t>(rows);
  }
  return S_OK;
}

// Scripts hold marks as signed numbers; the cast restores the unsigned value, so -1 is read as
// 4294967295.
HRESULT VolmoraCOM::Mrk2OLE(int32_t t, double* result) {
  *result = Second2OleDate(static_cast<uint32_t>(t));
  return S_OK;
}

HRESULT VolmoraCOM::Add2Trend(int32_t oid, int32_t t, double val, int32_t attr, int32_t* result) {
  write_error_.clear();
  // Values of an object id that is no parameter would stand in the archive with nothing to
  // show them; this holds before an Open too, when the core's own connection takes the value.
  if (!IsParameter(static_cast<uint32_t>(oid))) {
    *result = 0;
    return S_OK;
  }
  *result = Or(0, [&] { return db_.Add2Trend(static_cast<uint32_t>(oid), static_cast<uint32_t>(t), val, attr); });
  // The value is written now, so that a failure to write it is this call's result.
  if (*result == 1 && db_.Connection() != 0 && db_.FlushTrend() < 0) {
    // Starts empty, so the message stays a valid string even if no text is filled in.
    char text[1024] = "";
    ODBC_GetError(db_.Connection(), sizeof text, text);
    write_error_ = std::string("Add2Trend(): ") + text;
    *result = 0;
  }
  return S_OK;
}

HRESULT VolmoraCOM::OLE2Mrk(double date, int32_t* result) {
  vcommon::OleFields f;
  // A date that cannot be split into calendar fields gives 0 with S_FALSE, which sets it apart
  // from a converted mark.
  if (!vcommon::OleDateToTm(date, &f)) {
    *result = 0;
    return S_FALSE;
  }
  *result = static_cast<int32_t>(vcommon::MakeSec(f.year, f.month, f.day, f.hour, f.minute, f.second));
  return S_OK;
}

// Reading the text does not clear it, so it can be read repeatedly until another member resets it.
HRESULT VolmoraCOM::get_ErrTxt(std::string* value) {
  *value = ErrorText();
  return S_OK;
}

HRESULT VolmoraCOM::Aggregate(int32_t oid, int32_t t1, int32_t t2, int32_t func, int32_t* t, double* v,
                              int32_t* result) {
  write_error_.clear();
  // Starts at 0, so `t` receives a defined value on failure too.
  uint32_t mark = 0;
  try {
    *result = db_.Aggregate(static_cast<uint32_t>(oid), static_cast<uint32_t>(t1), static_cast<uint32_t>(t2), func,
                            &mark, v);
  } catch (const vapp::DbError& e) {
    *result = e.code();  // the core's negative result
  }
  *t = static_cast<int32_t>(mark);
  return S_OK;
}

HRESULT VolmoraCOM::Current(int32_t oid, uint32_t* t, double* val, int32_t* result) {
  *result = db_.GetCurrent(static_cast<uint32_t>(oid), nullptr, t, val);
  return S_OK;
}

HRESULT VolmoraCOM::NewId(const std::string& tbl, const std::string& col, int32_t* result) {
  write_error_.clear();
  *result = db_.GetNewId(tbl.c_str(), col.c_str());
  // Ids are positive; 0 and below count as failure. The preset text remains when there is no
  // connection to ask, giving for example "NewId(T, Id): DSN not open".
  if (*result <= 0) {
    char text[1024] = "DSN not open";
    if (db_.Connection() != 0) ODBC_GetError(db_.Connection(), sizeof text, text);
    write_error_ = "NewId(" + tbl + ", " + col + "): " + text;
  }
  return S_OK;
}

}  // namespace vx
