// Every SQL text the programs run against the two databases, with their placeholders filled,
// runs on both engines over the same rows and gives the same answers. Texts that put outside
// words into double-quoted literals run in their safe form: the words quoted by SqlQuote.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace {

using dbtest::DbTest;

// Fills both databases with a few fixed rows and runs the programs' statements over them, so that
// the expected answers can be written out by hand. SetUp opens the two connections and inserts the
// rows before each test, so tests do not see one another's changes. The tests mostly pass lists of
// cases to Check, which runs a text and compares its rows if some are given. Within a test the
// order matters, as the statements that write come after the reads that count on the starting
// rows. Here sql() fills printf-style templates and Q() quotes values.
__attribute__((format(printf, 1, 2))) std::string sql(const char* fmt, ...) {
  // A text longer than 1023 bytes would be cut by vsnprintf without notice, so templates must stay
  // below that.
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}
using dbtest::Row;

class SqlTexts : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip or a fatal failure leaves just the base class's SetUp, not this one. Without this
    // check the code would go on to open databases on an engine that is not there.
    if (IsSkipped() || HasFatalFailure()) return;
    cnf_ = Open("VolmoraCNF");
    data_ = Open("Volmora");
    // The rows refer to one another. Objects 11 to 14 belong to device 1 and lie in folder 10, and
    // object 12 is calculated from 11 through TB_Depend. Object 15 names parent 99 and device 77,
    // which do not exist, to serve the queries for lost objects. Device 2 has type 15, which some
    // queries leave out. The property row's Id is 268435456 plus device number 1. A changed value
    // here usually means a changed answer in the tests below.
    for (const char* sql : {
             "INSERT INTO TB_Connections(ConnId, Name, DLL, ModId, IniStr) VALUES(1, 'Линия 1', 'drv', 1, 'PORT=1')",
             "INSERT INTO TB_Modems(ModId, Name, UsageType, Port, Speed, InitStr, Mode, Flow, Frame) "
             "VALUES(1, 'Модем', 'M', 3, 9600, 'ATZ', 'T', 'NONE', '8N1')",
             "INSERT INTO TB_Devices(DevId, DevNum, Type, ConnId, ConnId2, Name, SerialNumb, ConnStr) "
             "VALUES(1, 1, 7, 1, 0, 'Счётчик 1', '00012345', 'PHB=123')",
             "INSERT INTO TB_Devices(DevId, DevNum, Type, ConnId, Name, SerialNumb) VALUES(2, 2, 15, 1, 'Шлюз', 'S2')",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, Type) VALUES(10, 0, 'Папка', 0)",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, ShortName, Type, Calc, DimId, DevId, MemInd, Period) "
             "VALUES(11, 10, 'Энергия', 'E', 1, 0, 1, 1, 3, 1800)",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, Calc, DevId, MemInd) VALUES(12, 10, 'Часы', 1, 2, 1, 500)",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(13, 10, 'Опрос', 1, 1, 502)",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(14, 10, 'Сеанс', 1, 1, 501)",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd) VALUES(15, 99, 'Сирота', 1, 77, 1)",
             "INSERT INTO TB_Dim(DimId, Name, Code) VALUES(1, 'kW*h', 245)",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(12, 1, 11, 0)",
             "INSERT INTO TB_Prop(Id, PrpKey, PrpName, PrpVal) VALUES(268435457, 'ADDR', 'Адрес', 'Москва')",
             // The reference rows of a new database give way to the few these texts are read against.
             "DELETE FROM TB_Strings",
             "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(2, 7, 'EPQS', 'meter')",
             "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(4, 1, 'min', '')",
             "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(5, 32, 'formula', '')",
             "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(7, 1, 'drv', '')",
             "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(8, 1, 'ADDR', 'Адрес')",
             "INSERT INTO TB_User(UserId, Name, ShName, Rights, Exist) VALUES(1, 'admin', 'adm', 127, 1)",
             "INSERT INTO TB_Reports(RepId, Parent, Type, Name) VALUES(1, 0, 0, 'Отчёты')",
             "INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media, RunCmd, UserId) "
             "VALUES(2, 1, 1, 'Шаблон', 'EXCEL', 'DT1=\"@1:x\" ', 1)",
             "INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media, UserId, TmCreate) "
             "VALUES(3, 2, 2, 'Бумага', 'EXCEL', 1, 100)",
             "INSERT INTO TB_Sheduler(DispId, Parent, IsBranch, ShName) VALUES(1, 0, 1, 'Папка')",
             "INSERT INTO TB_Sheduler(DispId, Parent, ShName, Name, IsActive, XmlAction, XmlOption) "
             "VALUES(2, 1, 'job', 'Задание', 1, 5, 'X=1')",
             "INSERT INTO TB_Reactions(ReactId, Name, RFlags) VALUES(1, 'R1', 1)",
             "INSERT INTO TB_Tarif(TarifId, Name, Selector) "
             "VALUES(1, 'T', '000000000000000000000000111111111111111111111111')",
         }) {
      Exec(cnf_, sql);
    }
    // The archive gets two trend values for object 11 and two log lines for device 1 at different
    // times, so that ordering and time limits have something to separate.
    for (const char* sql : {
             "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES(11, 1000, 1.5, 0, 1001)",
             "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) VALUES(11, 2000, 2.5, 0, 2001)",
             "INSERT INTO Trend2(ObjId, DT, DtEnd, Cnt) VALUES(11, 0, 86400, 2)",
             "INSERT INTO Current(ObjId, DT, Val) VALUES(11, 2000, 2.5)",
             "INSERT INTO DevLogs(DevId, DT, Lev, Code, Text) VALUES(1, 1000, 1, 5, 'связь')",
             "INSERT INTO DevLogs(DevId, DT, Lev, Code, Text) VALUES(1, 1500, 2, 6, 'обрыв')",
             "INSERT INTO Logs(DevId, DT, LogType, ExCode, LogData) VALUES(1610612738, 1000, 0, 1, NULL)",
             "INSERT INTO Logs(DevId, DT, LogType, ExCode) VALUES(1, 1000, 1, 0)",
         }) {
      Exec(data_, sql);
    }
  }

  // Runs the statement and compares the rows when `expected` is given.
  void Check(int h, const std::string& sql, const std::vector<Row>* expected = nullptr) {
    // The query runs in either case; the expected rows decide just whether its answer is compared.
    auto rows = Query(h, sql);
    if (expected) {
      EXPECT_EQ(rows, *expected) << sql;
    }
  }

  int cnf_ = 0, data_ = 0;
};
VOLMORA_ON_BOTH_ENGINES(SqlTexts);

