// The lists of the configuration database ("VolmoraCNF") that the assistant shows: computed
// parameters, parameters whose device does not exist, parameters sharing a device and memory
// index, and the parameters of one device. Each opens the data source on the component given,
// reads, and closes it again; a database failure throws the component's DbError.
#pragma once

#include "components/data/tvolmora.h"
#include "tools/Tolmen/list_page.h"

namespace tolmen {

// "VolmoraCNF" open on a component for the life of the object: closed again at its end, also
// when a call throws.
class ConfigOpen {
 public:
  explicit ConfigOpen(vgui::TVolmora& db) : db_(db) { db_.Open(QStringLiteral("VolmoraCNF")); }
  ~ConfigOpen() { db_.Close(); }
  ConfigOpen(const ConfigOpen&) = delete;
  ConfigOpen& operator=(const ConfigOpen&) = delete;

 private:
  vgui::TVolmora& db_;
};

// Rows that the order leaves equal come by ObjId, so that every engine lists them alike.

// "Вычисл.параметры": every parameter with Calc > 0, by Parent; names only, no empty note.
ListPage ComputedParameters(vgui::TVolmora& db);

// "Висящие параметры": parameters (Type > 0) whose DevId names no device; "[Dev<n>] <name>".
ListPage UnboundParameters(vgui::TVolmora& db);

// "Дубли": of every run of parameters sharing DevId and MemInd (ordered by ObjId within the
// run), the second one, once; "[Dev<n>] <name>".
ListPage DuplicatedParameters(vgui::TVolmora& db);

// "Список параметров": the rows of one device, by Parent and MemInd; names.
ListPage DeviceParameters(vgui::TVolmora& db, int dev_id);

}  // namespace tolmen
