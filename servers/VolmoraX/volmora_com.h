// VolmoraX: the scripting database object. Its one class VolmoraCOM, with the dual interface
// IVolmoraCOM, lets scripts open a database by DSN, run SQL and walk its rows, read archived
// values (trend, nearest values, aggregates, current value), write archive values, take new ids
// and convert between time marks, calendar fields and OLE dates. Each object holds one database
// object `volmora` with its raising of errors switched off: no member raises; a failure is a
// result plus the text readable as ErrTxt. Archive values are written only for parameters of the
// configuration. Objects may be aggregated.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "appbase/db/volmora_db.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"

namespace vx {

inline constexpr vauto::CLSID CLSID_VolmoraCOM = vauto::GuidOf("{8B4DEB34-1D7F-4154-BECC-23028971C8D1}");
inline constexpr vauto::IID IID_IVolmoraCOM = vauto::GuidOf("{1017C96F-BF41-4B6E-9EEA-EF73F16316A9}");
inline constexpr vauto::Guid LIBID_VOLMORAXLib = vauto::GuidOf("{104EB527-AF23-42AE-B729-864F9A3A4DF7}");

// The module's object and lock counts.
inline vauto::ServerCounts& Counts() { return vauto::ModuleCounts(); }
// VOLMORAXLib: the member table of IVolmoraCOM (dispatch ids 1 to 21 in member order).
const vauto::TypeLibrary& VolmoraxTypeLibrary();

// Members in their order (the dispatch id is the position); properties as get_/put_.
class IVolmoraCOM : public vauto::IDispatchObject {
 public:
  virtual vauto::HRESULT Open(const std::string& dsn, int32_t* result) = 0;
  virtual vauto::HRESULT Close(int32_t* result) = 0;
  virtual vauto::HRESULT Execute(const std::string& sql, int32_t* result) = 0;
  virtual vauto::HRESULT Fetch(int32_t* result) = 0;
  virtual vauto::HRESULT GetString(int32_t ncol, std::string* result) = 0;
  virtual vauto::HRESULT get_NRow(int32_t* value) = 0;
  virtual vauto::HRESULT get_ncol(int32_t* value) = 0;
  virtual vauto::HRESULT get_ColName(int32_t ncol, std::string* value) = 0;
  virtual vauto::HRESULT Seconds(int32_t year, int32_t mon, int32_t day, int32_t hour, int32_t min, int32_t sec,
                                 int32_t* result) = 0;
  virtual vauto::HRESULT GetInt(int32_t ncol, int32_t* result) = 0;
  virtual vauto::HRESULT GetDouble(int32_t ncol, double* result) = 0;
  virtual vauto::HRESULT Nearest(int32_t oid, int32_t tm, int32_t lim, int32_t* t1, double* v1, int32_t* t2, double* v2,
                                 int32_t* t3, double* v3, int32_t* result) = 0;
  virtual vauto::HRESULT put_Server(const std::string& name) = 0;
  virtual vauto::HRESULT Trend(int32_t oid, int32_t from, int32_t to, int32_t* result) = 0;
  virtual vauto::HRESULT Mrk2OLE(int32_t t, double* result) = 0;
  virtual vauto::HRESULT Add2Trend(int32_t oid, int32_t t, double val, int32_t attr, int32_t* result) = 0;
  virtual vauto::HRESULT OLE2Mrk(double date, int32_t* result) = 0;
  virtual vauto::HRESULT get_ErrTxt(std::string* value) = 0;
  virtual vauto::HRESULT Aggregate(int32_t oid, int32_t t1, int32_t t2, int32_t func, int32_t* t, double* v,
                                   int32_t* result) = 0;
  virtual vauto::HRESULT Current(int32_t oid, uint32_t* t, double* val, int32_t* result) = 0;
  virtual vauto::HRESULT NewId(const std::string& tbl, const std::string& col, int32_t* result) = 0;

 protected:
  ~IVolmoraCOM() override = default;
};

class VolmoraCOM final : public vauto::Aggregatable, public IVolmoraCOM {
 public:
  explicit VolmoraCOM(vauto::IUnknown* outer);

  vauto::HRESULT NonDelegatingQueryInterface(const vauto::IID& iid, void** out) override;
  VAUTO_FORWARD_UNKNOWN()
  vauto::HRESULT GetTypeInfoCount(uint32_t* count) override;
  vauto::HRESULT GetIDsOfNames(const std::string& name, vauto::DISPID* id) override;
  vauto::HRESULT Invoke(vauto::DISPID id, vauto::CallKind kind, const std::vector<vauto::Variant>& args,
                        vauto::Variant* result, vauto::ExcepInfo* info) override;

  vauto::HRESULT Open(const std::string& dsn, int32_t* result) override;
  vauto::HRESULT Close(int32_t* result) override;
  vauto::HRESULT Execute(const std::string& sql, int32_t* result) override;
  vauto::HRESULT Fetch(int32_t* result) override;
  vauto::HRESULT GetString(int32_t ncol, std::string* result) override;
  vauto::HRESULT get_NRow(int32_t* value) override;
  vauto::HRESULT get_ncol(int32_t* value) override;
  vauto::HRESULT get_ColName(int32_t ncol, std::string* value) override;
  vauto::HRESULT Seconds(int32_t year, int32_t mon, int32_t day, int32_t hour, int32_t min, int32_t sec,
                         int32_t* result) override;
  vauto::HRESULT GetInt(int32_t ncol, int32_t* result) override;
  vauto::HRESULT GetDouble(int32_t ncol, double* result) override;
  vauto::HRESULT Nearest(int32_t oid, int32_t tm, int32_t lim, int32_t* t1, double* v1, int32_t* t2, double* v2,
                         int32_t* t3, double* v3, int32_t* result) override;
  vauto::HRESULT put_Server(const std::string& name) override;
  vauto::HRESULT Trend(int32_t oid, int32_t from, int32_t to, int32_t* result) override;
  vauto::HRESULT Mrk2OLE(int32_t t, double* result) override;
  vauto::HRESULT Add2Trend(int32_t oid, int32_t t, double val, int32_t attr, int32_t* result) override;
  vauto::HRESULT OLE2Mrk(double date, int32_t* result) override;
  vauto::HRESULT get_ErrTxt(std::string* value) override;
  vauto::HRESULT Aggregate(int32_t oid, int32_t t1, int32_t t2, int32_t func, int32_t* t, double* v,
                           int32_t* result) override;
  vauto::HRESULT Current(int32_t oid, uint32_t* t, double* val, int32_t* result) override;
  vauto::HRESULT NewId(const std::string& tbl, const std::string& col, int32_t* result) override;

 private:
  ~VolmoraCOM() override;
  // The database class's error text, or the text of a failure this object found itself (a write
  // refused or failed after it queued, a new id not given).
  std::string ErrorText() const;
  // Whether `oid` is a parameter of the configuration on the object's server, whether a data
  // source is open or not (the configuration is opened for the check when it is not open); the
  // reason in write_error_ when it is not (or the configuration cannot be read).
  bool IsParameter(uint32_t oid);
  vapp::volmora db_;
  std::string write_error_;
  // The configuration read by IsParameter, on the server it was opened for, and the parameters
  // it has confirmed.
  vapp::volmora config_;
  std::string config_server_;
  std::set<uint32_t> parameters_;
  // The row count of the last result when it is an archive read (Trend), else -1.
  int32_t trend_rows_ = -1;
};

using VolmoraCOMFactory = vauto::ClassFactoryOf<VolmoraCOM>;

}  // namespace vx