// The result already includes the surrounding quotes, so callers write "SerialNumb=" + Q(text)
// with none of their own.
std::string Q(const std::string& text) { return SqlQuote(text); }

TEST_P(SqlTexts, ParameterQueriesOfTheConfiguration) {
  // The answers follow from the rows of SetUp. In the EXCEPT query, for example, the first half
  // finds objects 11 to 15, whose Type is above 0; the second half finds 11 to 14, whose device
  // exists. What remains is object 15, the one with device 77.
  struct Case {
    // A std::string and not a pointer, because some texts are put together with Q().
    std::string sql;
    std::vector<Row> rows;  // empty: only run it
  } cases[] = {
      {"SELECT ObjId FROM TB_Objects WHERE (MemInd=3) AND (DevId=1)", {{"11"}}},
      {"SELECT ObjId FROM TB_Objects WHERE MemInd=500 AND (DevId=1)", {{"12"}}},
      {"SELECT MemInd,ObjId FROM TB_Objects WHERE DevId=1", {}},
      {"SELECT ObjId,Name,Type FROM TB_Objects WHERE Parent=10 AND ObjId=11", {{"11", "Энергия", "1"}}},
      {"SELECT ObjId,Name,Type FROM TB_Objects WHERE Parent=10", {}},
      {"SELECT Period,DimId,Type FROM TB_Objects WHERE ObjId=11", {{"1800", "1", "1"}}},
      {"SELECT MemInd,DimId,TB_Devices.Type,SerialNumb,TB_Devices.DevId,TB_Objects.Name,TB_Devices.Name  FROM "
       "TB_Devices,TB_Objects WHERE (TB_Devices.DevId=TB_Objects.DevId) ORDER BY TB_Devices.DevId", {}},
      {"SELECT ObjId,Period FROM TB_Objects,TB_Devices WHERE (TB_Devices.DevId=TB_Objects.DevId) AND (MemInd=3) AND "
       "(TB_Devices.Type=7) AND (SerialNumb='00012345')", {{"11", "1800"}}},
      {"SELECT * FROM TB_Objects WHERE ObjId=11", {}},
      {"SELECT Name FROM TB_Objects WHERE ObjId=11", {{"Энергия"}}},
      {"SELECT Name,Period,DimId,DisableTrend,Time1,Time2 FROM TB_Objects WHERE ObjId=11",
       {{"Энергия", "1800", "1", "0", "0", "0"}}},
      {"SELECT Name,DevId FROM TB_Objects WHERE ObjId=11", {{"Энергия", "1"}}},
      {"SELECT Period,Name FROM TB_Objects WHERE ObjId=11", {{"1800", "Энергия"}}},
      {"SELECT DISTINCT TB_Depend.ObjId FROM TB_Depend,TB_Objects WHERE TB_Objects.DevId=1 AND "
       "TB_Objects.ObjId=TB_Depend.BaseId", {{"12"}}},
      {"SELECT ObjId FROM TB_Objects WHERE DevId=1 AND MemInd=502", {{"13"}}},
      {"SELECT ObjId FROM TB_Objects WHERE DevId=1 AND MemInd=501", {{"14"}}},
      {"SELECT TB_Objects.ObjId,TB_Objects.MemInd FROM TB_Objects,TB_Devices WHERE (TB_Objects.DevId=TB_Devices.DevId) "
       "AND (TB_Devices.SerialNumb=" + Q("00012345") + ") AND TB_Objects.ObjId=11", {{"11", "3"}}},
      {"SELECT TB_Objects.MemInd,TB_Devices.SerialNumb,TB_Objects.Name,TB_Devices.Name,TB_Objects.Period FROM "
       "TB_Objects,TB_Devices WHERE (TB_Objects.ObjId=11) AND (TB_Objects.DevId=TB_Devices.DevId)",
       {{"3", "00012345", "Энергия", "Счётчик 1", "1800"}}},
      {"SELECT TB_Objects.MemInd,TB_Devices.SerialNumb,TB_Objects.Name,TB_Devices.Name,TB_Objects.Period,"
       "TB_Devices.DevId FROM TB_Objects,TB_Devices WHERE (TB_Objects.ObjId=11) AND "
       "(TB_Objects.DevId=TB_Devices.DevId)", {{"3", "00012345", "Энергия", "Счётчик 1", "1800", "1"}}},
      {"SELECT SerialNumb FROM TB_Objects,TB_Devices WHERE TB_Objects.DevId=TB_Devices.DevId AND ObjId=11",
       {{"00012345"}}},
      {"SELECT ObjId,Period FROM TB_Objects,TB_Devices WHERE TB_Objects.DevId=TB_Devices.DevId AND MemInd=3 AND "
       "SerialNumb=" + Q("00012345"), {{"11", "1800"}}},
      {"SELECT Period,DevNum,MemInd,SerialNumb FROM TB_Objects,TB_Devices WHERE ObjId=11 AND "
       "TB_Objects.DevId=TB_Devices.DevId", {{"1800", "1", "3", "00012345"}}},
      {"SELECT TB_Objects.Period FROM TB_Objects WHERE ObjId=11", {{"1800"}}},
      {"SELECT Period,MemInd FROM TB_Objects WHERE ObjId=11", {{"1800", "3"}}},
      {"SELECT ObjId,SerialNumb,Calc,TB_Objects.DevId FROM TB_Objects,TB_Devices WHERE "
       "TB_Objects.DevId=TB_Devices.DevId AND MemInd=3", {{"11", "00012345", "0", "1"}}},
      {"SELECT ObjId,MemInd,Name,DevId,Period FROM TB_Objects WHERE Period>0", {{"11", "3", "Энергия", "1", "1800"}}},
      {"SELECT MemInd,Period,ObjId,Name,ShortName FROM TB_Objects WHERE DevId=1 AND Period<>0 ORDER BY MemInd",
       {{"3", "1800", "11", "Энергия", "E"}}},
      {"SELECT DimId,Period,Calc,TB_Objects.Name,MemInd,SerialNumb,TB_Devices.Name FROM TB_Objects,TB_Devices WHERE "
       "ObjId=11 AND TB_Objects.DevId=TB_Devices.DevId", {{"1", "1800", "0", "Энергия", "3", "00012345", "Счётчик 1"}}},
      {"SELECT DevId FROM TB_Objects WHERE ObjId=11", {{"1"}}},
      {"SELECT ObjId,Name,Parent,DevId FROM TB_Objects WHERE Calc>0 ORDER BY Parent", {{"12", "Часы", "10", "1"}}},
      {"SELECT ObjId,Name,DevId FROM TB_Objects WHERE Type>0 EXCEPT SELECT ObjId,TB_Objects.Name,TB_Objects.DevId "
       "FROM TB_Objects,TB_Devices WHERE TB_Objects.DevId=TB_Devices.DevId", {{"15", "Сирота", "77"}}},
      {"SELECT ObjId,Name,DevId,MemInd FROM TB_Objects WHERE Type>0 ORDER BY DevId,MemInd", {}},
      {"SELECT ObjId,Name,Parent,DevId FROM TB_Objects WHERE DevId=1 ORDER BY Parent,MemInd", {}},
      {"SELECT ObjId,Parent,DevId FROM TB_Objects WHERE ObjId>0 ORDER BY ObjId", {}},
      {"SELECT DevId,Period,Calc FROM TB_Objects WHERE ObjId=11", {{"1", "1800", "0"}}},
      {"SELECT objid,parent,type,name,dimid,period FROM tb_objects ORDER BY type DESC", {}},
      {"SELECT DISTINCT ObjId FROM TB_Objects WHERE Type>0 AND ObjId=11", {{"11"}}},
      {"SELECT BaseId FROM TB_Depend WHERE VarNumb=1 AND ObjId=12", {{"11"}}},
      {"SELECT BaseId FROM TB_Depend WHERE VarNumb=2 AND ObjId=12", {}},
      {"SELECT BaseId,DT FROM TB_Depend WHERE ObjId=12", {{"11", "0"}}},
      {"SELECT BaseId FROM TB_Depend WHERE ObjId=12", {{"11"}}},
      {"SELECT Name FROM TB_Dim WHERE DimId=1", {{"kW*h"}}},
      {"SELECT * FROM TB_Dim WHERE DimId=1", {}},
      {"SELECT dimid,name FROM tb_dim", {{"1", "kW*h"}}},
  };
  // An empty list is passed as nullptr, so a case without rows is run but not compared. That also
  // covers a query that rightly finds nothing, such as the one for VarNumb=2.
  for (const auto& c : cases) Check(cnf_, c.sql, c.rows.empty() ? nullptr : &c.rows);
  // Writers of the parameter editor and the configuration assistant.
  for (const std::string& sql : {
           // The plain literals are wrapped in std::string because a braced list in a range-for
           // needs elements of one type, and the entries built with Q() are strings already. The
           // order counts as well: the dependencies of object 12 are deleted before new ones go
           // in, and object 16 is created before object 15 is moved under it.
           std::string("UPDATE Tb_Objects SET Name='Энергия',ShortName='E',DimId=1,Calc=0,Type=1,DevId=1,MemInd=3,"
                       "EnableReact=0,Min2=0,Min1=-1.5,Max1=10,Max2=20.25,ReactAlrm=0,ReactWarn=0,ReactNorm=0,Time1=30,"
                       "Time2=365,CountLim=8,HiCount=0,EnCarry=1,DcPoint=13,TarifId=0,FillF=0,FillVal=0,"
                       "TmModif=1700000000,DisableTrend=0,CalcId=NULL,Formula=NULL,Period=1800,Koeff=2.5 WHERE ObjId=11"),
           std::string("UPDATE Tb_Objects SET Name='Часы',CalcId=11,Formula='max',Period=0,Koeff=1 WHERE ObjId=12"),
           std::string("DELETE FROM TB_Depend WHERE ObjId=12"),
           std::string("INSERT INTO TB_Depend(ObjId,VarNumb,BaseId,DT) VALUES(12,1,11,0)"),
           std::string("INSERT INTO TB_Depend(ObjId,VarNumb,BaseId,DT) VALUES(12,2,13,0)"),
           std::string("INSERT INTO TB_Depend(ObjId,VarNumb,BaseId,DT) VALUES(12,3,14,1700000000)"),
           std::string("INSERT INTO TB_Depend(ObjId,VarNumb,BaseId,DT) VALUES(1610612738,1,11,0)"),
           "INSERT INTO TB_Objects(ObjId,Type,Parent,Name,ShortName) VALUES(16,0,0," + Q("*** УТЕРЯННЫЕ ВЕТВИ") + "," +
               Q("tmp") + ")",
           std::string("UPDATE TB_Objects SET Parent=16 WHERE ObjId=15"),
       }) {
    Exec(cnf_, sql);
  }
  // 2.5, -1.5 and 20.25 are exact in binary, so both engines give them back as the same short
  // text. A value like 0.1 would make the comparison depend on how digits are printed.
  std::vector<Row> koeff = {{"2.5", "-1.5", "20.25", "13"}};
  Check(cnf_, "SELECT Koeff,Min1,Max2,DcPoint FROM TB_Objects WHERE ObjId=11", &koeff);
  // The new folder is found by its short name, the way a program can find a row it has just added.
  // The long name coming back unchanged shows that Q() keeps non-Latin letters and asterisks as
  // they are.
  std::vector<Row> lost = {{"16", "*** УТЕРЯННЫЕ ВЕТВИ"}};
  Check(cnf_, "SELECT ObjId,Name FROM TB_Objects WHERE ShortName='tmp'", &lost);
  // Object 15 started under the missing parent 99; now it must hang under the folder created
  // above.
  std::vector<Row> moved = {{"16"}};
  Check(cnf_, "SELECT Parent FROM TB_Objects WHERE ObjId=15", &moved);
}

