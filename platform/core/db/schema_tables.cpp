// The tables of the two databases. Keys come from ODBC_NewId (no autoincrement); time marks are
// 32-bit integers; long texts above 255 characters read as LONGVARCHAR on both drivers. Column
// names shared by tables of one join differ nowhere in spelling, and the columns that unqualified
// names of the programs' joins rely on exist in one table of each join only (no DevId in
// TB_Connections, no ObjId, Period, MemInd, DimId, Calc in TB_Devices, no SerialNumb in
// TB_Objects, no DevId or SerialNumb in TB_Prop).
#include "platform/core/db/schema.h"

namespace vcore {
namespace {

constexpr const char* kKey = "INTEGER NOT NULL";
constexpr const char* kInt = "INTEGER NOT NULL DEFAULT 0";
constexpr const char* kIntNull = "INTEGER";
constexpr const char* kDbl = "DOUBLE PRECISION NOT NULL DEFAULT 0";
constexpr const char* kBlob = "BLOB";

std::vector<SchemaTable> MakeTables() {
  const DataSource cnf = DataSource::kConfig;
  const DataSource data = DataSource::kData;
  return {
      {cnf, "TB_Objects",
       {{"ObjId", kKey}, {"Parent", kInt}, {"Name", "VARCHAR(255)"}, {"ShortName", "VARCHAR(64)"},
        {"Type", kInt}, {"Calc", kInt}, {"CalcId", kIntNull}, {"Formula", "VARCHAR(1024)"},
        {"DimId", kInt}, {"DevId", kInt}, {"MemInd", kInt}, {"Period", kInt},
        {"Koeff", "DOUBLE PRECISION NOT NULL DEFAULT 1"}, {"Max2", kDbl}, {"Max1", kDbl},
        {"Min1", kDbl}, {"Min2", kDbl}, {"ReactAlrm", kInt}, {"ReactWarn", kInt},
        {"ReactNorm", kInt}, {"EnableReact", kInt}, {"Time1", kInt}, {"Time2", kInt},
        {"CountLim", kInt}, {"HiCount", kInt}, {"EnCarry", kInt}, {"DcPoint", kInt},
        {"FillF", kInt}, {"FillVal", kDbl}, {"DisableTrend", kInt}, {"TarifId", kInt},
        {"TmCreate", kInt}, {"TmModif", kInt}},
       "ObjId",
       {{"IX_Objects_DevMem", "DevId, MemInd", false}, {"IX_Objects_Parent", "Parent", false}}},
      {cnf, "TB_Devices",
       {{"DevId", kKey}, {"Parent", kInt}, {"IsBranch", kInt}, {"DevNum", kInt}, {"Type", kInt},
        {"SubType", kInt}, {"ConnId", kInt}, {"ConnId2", kInt}, {"Name", "VARCHAR(255)"},
        {"SerialNumb", "VARCHAR(64)"}, {"ConnStr", "VARCHAR(1024)"}, {"ConnStr2", "VARCHAR(1024)"},
        {"IsActive", "INTEGER NOT NULL DEFAULT 1"}, {"Flags", kInt}, {"ReactOFF", kInt},
        {"ReactON", kInt}, {"LQlim0", kInt}, {"EnableAuto", kInt}, {"TmFrom", kInt},
        {"TmCreate", kInt}, {"TmModif", kInt}, {"Notes", kBlob}},
       "DevId",
       {{"IX_Devices_Serial", "SerialNumb", false}, {"IX_Devices_Conn", "ConnId", false}}},
      {cnf, "TB_Connections",
       {{"ConnId", kKey}, {"Parent", kInt}, {"IsBranch", kInt}, {"Name", "VARCHAR(255)"},
        {"DLL", "VARCHAR(255)"}, {"ModId", kInt}, {"IniStr", "VARCHAR(1024)"}, {"TmCreate", kInt},
        {"TmModif", kInt}},
       "ConnId", {}},
      {cnf, "TB_Modems",
       {{"ModId", kKey}, {"Parent", kInt}, {"IsBranch", kInt}, {"Name", "VARCHAR(255)"},
        {"UsageType", "CHAR(1)"}, {"Share", kInt}, {"Flow", "VARCHAR(16)"}, {"InitStr", "VARCHAR(255)"},
        {"Port", "INTEGER NOT NULL DEFAULT 1"}, {"Lim1", kInt}, {"Lim2", kInt},
        {"Speed", "INTEGER NOT NULL DEFAULT 9600"}, {"NewSpeed", "INTEGER NOT NULL DEFAULT 9600"},
        {"Mode", "CHAR(1)"}, {"Frame", "VARCHAR(8)"}, {"LogFile", "VARCHAR(255)"},
        {"TmCreate", kInt}, {"TmModif", kInt}},
       "ModId", {}},
      {cnf, "TB_Reactions",
       {{"ReactId", kKey}, {"Parent", kInt}, {"IsBranch", kInt}, {"Name", "VARCHAR(255)"},
        {"RFlags", kInt}, {"AlrId", kInt}, {"EvType", kInt}, {"TmCreate", kInt}, {"TmModif", kInt}},
       "ReactId", {}},
      {cnf, "TB_Tarif",
       {{"TarifId", kKey}, {"Parent", kInt}, {"IsBranch", kInt}, {"Name", "VARCHAR(255)"},
        {"Selector", "CHAR(48)"}},
       "TarifId", {}},
      {cnf, "TB_Dim",
       {{"DimId", kKey}, {"Parent", kInt}, {"IsBranch", kInt}, {"Name", "VARCHAR(64)"},
        {"Code", kIntNull}},
       "DimId", {}},
      {cnf, "TB_Sheduler",
       {{"DispId", kKey}, {"Parent", kInt}, {"IsBranch", kInt}, {"ShName", "VARCHAR(64)"},
        {"Name", "VARCHAR(255)"}, {"IsActive", kInt}, {"StartMode", kInt}, {"StartTime", kInt},
        {"StopTime", kInt}, {"TryEvery", kInt}, {"TryRetry", kInt},
        {"TryAfter", "INTEGER NOT NULL DEFAULT 1"}, {"ReactId1", kInt}, {"ReactId0", kInt},
        {"XmlAction", "INTEGER NOT NULL DEFAULT 5"}, {"XmlOption", "VARCHAR(4000)"},
        {"DocInput", kBlob}, {"TmCreate", kInt}, {"TmModif", kInt}},
       "DispId", {{"IX_Sheduler_Parent", "Parent", false}}},
      {cnf, "TB_Reports",
       {{"RepId", kKey}, {"Parent", kInt}, {"Type", "INTEGER NOT NULL DEFAULT 1"},
        {"Name", "VARCHAR(255)"}, {"Media", "VARCHAR(16)"}, {"FileName", "VARCHAR(260)"},
        {"RunCmd", "VARCHAR(2000)"}, {"UserId", kInt}, {"TmCreate", kInt}, {"TmModif", kInt},
        {"Source", kBlob}},
       "RepId", {{"IX_Reports_Parent", "Parent", false}}},
      {cnf, "TB_Depend",
       {{"ObjId", kKey}, {"VarNumb", kKey}, {"BaseId", kKey}, {"DT", kInt}},
       "ObjId, VarNumb", {{"IX_Depend_Base", "BaseId", false}}},
      {cnf, "TB_Prop",
       {{"Id", kKey}, {"PrpKey", "VARCHAR(64) NOT NULL"}, {"PrpName", "VARCHAR(255)"},
        {"PrpVal", "VARCHAR(1024)"}, {"TmCreate", kInt}, {"TmModif", kInt}},
       "Id, PrpKey", {}},
      {cnf, "TB_Strings",
       {{"Part", kKey}, {"TextId", kKey}, {"Name", "VARCHAR(255)"}, {"Comment", "VARCHAR(1024)"}},
       "Part, TextId", {}},
      // Users: the password only as a salted slow hash; SheetKey is the user's key for
      // protecting workbook sheets, handed out in place of a password.
      {cnf, "TB_User",
       {{"UserId", kKey}, {"Name", "VARCHAR(64) NOT NULL"}, {"ShName", "VARCHAR(16)"},
        {"Rights", kInt}, {"Exist", "INTEGER NOT NULL DEFAULT 1"}, {"PassHash", "VARCHAR(255)"},
        {"SheetKey", "VARCHAR(64)"}, {"TmCreate", kInt}, {"TmModif", kInt}},
       "UserId", {{"IX_User_Name", "Name", true}}},
      // The last id ODBC_NewId handed out per table and column.
      {cnf, "TB_Ids",
       {{"TblName", "VARCHAR(64) NOT NULL"}, {"ColName", "VARCHAR(64) NOT NULL"}, {"LastId", kKey}},
       "TblName, ColName", {}},

      // Archive: one row per parameter and time mark; the key serves every read by object and
      // time range.
      {data, "Trend",
       {{"ObjId", kKey}, {"DT", kKey}, {"Val", "DOUBLE PRECISION"}, {"Attr", kInt}, {"TmEnter", kInt}},
       "ObjId, DT", {}},
      // Second level: one row per parameter and day with the number of values of that day.
      {data, "Trend2",
       {{"ObjId", kKey}, {"DT", kKey}, {"DtEnd", kInt}, {"Cnt", kInt}, {"Data", kBlob}},
       "ObjId, DT", {}},
      {data, "Current",
       {{"ObjId", kKey}, {"DT", kInt}, {"Val", "DOUBLE PRECISION"}, {"Attr", kInt}, {"TmEnter", kInt}},
       "ObjId", {}},
      {data, "DevLogs",
       {{"DevId", kKey}, {"DT", kKey}, {"Lev", kInt}, {"Code", kInt}, {"Text", "VARCHAR(1024)"}},
       nullptr, {{"IX_DevLogs_DevDt", "DevId, DT", false}}},
      {data, "Logs",
       {{"DevId", kKey}, {"DT", kKey}, {"LogType", kInt}, {"ExCode", kInt}, {"LogData", kBlob}},
       "DevId, DT, LogType", {{"IX_Logs_Dt", "DT", false}}},
      {data, "TB_Ids",
       {{"TblName", "VARCHAR(64) NOT NULL"}, {"ColName", "VARCHAR(64) NOT NULL"}, {"LastId", kKey}},
       "TblName, ColName", {}},
  };
}

}  // namespace

const std::vector<SchemaTable>& SchemaTables() {
  static const std::vector<SchemaTable> tables = MakeTables();
  return tables;
}

}  // namespace vcore
