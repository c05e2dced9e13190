// What the connection selection shows of a connection: its driver, its settings and its line,
// the modem or port of its TB_Modems row described by the modem's usage type.
#pragma once

#include <QString>

namespace vgui {

class TVolmora;

struct ConnectionDescription {
  QString driver;    // "Драйвер:   <Dll>"
  QString settings;  // "Настройки: <IniStr>"
  QString line;      // the modem or port, "Модем не определён!" without a modem row
};

// The line of a modem row by its usage type (the first letter, either case; an empty one reads
// as a null modem, as the core reads it): L "TCP/IP <init>:<port>", M "AT-modem COM<port>:<speed>",
// N "Nullmodem COM<port>:<speed>", P "Modem pool <init>", R "RAS <init>", T "TAPI <init>"; the
// other kinds (SMS modem G, UDP U, anything else) have none ("").
QString ModemLine(const QString& usage_type, const QString& init, int port, int speed);

// Reads connection `conn_id` and its modem from the configuration source `cnf` has open.
// Failures follow the data component's rule (DbError while its exceptions are enabled).
ConnectionDescription DescribeConnection(TVolmora& cnf, int conn_id);

}  // namespace vgui
