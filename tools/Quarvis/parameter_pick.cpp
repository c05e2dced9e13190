// The reads of a pick (see parameter_pick.h).
#include "tools/Quarvis/parameter_pick.h"

#include "components/data/tvolmora.h"
#include "platform/core/volmora.h"

namespace quarvis {

ParameterInfo ReadParameterInfo(vgui::TVolmora& cnf, const QString& server, uint32_t oid) {
  ParameterInfo info;
  cnf.Open(QStringLiteral("$%1$VolmoraCNF").arg(server));
  cnf.ExecuteBound(QStringLiteral("SELECT DimId,Period,Calc,TB_Objects.Name,MemInd,SerialNumb,TB_Devices.Name "
                                  "FROM TB_Objects LEFT JOIN TB_Devices ON TB_Objects.DevId=TB_Devices.DevId "
                                  "WHERE ObjId=?"),
                   {static_cast<qint64>(oid)});
  if (cnf.Fetch() != 0) return info;
  info.found = true;
  const int dim = cnf.GetInt(1);
  info.period = cnf.GetInt(2);
  info.calc = cnf.GetInt(3);
  info.name = cnf.GetString(4);
  info.memInd = cnf.GetInt(5);
  info.serial = cnf.GetString(6);
  info.devName = cnf.GetString(7);
  cnf.ExecuteBound(QStringLiteral("SELECT Name FROM TB_Dim WHERE DimId=?"), {dim});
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
  s.count = s.gaps ? Second2IndGmt(to, period) - Second2IndGmt(from, period) : counted >= 0 ? counted : kUnknownCount;
  return s;
}

}  // namespace quarvis