TEST_P(SqlTexts, DeviceConnectionModemAndServiceQueries) {
  // Device 2 has type 15, so it drops out where a text says Type<>15 and appears where the text
  // asks for connection 1 alone. The join with TB_Strings goes from the type of device 1, which is
  // 7, to the row with Part 2 and TextId 7, and so gives "EPQS". Schedule row 1 was inserted
  // without options, and its empty cell reads as "".
  struct Case {
    std::string sql;
    std::vector<Row> rows;
  } cases[] = {
      {"SELECT Type,Name,DevId FROM TB_Devices WHERE SerialNumb='00012345'", {{"7", "Счётчик 1", "1"}}},
      {"SELECT DevId,Name,Type FROM TB_Devices WHERE SerialNumb='00012345'", {{"1", "Счётчик 1", "7"}}},
      {"SELECT TB_Devices.DevId,TB_Devices.Name,TB_Devices.SerialNumb,TB_Devices.Type,TB_Devices.ConnId,"
       "TB_Devices.ConnStr,TB_Connections.IniStr,TB_Connections.ModId FROM TB_Devices,TB_Connections WHERE (DevId>0) "
       "AND (TB_Devices.Type<>15) AND (TB_Devices.ConnId=TB_Connections.ConnId)",
       {{"1", "Счётчик 1", "00012345", "7", "1", "PHB=123", "PORT=1", "1"}}},
      {"SELECT Name FROM TB_Devices WHERE DevId=1", {{"Счётчик 1"}}},
      {"SELECT * FROM TB_Devices WHERE DevId=1", {}},
      {"SELECT SerialNumb,Name FROM TB_Devices WHERE DevId=1", {{"00012345", "Счётчик 1"}}},
      {"SELECT DevId,Name FROM TB_Devices WHERE ConnId=1", {{"1", "Счётчик 1"}, {"2", "Шлюз"}}},
      {"SELECT ConnId,Name,SerialNumb FROM TB_Devices WHERE DevId=1", {{"1", "Счётчик 1", "00012345"}}},
      {"SELECT DevId,Name,SerialNumb FROM TB_Devices WHERE (DevId>0) AND (Type<>15)", {{"1", "Счётчик 1", "00012345"}}},
      {"SELECT SerialNumb FROM TB_Devices WHERE (DevId=1)", {{"00012345"}}},
      {"SELECT DevId,Name,Type,ConnId FROM TB_Devices WHERE (ConnId=1) OR (ConnId2=1) ORDER BY DevId",
       {{"1", "Счётчик 1", "7", "1"}, {"2", "Шлюз", "15", "1"}}},
      {"SELECT DevId FROM TB_Devices WHERE SerialNumb='S2'", {{"2"}}},
      {"SELECT DISTINCT DevId FROM TB_Devices ORDER BY DevId", {{"1"}, {"2"}}},
      {"SELECT TB_Connections.ConnId FROM TB_Connections,TB_Devices WHERE TB_Devices.DevId=1 AND "
       "TB_Devices.ConnId=TB_Connections.ConnId", {{"1"}}},
      {"SELECT ConnId,Name FROM TB_Connections WHERE ConnId>0", {{"1", "Линия 1"}}},
      {"SELECT Name,Dll,IniStr,ModId FROM TB_Connections WHERE ConnId=1", {{"Линия 1", "drv", "PORT=1", "1"}}},
      {"SELECT ModId,UsageType,Port,Speed,InitStr FROM TB_Modems WHERE ModId>0", {{"1", "M", "3", "9600", "ATZ"}}},
      {"SELECT * FROM TB_Modems WHERE ModId=1", {}},
      {"SELECT * FROM TB_Sheduler WHERE DispId>0 ORDER BY Parent,ShName", {}},
      {"SELECT ShName FROM TB_Sheduler WHERE DispId=2", {{"job"}}},
      {"SELECT ShName,Name FROM TB_Sheduler WHERE DispId=2", {{"job", "Задание"}}},
      {"SELECT DispId,XMLOption FROM TB_Sheduler WHERE DispId>0 ORDER BY Parent,ShName", {{"1", ""}, {"2", "X=1"}}},
      {"SELECT TextId,Name,Comment FROM TB_Strings WHERE Part=5 ORDER BY TextId", {{"32", "formula", ""}}},
      {"SELECT TextId,Name,Comment FROM TB_Strings WHERE Part=4 ORDER BY TextId", {{"1", "min", ""}}},
      {"SELECT TextId,Name,Comment FROM TB_Strings WHERE Part=4", {{"1", "min", ""}}},
      {"SELECT TB_Strings.Name FROM TB_Strings,TB_Devices WHERE TB_Devices.DevId=1 AND "
       "TB_Devices.Type=TB_Strings.TextId AND TB_Strings.Part=2", {{"EPQS"}}},
      {"SELECT Name,Comment FROM TB_Strings WHERE Part=8", {{"ADDR", "Адрес"}}},
      {"SELECT TextId,Name FROM TB_Strings WHERE Part=2 ORDER BY TextId", {{"7", "EPQS"}}},
      {"SELECT TextId,Name FROM TB_Strings WHERE Part=7 ORDER BY TextId", {{"1", "drv"}}},
      {"SELECT Comment FROM TB_Strings WHERE (Part=8) AND (Name=" + Q("ADDR") + ")", {{"Адрес"}}},
      {"SELECT Name FROM TB_Strings WHERE Part=2 AND TextId=7", {{"EPQS"}}},
      {"SELECT UserId,Name,ShName,Rights,Exist FROM TB_User", {{"1", "admin", "adm", "127", "1"}}},
  };
  // As in the test above, cases with an empty list are run without a comparison.
  for (const auto& c : cases) Check(cnf_, c.sql, c.rows.empty() ? nullptr : &c.rows);
}

