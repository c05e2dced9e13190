// The host's service table: one static object per service registers its row, in the order of
// the objects below. This file is linked whole into every program of the host (see
// host/program/CMakeLists.txt): nothing names these objects, and an archive member that nobody
// refers to would be left out.
#include "alarm/manager/alarm_manager.h"
#include "alarm/media/media.h"
#include "alarm/printer/printer.h"
#include "host/clientreq/hostsrv.h"
#include "host/console/console.h"
#include "host/disp/disp.h"
#include "host/gate/gate.h"
#include "host/gate/nport.h"
#include "host/ipt/ipt.h"
#include "host/life/host_messages.h"
#include "host/rras/rras.h"
#include "host/tasks/service_table.h"
#include "protocols/ain/ain.h"
#include "protocols/epqs/epqs.h"
#include "protocols/iec104/iec_station.h"
#include "protocols/iec1107/t1107.h"
#include "protocols/iecsrv/pqe_task.h"
#include "protocols/uppd/uppd_server.h"
#include "web/server/server.h"
#include "web/site/site.h"

using namespace vcommon;

namespace vhost {

// The table: the order of these objects is the order of the rows.
DefineService ConsService("CONSOLE", ConsTask, 1, "Консоль управления");
DefineService DispService("DISP", DispTask, 1, "Диспетчер назначенных заданий");
DefineService FernAlarmService("ALARM", alarms::FernAlarmTask, 1, "Система оповещения");
DefineService GateService("GATE", GateTask, 1, "Мост Incom-->Link");
DefineService HostService("Host", HostTask, 1, "Volmora-сервер");
DefineService IptService("IPT", IPTTask, 1, "IP-T сервер");
DefineService NPortService("VMODEM", NPortTask, 16, "Moxa NPort эмулятор");
DefineService PrintService("PRINTER", printer::PrintTask, 1, "Печать на системной консоли");
DefineService Sim1107("1107", Task1107, 16, "МЭК1107 эмулятор");
DefineService SimAIN("AIN", TaskAIN, 16, "ABB AIN эмулятор");
DefineService SimEPQS("EPQS", TaskEPQS, 16, "EPQS эмулятор");
DefineService IECService("IEC", TaskIEC, 2, "IEC-slave протокол");
DefineService PQEService("IECSRV", TaskPQE, 1, "IEC-master протокол");
DefineService PQE1Service("IECSRV1", TaskPQE1, 1, "IEC-master протокол (mode=1)");
DefineService RRASService("RRAS", TaskRRAS, 1, "RRAS manager");
DefineService UppdService("UPPD", vuppd::UppdTask, 1, "UPPD-сервер");
DefineService Web2Service("WEB2", webserver::Web2Task, 1, "Web-контроль");

// The pages of the web server are the site's. The messages posted to the host go to the alarm
// manager and, when marked for printing, to the printer service; the manager's media are those of
// alarm/media.
namespace {
const bool kHostMessageSinks = [] {
  webserver::RegisterSitePages();
  CreateAlrmJobSink = alarms::HostAlarmJob;
  alarms::RegisterAlarmMedia();
  PrintMsgSink = printer::HostPrintMsg;
  return true;
}();
}  // namespace

}  // namespace vhost
