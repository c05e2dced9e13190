// The parameter link dialog's logic, without windows: the values the dialog keeps from one use
// to the next (the link record, the parameter last chosen, the aggregation functions), what its
// controls show for the active cell's comment, the device data of a chosen parameter, and the
// link composed from the controls when the author presses OK.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appbase/template_links/cell_link.h"
#include "appbase/template_links/time_marker.h"

namespace tavrin {

// One entry of a code list (aggregation periods and functions).
struct CodeEntry {
  int code = 0;
  std::string name;
  std::string comment;
};

// The 14 aggregation periods, "по интервалу" (-1) first.
const std::vector<CodeEntry>& AggregationPeriods();

// The device data of a parameter: PERIOD, DEVNUM, MEMIND and SN of its link.
struct ParameterDevice {
  int period = 0, devnum = 0, memind = 0;
  std::string sn;
};

// Reads the device data of a parameter; throws (any std::exception) when the database fails.
using DeviceReader = std::function<ParameterDevice(uint32_t oid)>;
// Reads the aggregation functions (code = TextId - 1); throws when the database fails.
using FunctionReader = std::function<std::vector<CodeEntry>()>;

// What the dialog keeps for the whole program run.
struct ParamLinkMemory {
  vlinks::celldef record;      // the link being edited, filled from the last link opened or composed
  uint32_t previous_oid = 0;  // the parameter chosen last
  std::string selected_name;  // its name
  std::vector<CodeEntry> functions;
};
ParamLinkMemory& ParamLinkUnit();

// The controls' values. The form shows them, and writes what the author changed back before OK.
struct ParamLinkControls {
  std::string label;                    // "[ObjId] name", or the link's NAME when opened
  std::vector<std::string> from_items;  // marker names in table order
  int from_index = -1;                  // -1: no FROM marker chosen
  std::vector<std::string> to_items;    // "" (no TO marker), then the marker names
  int to_index = -1;
  int from_shift = 0, to_shift = 0;
  int view_index = -1;                  // "что выводить": VIEW - 1
  int ifno_index = 0;                   // IFNO
  std::string ifno_text;                // IFNOTXT
  int ifno_color = 0;                   // IFNOCOLOR, 0x00BBGGRR
  bool aggregate = false;               // "Агрегатирование"
  int period_index = 0;                 // into AggregationPeriods()
  int function_index = -1;              // into the function list
  double koef = 1.0;
  bool multiline = false;               // "MultiLine"
  bool split = false;                   // "в столбце"
  int split_count = 1;                  // values per column, 1..999999
  int order_index = 0;                  // "Получение данных": IFSINGLE or REVERS, as MultiLine says
  int other_order = 0;                  // the other one of the two (kept while MultiLine is off/on)
  int maxcnt = 0;                       // 0..2000
  bool multiline_touched = false;       // the MultiLine box was clicked since the form opened
};

class ParamLinkEditor {
 public:
  explicit ParamLinkEditor(ParamLinkMemory& memory = ParamLinkUnit()) : m_(memory) {}

  // The form is made for the active cell's comment, with the template's markers. The function
  // list is read (through `functions`) when the memory holds none yet; a failing read leaves it
  // empty and is reported by the returned text ("" when all went well).
  std::string Open(std::string_view comment, const std::vector<vlinks::dtdef>& markers, const FunctionReader& functions);

  // A parameter was chosen in the tree. A new one reads its device data through `read`; when
  // that fails, PERIOD is 0 and the device data are cleared, so the link cannot keep another
  // parameter's device, and the error text is returned ("" otherwise).
  std::string Selected(uint32_t oid, const std::string& name, const DeviceReader& read);

  // The FROM marker box changed.
  void FromChanged(int index);
  // The MultiLine box was clicked: the order items now stand for the other key (REVERS for a run
  // of cells, IFSINGLE for one cell) and show its value; neither key changes by the click.
  void MultiLineClicked(bool checked);

  // OK is offered while a FROM marker is chosen and a parameter shows in the label.
  bool OkVisible() const { return c.from_index >= 0 && !c.label.empty(); }
  // The captions of the "Получение данных" items.
  std::pair<std::string, std::string> OrderCaptions() const;
  // Which of the dependent controls are usable.
  bool SplitBoxEnabled() const { return c.multiline; }
  bool SplitCountEnabled() const { return c.multiline && c.split; }
  bool MaxCntEnabled() const { return c.multiline || !c.multiline_touched; }

  // OK: the record from the controls and its link text; nothing, with `error` set, when the
  // controls cannot make a link (aggregation without a function, a text the link cannot hold).
  std::optional<std::string> Compose(std::string* error);

  const vlinks::celldef& Record() const { return m_.record; }
  const std::vector<CodeEntry>& Functions() const { return m_.functions; }

  ParamLinkControls c;

 private:
  ParamLinkMemory& m_;
};

}  // namespace tavrin