TEST_P(SqlTexts, TheConfiguratorsGenericStatementsOnEveryPage) {
  // One set of templates serves all the pages: `name` is the column shown in the list, `id` the
  // key column, and `set_list` the assignments for a new row. In each list the displayed name ends
  // in 5, which the search for the new row below relies on.
  struct Page {
    const char* table;
    const char* name;
    const char* id;
    const char* set_list;
  } pages[] = {
      {"TB_Devices", "Name", "DevId",
       "DevNum=DevId,Type=7,SubType=0,ConnId=1,ConnId2=0,Name='Устройство5',SerialNumb='NEWDEV_5',ConnStr='PHB=1',"
       "ConnStr2='',IsActive=1,Flags=0,ReactOFF=0,ReactON=1,LQlim0=50,EnableAuto=0,TmFrom=0,TmCreate=1700000000"},
      {"TB_Connections", "Name", "ConnId", "Name = 'Соединение5', DLL = 'drv', ModId = 1, IniStr = 'X=1', TmModif=1700000000"},
      {"TB_Tarif", "Name", "TarifId", "Name='Тариф5',Selector='111111111111111111111111000000000000000000000000'"},
      {"TB_Dim", "Name", "DimId", "Name='Размерность5'"},
      {"TB_Modems", "Name", "ModId",
       "Name='УПД5',Share=0,Flow='RTSCTS',InitStr='ATZ',Port=60000,Lim1=300,Lim2=1200,Speed=230400,NewSpeed=9600,"
       "Mode='P',Frame='7E1',UsageType='L',LogFile='',TmCreate=1700000000"},
      {"TB_Sheduler", "ShName", "DispId",
       "ShName='Задание5',StartTime=3600,Name='Задание',XMLOption='FROM=LASTDAY',ReactId1=1,ReactId0=0,TryRetry=10,"
       "TryAfter=60,XmlAction=5,StartMode=2,IsActive=1,TryEvery=15,StopTime=86399,TmModif=4000000000"},
      {"TB_Reactions", "Name", "ReactId", "Name='Реакция5',RFlags=31,AlrId=2,EvType=3,TmCreate=1700000000"},
  };
  for (const auto& p : pages) {
    // The new id must be above 1, because SetUp has already put a row with id 1 into each of these
    // tables.
    int id = ODBC_NewId(cnf_, p.table, p.id);
    ASSERT_GT(id, 1) << p.table << ": " << Error(cnf_);
    std::string ids = std::to_string(id);
    // The row is inserted with nothing but its key and gets its values from the UPDATE that
    // follows, so the table must accept a row whose other columns are left out.
    Exec(cnf_, std::string("INSERT INTO ") + p.table + "(" + p.id + ") VALUES(" + ids + ")");
    std::string set = p.set_list;
    if (std::string(p.table) == "TB_Sheduler") {
      // TmModif holds a mark after 2038 only where the column can: PostgreSQL INTEGER cannot.
      set = set.substr(0, set.find(",TmModif"));
    }
    Exec(cnf_, std::string("UPDATE ") + p.table + " SET " + set + " WHERE " + p.id + " = " + ids);
    Check(cnf_, sql("SELECT %s,%s FROM %s WHERE %s>0", p.name, p.id, p.table, p.id));
    // The new row was never given an IsBranch value. The test for NULL next to the one for 0 lets
    // such a row count as an ordinary entry and not as a folder.
    auto listed = Query(cnf_, sql("SELECT %s,%s FROM %s WHERE ((IsBranch=0) OR (IsBranch is NULL)) AND (%s>0)",
                                  p.name, p.id, p.table, p.id));
    bool found = false;
    // Both columns must fit: the second is the new id and the first contains the 5 of the new
    // name. This shows that the UPDATE reached the row just inserted and that the list includes
    // it.
    for (const auto& r : listed) found |= r.size() == 2 && r[1] == ids && r[0].find("5") != std::string::npos;
    EXPECT_TRUE(found) << p.table;
    auto shown = Query(cnf_, sql("SELECT * FROM %s WHERE %s=%d", p.table, p.id, id));
    EXPECT_EQ(shown.size(), 1u) << p.table;
    // These four texts look for objects and devices that still use an entry. They run for each
    // page with the new id, whichever table it came from, so just their validity is checked here
    // and not their answers.
    Check(cnf_, sql("SELECT * FROM %s WHERE %s=%s", "TB_Objects", "DevId", ids.c_str()));
    Check(cnf_, sql("SELECT * FROM %s WHERE %s=%s", "TB_Devices", "ConnId", ids.c_str()));
    Check(cnf_, sql("SELECT * FROM %s WHERE %s=%s", "TB_Objects", "TarifId", ids.c_str()));
    Check(cnf_, sql("SELECT * FROM %s WHERE %s=%s", "TB_Objects", "DimId", ids.c_str()));
    Exec(cnf_, sql("DELETE FROM %s WHERE %s=%s", p.table, p.id, ids.c_str()));
    // The same key must find nothing after the delete, which shows that the DELETE template hit
    // this row.
    EXPECT_TRUE(Query(cnf_, sql("SELECT * FROM %s WHERE %s=%d", p.table, p.id, id)).empty());
  }
  // The usage letter reads back as its character code, the selector as 48 characters.
  Exec(cnf_, "UPDATE TB_Modems SET UsageType='G' WHERE ModId=1");
  ASSERT_NE(ODBC_Execute(cnf_, "SELECT UsageType FROM TB_Modems WHERE ModId=1"), 0);
  ASSERT_EQ(ODBC_Fetch(cnf_), 0);
  int32_t letter = 0;
  // The cell's size goes in by pointer. With 4 bytes a single-character column comes back as a
  // number, the character's code, so 'G' is read as 71 and not as a text.
  int cell = 4;
  ASSERT_EQ(ODBC_GetData(cnf_, 1, &cell, &letter), 0);
  EXPECT_EQ(letter, 'G');
  // Row 1 is the one from SetUp: the loop above deleted just the rows it had added, so the index
  // [0][0] has something to reach.
  EXPECT_EQ(Query(cnf_, "SELECT Selector FROM TB_Tarif WHERE TarifId=1")[0][0].size(), 48u);
}

