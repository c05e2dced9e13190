// The description of a connection (see connection_description.h).
#include "components/connections/connection_description.h"

#include "components/data/tvolmora.h"

namespace vgui {

// Only the first letter of the trimmed usage type decides, so " l" reads as L. Emptiness is tested
// before at(0), which needs at least one character.
QString ModemLine(const QString& usage_type, const QString& init, int port, int speed) {
  const QChar kind = usage_type.trimmed().isEmpty() ? QLatin1Char('N') : usage_type.trimmed().at(0).toUpper();
  switch (kind.unicode()) {
    case 'L': return QStringLiteral("TCP/IP %1:%2").arg(init).arg(port);
    case 'M': return QStringLiteral("AT-modem COM%1:%2").arg(port).arg(speed);
    case 'N': return QStringLiteral("Nullmodem COM%1:%2").arg(port).arg(speed);
    case 'P': return QStringLiteral("Modem pool %1").arg(init);
    case 'R': return QStringLiteral("RAS %1").arg(init);
    case 'T': return QStringLiteral("TAPI %1").arg(init);
    default: return {};
  }
}

ConnectionDescription DescribeConnection(TVolmora& cnf, int conn_id) {
  ConnectionDescription d;
  QString dll, ini;
  int mod_id = 0;
  cnf.ExecuteBound(QStringLiteral("SELECT Name,Dll,IniStr,ModId FROM TB_Connections WHERE ConnId=?"), {conn_id});
  // Fetch() gives 0 when it has a row. Without one, the driver and settings stay blank and the
  // modem is looked up with ModId 0.
  if (cnf.Fetch() == 0) {
    dll = cnf.GetString(2);
    ini = cnf.GetString(3);
    mod_id = cnf.GetInt(4);
  }
  d.driver = QStringLiteral("Драйвер:   %1").arg(dll);
  d.settings = QStringLiteral("Настройки: %1").arg(ini);
  // The same `cnf` runs both queries, so the first row's values are held in locals by now.
  cnf.ExecuteBound(QStringLiteral("SELECT UsageType,InitStr,Port,Speed FROM TB_Modems WHERE ModId=?"), {mod_id});
  if (cnf.Fetch() != 0) {
    d.line = QStringLiteral("Модем не определён!");
  } else {
    // A row M, "ATZ", 3, 19200 gives "AT-modem COM3:19200"; init is not shown for that type.
    d.line = ModemLine(cnf.GetString(1), cnf.GetString(2), cnf.GetInt(3), cnf.GetInt(4));
  }
  return d;
}

}  // namespace vgui
