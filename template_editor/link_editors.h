// The logic of the template editor's other link dialogs, without windows: the time marker, the
// query link, the write-back link, the property link and the RTD cell formula. Each editor reads
// the active cell's text into the values its controls show and composes the new text from them
// through the shared link library; Compose refuses (with a reason) what no link can hold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appbase/template_links/query_link.h"
#include "appbase/template_links/time_marker.h"

namespace tavrin {

// ---- Time marker ------------------------------------------------------------------------------
// The marker record lasts the whole run, so what an opened text does not carry stays from the
// previous use (DONTASK in particular).
vlinks::dtdef& MarkerUnit();

struct MarkerControls {
  int type_index = 5;     // 0 "NNNNN sec", 1..7 the period codes
  int seconds = 10;       // 10..86400, used with item 0
  bool seconds_visible = false;
  std::string question;   // QUERY
  std::string name;       // NAME (not editable)
  bool dont_ask = false;  // DONTASK
};

class MarkerEditor {
 public:
  explicit MarkerEditor(vlinks::dtdef& record = MarkerUnit()) : r_(record) {}
  // A new marker gets the next number, "DT<n>", TYPE 5 and "Select date"; a cell holding a
  // marker overwrites them with its own.
  void Open(std::string_view comment, const std::vector<vlinks::dtdef>& markers);
  void TypeClicked(int index);
  std::optional<std::string> Compose(std::string* error);
  const vlinks::dtdef& Record() const { return r_; }
  MarkerControls c;

 private:
  vlinks::dtdef& r_;
};

// ---- Query link -------------------------------------------------------------------------------
struct QueryControls {
  int dsn_index = 0;  // 0 "VolmoraCNF", 1 "Volmora"
  std::string select, from, where, orderby;
  int astime = 0;     // 0..32
  int limit = 0;      // 0..100000
  bool shift = false;
};
const std::vector<std::string>& QueryDataSources();

class QueryEditor {
 public:
  // Reads the link's keys; a number key that is no integer is reported ("" when all read) and
  // the controls keep what was read.
  std::string Open(std::string_view comment);
  std::optional<std::string> Compose(std::string* error) const;
  // The link of a test run: data source and the four texts only.
  std::string TestLinkText() const;
  QueryControls c;
};

// ---- Write-back link --------------------------------------------------------------------------
struct WriteControls {
  uint32_t oid = 0;
  std::string label;       // the chosen parameter's name
  bool fixed_rows = false; // "фикс. количество:"
  int rows = 1;            // 1..100000
};

class WriteEditor {
 public:
  // A WRITEOID or NROW that is no integer is reported; the values read so far stay.
  std::string Open(std::string_view comment);
  void Selected(uint32_t oid, const std::string& name);
  // OK is usable once a parameter is known: a link to ObjId 0 would write into no parameter.
  bool OkEnabled() const { return c.oid != 0; }
  std::optional<std::string> Compose(std::string* error) const;
  WriteControls c;
};

// ---- Property link ----------------------------------------------------------------------------
struct PropDevice {
  int dev_id = 0;
  std::string name, serial;
};
// What the property dialog reads; each may throw.
struct PropSource {
  std::function<std::vector<PropDevice>()> devices;
  std::function<std::optional<std::string>(int dev_id)> serial;
  std::function<std::vector<std::pair<std::string, std::string>>(int dev_id)> properties;
  std::function<std::optional<std::string>(const std::string& key)> comment;
};

struct PropControls {
  std::vector<std::string> device_items;  // "[serial] name"
  std::vector<int> device_ids;
  int device_index = -1;
  std::vector<std::string> key_items;
  int key_index = -1;
  std::string value_label;    // "Текущее значение: key=value"
  std::string comment_label;  // the property's description
};

class PropEditor {
 public:
  explicit PropEditor(PropSource source) : src_(std::move(source)) {}
  // Reads the link and the devices, selects the link's device (the first when it is gone) and
  // its key (the first when it is gone).
  void Open(std::string_view comment);
  void DeviceChanged(int index);
  void KeyChanged(int index);
  std::string Compose() const;
  const std::string& Key() const { return key_; }
  const std::string& Serial() const { return serial_; }
  PropControls c;

 private:
  PropSource src_;
  std::string key_ = "none", serial_ = "none", value_ = "none";
  std::vector<std::string> values_;  // the values of key_items
};

// ---- RTD cell formula -------------------------------------------------------------------------
struct RtdControls {
  uint32_t oid = 0;
  std::string label;  // the chosen parameter's name; the formula's NAME until one is chosen
  int view = 0;       // 0 value, 1 time mark
};

class RtdEditor {
 public:
  void Open(std::string_view formula);
  void Selected(uint32_t oid, const std::string& name);
  bool OkEnabled() const { return c.oid != 0; }
  std::string Compose() const;
  RtdControls c;
};

// The NAME topic of an RTD formula (doubled quotes undone), "" without one.
std::string RtdFormulaName(std::string_view formula);

}  // namespace tavrin