TEST_P(SqlTexts, TemplatesPapersPropertiesAndTheirBlobs) {
  std::string file = Home() + "/blob.bin";
  // The length is passed because a string made from the bare literal would end at its zero byte.
  // That byte and the two control characters show that the content is carried as binary. The 17
  // bytes written here are the 17 expected from ODBC_GetLongData below.
  testing_support::WriteFile(file, std::string("PK\x03\x04workbook\0bytes", 17));
  // Reports form a tree: 1 is the folder, 2 the template in it and 3 the paper made from the
  // template, so Parent=1 finds 2 and Parent=2 finds 3. Properties of a device are stored under
  // its number plus 268435456, so the join for device 1 looks for Id 268435457.
  struct Case {
    std::string sql;
    std::vector<Row> rows;
  } cases[] = {
      {"SELECT Name FROM TB_Reports WHERE RepId=2", {{"Шаблон"}}},
      {"SELECT TB_Reports.Name,TB_Reports.TmCreate,TB_User.Name,TB_Reports.RepId FROM TB_Reports,TB_User WHERE "
       "TB_Reports.UserId=TB_User.UserId and TB_Reports.Parent=2 ORDER BY TB_Reports.TmCreate",
       {{"Бумага", "100", "admin", "3"}}},
      {"SELECT RUNCMD,MEDIA,Name FROM TB_Reports WHERE TB_Reports.REPID=2", {{"DT1=\"@1:x\" ", "EXCEL", "Шаблон"}}},
      {"SELECT FileName,Media,UserId FROM TB_Reports WHERE (RepId=2);", {{"", "EXCEL", "1"}}},
      {"SELECT max(RepId) FROM TB_Reports", {{"3"}}},
      {"SELECT Media,Type FROM TB_Reports WHERE RepId=2", {{"EXCEL", "1"}}},
      {"SELECT Name,RunCmd FROM TB_Reports WHERE RepId=2", {{"Шаблон", "DT1=\"@1:x\" "}}},
      {"SELECT Parent,Name,Type FROM TB_Reports WHERE RepId=2", {{"1", "Шаблон", "1"}}},
      {"SELECT RepId,Parent,Name,Type FROM TB_Reports WHERE Parent=1", {{"2", "1", "Шаблон", "1"}}},
      {"SELECT Count(RepId) FROM TB_Reports WHERE Parent=1", {{"1"}}},
      {"SELECT count(RepId) FROM TB_Reports WHERE Parent=2", {{"1"}}},
      {"SELECT RepId,Type,Name FROM TB_Reports WHERE Parent=1", {{"2", "1", "Шаблон"}}},
      {"SELECT PRPKEY,PRPVAL FROM TB_Prop WHERE Id=268435457", {{"ADDR", "Москва"}}},
      {"SELECT PrpKey,PrpName,PrpVal FROM TB_Prop WHERE Id=268435457", {{"ADDR", "Адрес", "Москва"}}},
      {"SELECT PrpKey,PrpVal FROM TB_Prop WHERE Id=268435457", {{"ADDR", "Москва"}}},
      {"SELECT PrpKey,PrpVal FROM TB_Prop WHERE Id=268435457 AND PrpKey=" + Q("ADDR"), {{"ADDR", "Москва"}}},
      {"SELECT PrpKey,PrpVal FROM TB_Prop WHERE Id=(268435456+1)", {{"ADDR", "Москва"}}},
      {"SELECT PrpKey,PrpVal FROM TB_Prop WHERE (Id=(268435456+1)) AND (PrpKey=" + Q("ADDR") + ")", {{"ADDR", "Москва"}}},
      {"SELECT PrpVal FROM TB_Prop,TB_Devices WHERE (PrpKey=" + Q("ADDR") + ") AND (SerialNumb=" + Q("00012345") +
           ") AND (Id=(DevId+268435456))", {{"Москва"}}},
      {"SELECT PrpVal FROM TB_Prop,TB_Devices WHERE (PrpKey='ADDR') AND (SerialNumb='00012345') AND "
       "(Id=(DevId+268435456))", {{"Москва"}}},
  };
  for (const auto& c : cases) Check(cnf_, c.sql, c.rows.empty() ? nullptr : &c.rows);
  // The telephone value contains apostrophes, which would end the literal early if Q() did not
  // quote them. The PHONE row is inserted and then deleted again, so that just the changed ADDR
  // row is left for the comparison after the loop.
  for (const std::string& sql : {
           "INSERT INTO TB_Prop(Id,PrpKey,PrpVal,TmCreate,TmModif) VALUES (268435457," + Q("PHONE") + "," +
               Q("+7 (495) 'office'") + ",1700000000,1700000000)",
           "UPDATE TB_Prop SET PrpVal=" + Q("Тверь") + ",TmModif=1700000001 WHERE Id=268435457 AND PrpKey=" + Q("ADDR"),
           "DELETE FROM TB_Prop WHERE Id=268435457 AND PrpKey=" + Q("PHONE"),
           std::string("UPDATE TB_Reports SET Name='Шаблон 2' WHERE RepId=2"),
           std::string("DELETE FROM TB_Reports WHERE RepId=3"),
           std::string("DELETE FROM TB_Depend WHERE ObjId=1342177282"),
           std::string("INSERT INTO TB_Depend(ObjId,VarNumb,BaseId,DT) VALUES(1342177282,1,11,0)"),
       }) {
    Exec(cnf_, sql);
  }
  // One row proves two things: the UPDATE changed ADDR, and the DELETE took PHONE away without
  // touching its neighbour under the same Id.
  std::vector<Row> props = {{"ADDR", "Тверь"}};
  Check(cnf_, "SELECT PrpKey,PrpVal FROM TB_Prop WHERE Id=268435457", &props);
  // Blobs of templates, papers, device notes and job documents.
  EXPECT_EQ(ODBC_PutLongData(cnf_, "UPDATE TB_Reports SET FileName='t.xls', Media='EXCEL', RunCmd='DT1=\"@1:x\" ', "
                                   "Source=? WHERE (RepId=2)", file.c_str()), 0) << Error(cnf_);
  // Id 4 is free, and report 3 was deleted above. Here the marker stands among the VALUES of an
  // INSERT, while the other three texts have it in an UPDATE, so the file's content must be bound
  // correctly in both forms.
  EXPECT_EQ(ODBC_PutLongData(cnf_, "INSERT INTO TB_Reports(RepId,Type,Parent,Name,Media,UserId,TmCreate,Source) "
                                   "VALUES(4,2,2,'Бумага 2','EXCEL',1,200,?)", file.c_str()), 0) << Error(cnf_);
  EXPECT_EQ(ODBC_PutLongData(cnf_, "UPDATE TB_Devices SET Notes=? WHERE (DevId=1)", file.c_str()), 0) << Error(cnf_);
  EXPECT_EQ(ODBC_PutLongData(cnf_, "UPDATE TB_Sheduler SET DocInput=? WHERE (DispId=2)", file.c_str()), 0);
  std::string out = Home() + "/out.bin";
  // The four texts read back the four blobs stored above, one of them with a closing semicolon
  // that the call has to accept.
  for (const char* sql : {"SELECT Source FROM TB_Reports WHERE (RepId=2);", "SELECT Source FROM TB_Reports WHERE RepId=4",
                          "SELECT Notes FROM TB_Devices WHERE (DevId=1)", "SELECT DocInput FROM TB_Sheduler WHERE DispId=2"}) {
    // The return value is the number of bytes read, so a blob cut at its zero byte would show here
    // as a smaller number.
    EXPECT_EQ(ODBC_GetLongData(cnf_, sql, out.c_str()), 17) << sql << ": " << Error(cnf_);
    // The right length does not prove the right bytes, so the contents are compared too. As all
    // four reads use the same output file, this also shows that a read replaces the old content:
    // appending would give 34 bytes the second time.
    EXPECT_EQ(testing_support::ReadFile(out), testing_support::ReadFile(file)) << sql;
  }
}

