// The object tree's reads: one column list for every row read, a statement per shape.
#include "appbase/configuration/config_objects.h"

#include "platform/core/volmora.h"

namespace vapp::config {

namespace {

// The columns of an Object, in the order ReadRow takes them.
#define OBJECT_COLUMNS                                                                            \
  "TB_Objects.ObjId,TB_Objects.Parent,TB_Objects.Name,TB_Objects.ShortName,TB_Objects.Type," \
  "TB_Objects.Calc,TB_Objects.DevId,TB_Objects.MemInd,TB_Objects.Period,TB_Objects.DimId"

// The next row: true when one was read, false at the end (the class throws DbError for a
// failing statement; Fetch's 100, no more rows, is a result).
bool Next(volmora& db) { return db.Fetch() == 0; }

// GetText fills the local string through its pointer. Columns count from 1 here, as in ReadRow.
std::string Text(volmora& db, int column) {
  std::string text;
  db.GetText(column, &text);
  return text;
}

// The cast turns a negative key into a large positive one (-1 becomes 4294967295), so a test for
// ids above 0 belongs in the SQL, as Objects and Children have it.
uint32_t Id(volmora& db, int column) { return static_cast<uint32_t>(db.GetInt(column)); }

// The positions 1 to 10 mirror OBJECT_COLUMNS. A column added, removed or moved there has to
// change here too, or fields silently take a neighbour's value. Next must have returned true
// first.
Object ReadRow(volmora& db) {
  Object o;
  o.id = Id(db, 1);
  o.parent = Id(db, 2);
  o.name = Text(db, 3);
  o.short_name = Text(db, 4);
  o.type = db.GetInt(5);
  o.calc = db.GetInt(6);
  o.device = Id(db, 7);
  o.mem_ind = db.GetInt(8);
  o.period = db.GetInt(9);
  o.dim = Id(db, 10);
  return o;
}

// Drains the statement executed last on `db`, so no other statement may run on it in between. The
// order is that of the query's ORDER BY, and no rows gives an empty vector.
std::vector<Object> ReadRows(volmora& db) {
  std::vector<Object> rows;
  while (Next(db)) rows.push_back(ReadRow(db));
  return rows;
}

}  // namespace

std::optional<Object> ReadObject(volmora& db, uint32_t id) {
  db.Execute("SELECT " OBJECT_COLUMNS " FROM TB_Objects WHERE ObjId=?", id);
  if (!Next(db)) return std::nullopt;
  return ReadRow(db);
}

std::optional<std::string> ObjectName(volmora& db, uint32_t id) {
  db.Execute("SELECT Name FROM TB_Objects WHERE ObjId=?", id);
  if (!Next(db)) return std::nullopt;
  return Text(db, 1);
}

uint32_t DeviceOf(volmora& db, uint32_t id) {
  db.Execute("SELECT DevId FROM TB_Objects WHERE ObjId=?", id);
  // A stored DevId of 0 and a missing row both come out as 0, so callers can't tell them apart.
  return Next(db) ? Id(db, 1) : 0;
}

std::optional<Device> DeviceOfParameter(volmora& db, uint32_t id) {
  // The join drops a parameter whose device row is gone. DevId<>0 keeps "no device" from matching
  // a device row numbered 0.
  db.Execute("SELECT TB_Devices.DevId,TB_Devices.Name,TB_Devices.SerialNumb,TB_Devices.DevNum,TB_Devices.Type "
             "FROM TB_Objects,TB_Devices WHERE TB_Objects.ObjId=? AND TB_Objects.DevId<>0 AND "
             "TB_Objects.DevId=TB_Devices.DevId", id);
  if (!Next(db)) return std::nullopt;
  Device d;
  d.id = Id(db, 1);
  d.name = Text(db, 2);
  d.serial = Text(db, 3);
  d.number = db.GetInt(4);
  d.type = db.GetInt(5);
  return d;
}

std::vector<Object> Objects(volmora& db) {
  db.Execute("SELECT " OBJECT_COLUMNS " FROM TB_Objects WHERE ObjId>0 ORDER BY ObjId");
  return ReadRows(db);
}

std::vector<Object> Children(volmora& db, uint32_t parent) {
  // With parent 0 this lists the top of the tree. ObjId>0 keeps out a row 0, which could otherwise
  // show up as its own child.
  db.Execute("SELECT " OBJECT_COLUMNS " FROM TB_Objects WHERE Parent=? AND ObjId>0 ORDER BY ObjId", parent);
  return ReadRows(db);
}

std::vector<Object> DeviceObjects(volmora& db, uint32_t device) {
  db.Execute("SELECT " OBJECT_COLUMNS " FROM TB_Objects WHERE DevId=? ORDER BY MemInd,ObjId", device);
  return ReadRows(db);
}

uint32_t DeviceParameter(volmora& db, uint32_t device, int mem_ind) {
  // Just the first row is fetched, so the ORDER BY is what makes the result the lowest id.
  db.Execute("SELECT ObjId FROM TB_Objects WHERE DevId=? AND MemInd=? ORDER BY ObjId", device, mem_ind);
  return Next(db) ? Id(db, 1) : 0;
}

std::vector<Object> SerialObjects(volmora& db, const std::string& serial) {
  // Both tables have a DevId, Name and Type, which is why the column list carries table names.
  db.Execute("SELECT " OBJECT_COLUMNS " FROM TB_Objects,TB_Devices WHERE TB_Objects.DevId=TB_Devices.DevId AND "
             "TB_Devices.SerialNumb=? ORDER BY TB_Objects.MemInd,TB_Objects.ObjId", serial);
  return ReadRows(db);
}

std::vector<uint32_t> SerialDevices(volmora& db, const std::string& serial) {
  // COALESCE counts a NULL IsBranch as 0; a plain IsBranch=0 would drop those devices.
  db.Execute("SELECT DevId FROM TB_Devices WHERE SerialNumb=? AND DevId>0 AND COALESCE(IsBranch,0)=0 ORDER BY DevId",
             serial);
  std::vector<uint32_t> ids;
  while (Next(db)) ids.push_back(Id(db, 1));
  return ids;
}

std::optional<Object> FindParameter(volmora& db, int mem_ind, const std::string& serial) {
  // Values are bound in the order of the question marks: serial first, then mem_ind, the reverse
  // of the parameter list.
  db.Execute("SELECT " OBJECT_COLUMNS " FROM TB_Objects,TB_Devices WHERE TB_Objects.DevId=TB_Devices.DevId AND "
             "TB_Devices.SerialNumb=? AND TB_Objects.MemInd=? ORDER BY TB_Objects.ObjId", serial, mem_ind);
  if (!Next(db)) return std::nullopt;
  return ReadRow(db);
}

}  // namespace vapp::config
