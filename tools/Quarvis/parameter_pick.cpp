// The reads of a pick (see parameter_pick.h).
#include "tools/Quarvis/parameter_pick.h"

#include "appbase/configuration/config_objects.h"
#include "components/data/tvolmora.h"
#include "platform/core/volmora.h"

namespace quarvis {

// Gathers what a pick needs from the databases and decides how the value list starts.
// ReadParameterInfo leaves `cnf` open for the caller, CountValues expects `data` to be open
// already, and RowSetup touches no database.
ParameterInfo ReadParameterInfo(vgui::TVolmora& cnf, const QString& server, uint32_t oid) {
  ParameterInfo info;
  cnf.Open(QStringLiteral("$%1$VolmoraCNF").arg(server));
  std::optional<vapp::config::Object> o = vapp::config::ReadObject(cnf.Database(), oid);
  // Only a missing object counts as not found; a missing device or unit just leaves its texts
  // empty.
  if (!o) return info;
  info.found = true;
  info.period = o->period;
  info.calc = o->calc;
  info.name = QString::fromStdString(o->name);
  info.memInd = o->mem_ind;
  if (std::optional<vapp::config::Device> d = vapp::config::DeviceOfParameter(cnf.Database(), oid)) {
    info.serial = QString::fromStdString(d->serial);
    info.devName = QString::fromStdString(d->name);
  }
  cnf.ExecuteBound(QStringLiteral("SELECT Name FROM TB_Dim WHERE DimId=?"), {static_cast<qint64>(o->dim)});
  if (cnf.Fetch() == 0) info.dimName = cnf.GetString(1);
  return info;
}

int CountValues(vgui::TVolmora& data, uint32_t oid, uint32_t from, uint32_t to) {
  data.ExecuteBound(QStringLiteral("SELECT COUNT(*) FROM Trend WHERE ObjId=? AND DT>=? AND DT<?"),
                    {static_cast<qint64>(oid), static_cast<qint64>(from), static_cast<qint64>(to)});
  return data.Fetch() == 0 ? data.GetInt(1) : 0;
}

ValueRows::Setup RowSetup(int period, bool noinfo, uint32_t from, uint32_t to, int counted) {
  ValueRows::Setup s;
  s.from = from;
  s.period = period;
  s.gaps = period >= 1 && noinfo;
  // In gap mode the difference of the two period indexes is the row count: 48 periods give 48
  // rows, however few values are archived. Otherwise a count of 0 stays 0, and -1 becomes 1000.
  s.count = s.gaps ? Second2IndGmt(to, period) - Second2IndGmt(from, period) : counted >= 0 ? counted : kUnknownCount;
  return s;
}

}  // namespace quarvis