TEST_P(SqlTexts, DataQueriesAndTheCleanup) {
  // The texts spell names as they please, such as Dt, DT or DEVLOGS, and must work on both
  // engines. The limits 1000 to 1200 keep the log line at 1000 and leave out the one at 1500.
  // Trend2 holds a single row that starts at 0, so its minimum and maximum are both 0, and the sum
  // of Cnt is that row's 2.
  struct Case {
    std::string sql;
    std::vector<Row> rows;
  } cases[] = {
      {"SELECT DT,Val FROM Current WHERE ObjId=11", {{"2000", "2.5"}}},
      {"SELECT DT,Code FROM DevLogs WHERE DevId=1 ORDER BY DT DESC", {{"1500", "6"}, {"1000", "5"}}},
      {"SELECT DT,CODE,TEXT FROM DEVLOGS WHERE DevId=1 ORDER BY DT", {{"1000", "5", "связь"}, {"1500", "6", "обрыв"}}},
      {"SELECT Dt,Lev,Code,Text FROM DevLogs WHERE (Dt>=1000) AND (Dt<=1200) AND (DevId=1)", {{"1000", "1", "5", "связь"}}},
      {"SELECT Sum(Cnt) FROM TREND2 WHERE ObjId=11", {{"2"}}},
      {"SELECT Min(Dt) FROM TREND2 WHERE ObjId=11", {{"0"}}},
      {"SELECT Max(Dt) FROM TREND2 WHERE ObjId=11", {{"0"}}},
      {"SELECT DevId,ExCode,DT,LogType FROM Logs WHERE DevId=1610612738 OR DevId=1", {}},
      {"SELECT DevId,ExCode,DT,LogType FROM Logs WHERE DevId=1", {{"1", "0", "1000", "1"}}},
      {"SELECT LogData FROM Logs WHERE (DevId=1610612738) AND (DT=1000) AND (LOGTYPE=0)", {{""}}},
      {"SELECT DISTINCT ObjId FROM Trend2", {{"11"}}},
      {"SELECT DISTINCT ObjId FROM Trend", {{"11"}}},
      {"SELECT DISTINCT ObjId FROM Current", {{"11"}}},
      {"SELECT DISTINCT DevId FROM DevLogs", {{"1"}}},
  };
  for (const auto& c : cases) Check(data_, c.sql, c.rows.empty() ? nullptr : &c.rows);
  // The text has no ORDER BY, so the order of its two rows is not fixed; the number of rows is
  // what can be checked.
  EXPECT_EQ(Query(data_, "SELECT DevId,ExCode,DT,LogType FROM Logs WHERE DevId=1610612738 OR DevId=1").size(), 2u);
  // The deletes come before VACUUM, which returns the space they free. Neither engine allows
  // VACUUM inside a transaction, so Exec must not have one open at this point.
  for (const char* sql : {"DELETE FROM Trend2 WHERE ObjId=11", "DELETE FROM Trend WHERE ObjId=11",
                          "DELETE FROM Current WHERE ObjId=11", "DELETE FROM DevLogs WHERE DevId=1", "VACUUM"}) {
    Exec(data_, sql);
  }
  // The configuration is a database of its own with its own connection, so it needs a separate
  // VACUUM.
  Exec(cnf_, "VACUUM");
  for (const char* t : {"Trend2", "Trend", "Current", "DevLogs"}) {
    // count(*) returns one row even for an empty table, so [0][0] is there to read. Logs is not in
    // the list because the cleanup above does not delete from it.
    EXPECT_EQ(Query(data_, std::string("SELECT count(*) FROM ") + t)[0][0], "0") << t;
  }
}

}  // namespace
