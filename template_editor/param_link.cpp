// The parameter link dialog's logic (see param_link.h).
#include "template_editor/param_link.h"

#include <algorithm>
#include <exception>

namespace tavrin {

// Translates a cell's parameter link into control values and back, around a record that outlives
// the dialog. Open parses the comment into the record and derives the controls from it; Selected
// and FromChanged then write the parameter and the FROM marker straight into the record. Compose
// adds the remaining control values to a copy and stores that copy only when the link library
// finds no problem. Periods and functions are held in the controls as list positions, so the order
// of both lists must not change while a form is open.
const std::vector<CodeEntry>& AggregationPeriods() {
  static const std::vector<CodeEntry> periods = {
      {-1, "по интервалу", ""}, {1, "СУТКИ", ""},       {2, "МЕСЯЦ", ""},       {3, "КВАРТ", ""},
      {4, "ГОД", ""},           {5, "НЕДЕЛЯ", ""},      {6, "Расч.СУТКИ", ""},  {7, "Расч.МЕСЯЦ", ""},
      {60, "МИНУТА", ""},       {180, "3МИНУТы", ""},   {300, "5МИНУТ", ""},    {600, "10МИНУТ", ""},
      {1800, "30МИНУТ", ""},    {3600, "ЧАС", ""},
  };
  return periods;
}

// Every editor built without a memory of its own shares this object, so one dialog's link is the
// next one's starting point.
ParamLinkMemory& ParamLinkUnit() {
  static ParamLinkMemory memory;
  return memory;
}

namespace {

// The position of the first entry with `code`; entries with a negative code never match; 0 when
// none does.
int PositionOf(const std::vector<CodeEntry>& list, int code) {
  for (size_t i = 0; i < list.size(); ++i) {
    // For the periods, 3600 gives position 13, while 0 (no aggregation) and -1 both end at
    // position 0.
    if (list[i].code >= 0 && list[i].code == code) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace

std::string ParamLinkEditor::Open(std::string_view comment, const std::vector<vlinks::dtdef>& markers,
                                  const FunctionReader& functions) {
  vlinks::celldef& r = m_.record;
  // Only these keys start empty. Others, such as View or Koef, stay from the previous link unless
  // the parse changes them.
  r.ObjId = 0;
  r.FromName.clear();
  r.ToName.clear();
  r.FromShift = 0;
  r.ToShift = 0;
  r.Name.clear();
  // A comment that is no parameter link keeps the earlier values of the keys it did not reach.
  vlinks::ParseCellLink(comment, r);
  // What the tree shows selected is the link's parameter.
  m_.previous_oid = r.ObjId;
  m_.selected_name = r.Name;

  // Fresh defaults matter: from_index stays -1 when no marker has the link's FROM name, and OK is
  // then hidden.
  c = ParamLinkControls{};
  c.label = r.Name;
  for (const vlinks::dtdef& m : markers) c.from_items.push_back(m.Name);
  c.to_items.push_back("");
  for (const vlinks::dtdef& m : markers) c.to_items.push_back(m.Name);
  for (size_t i = 0; i < c.from_items.size(); ++i) {
    if (c.from_items[i] == r.FromName) {
      c.from_index = static_cast<int>(i);
      break;
    }
  }
  // An empty or unknown TO name leaves to_index at -1, which Compose treats like the blank item 0.
  if (!r.ToName.empty()) {
    for (size_t i = 1; i < c.to_items.size(); ++i) {
      if (c.to_items[i] == r.ToName) {
        c.to_index = static_cast<int>(i);
        break;
      }
    }
  }

  std::string error;
  // A list once read is reused by later dialogs; after a failure it is still empty, so the next
  // Open tries again.
  if (m_.functions.empty() && functions) {
    try {
      m_.functions = functions();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }

  c.from_shift = r.FromShift;
  c.to_shift = r.ToShift;
  // VIEW counts from 1: VIEW 2 is item 1, and VIEW 0 becomes -1, no item. Compose adds the 1 back.
  c.view_index = r.View - 1;
  c.ifno_index = r.IfNo;
  c.ifno_text = r.IfNoText;
  c.ifno_color = r.IfNoColor;
  c.maxcnt = r.MaxCnt;
  c.multiline = r.MultiLine;
  c.split = false;
  // The count box needs at least 1 even when the link does not split: Split 0 gives count 1 with
  // the split box off.
  c.split_count = std::clamp(r.Split, 1, 999999);
  if (r.MultiLine) {
    c.order_index = r.Revers;
    c.other_order = r.IfSingle;
    c.split = r.Split > 0;
  } else {
    c.order_index = r.IfSingle;
    c.other_order = r.Revers;
  }
  c.function_index = m_.functions.empty() ? -1 : PositionOf(m_.functions, r.Func);
  c.period_index = PositionOf(AggregationPeriods(), r.NewPeriod);
  c.koef = r.Koef;
  // Tests for nonzero, not positive, because -1 is the code of the first period.
  c.aggregate = r.NewPeriod != 0;
  return error;
}

std::string ParamLinkEditor::Selected(uint32_t oid, const std::string& name, const DeviceReader& read) {
  vlinks::celldef& r = m_.record;
  std::string error;
  // Choosing the same parameter again keeps the device data already in the record and reads
  // nothing.
  if (oid != m_.previous_oid) {
    try {
      ParameterDevice d = read(oid);
      r.Period = d.period;
      r.DevNum = d.devnum;
      r.MemInd = d.memind;
      r.SN = d.sn;
    } catch (const std::exception& e) {
      r.Period = 0;
      r.DevNum = 0;
      r.MemInd = 0;
      r.SN.clear();
      error = e.what();
    }
  }
  m_.previous_oid = oid;
  r.ObjId = oid;
  m_.selected_name = name;
  c.label = "[" + std::to_string(oid) + "] " + name;
  return error;
}

void ParamLinkEditor::FromChanged(int index) {
  c.from_index = index;
  // An index outside the list, such as -1, leaves the record's FromName as it was.
  if (index >= 0 && index < static_cast<int>(c.from_items.size())) m_.record.FromName = c.from_items[static_cast<size_t>(index)];
}

void ParamLinkEditor::MultiLineClicked(bool checked) {
  // Swapped only on a real change, so a repeated call with the same state cannot exchange the two
  // keys.
  if (checked != c.multiline) std::swap(c.order_index, c.other_order);
  c.multiline = checked;
  c.multiline_touched = true;
  if (checked && c.split) c.split_count = std::clamp(m_.record.Split, 1, 999999);
}

std::pair<std::string, std::string> ParamLinkEditor::OrderCaptions() const {
  if (!c.multiline_touched) return {"1-й элемент", "Последний эл-т"};
  if (c.multiline) return {"По возрастанию времени", "По убыванию времени"};
  return {"Первый элемент", "Последний элемент"};
}

std::optional<std::string> ParamLinkEditor::Compose(std::string* error) {
  vlinks::celldef r = m_.record;
  // Checked first because both indexes go into the lists below; with aggregation off they are not
  // used.
  if (c.aggregate && (c.function_index < 0 || c.function_index >= static_cast<int>(m_.functions.size()) ||
                      c.period_index < 0 || c.period_index >= static_cast<int>(AggregationPeriods().size()))) {
    *error = "Не выбраны период и функция агрегатирования";
    return std::nullopt;
  }
  r.View = c.view_index + 1;
  r.IfNo = c.ifno_index;
  r.IfNoText = c.ifno_text;
  r.IfNoColor = c.ifno_color;
  r.FromShift = c.from_shift;
  r.Name = m_.selected_name;
  r.ToName = c.to_index > 0 && c.to_index < static_cast<int>(c.to_items.size()) ? c.to_items[static_cast<size_t>(c.to_index)] : "";
  r.ToShift = c.to_shift;
  r.Koef = c.koef;
  if (c.aggregate) {
    r.NewPeriod = AggregationPeriods()[static_cast<size_t>(c.period_index)].code;
    r.Func = m_.functions[static_cast<size_t>(c.function_index)].code;
  } else {
    // Func is left alone, so the record still remembers the function when aggregation is switched
    // off.
    r.NewPeriod = 0;
  }
  r.MultiLine = c.multiline;
  // Zero means no split: a count of 5 with either box off is written as 0.
  r.Split = c.multiline && c.split ? c.split_count : 0;
  r.MaxCnt = c.maxcnt;
  // The order choice belongs to the kind of link the MultiLine box shows; the other key keeps
  // its value.
  (c.multiline ? r.Revers : r.IfSingle) = c.order_index;
  (c.multiline ? r.IfSingle : r.Revers) = c.other_order;
  if (std::string problem = vlinks::CellLinkProblem(r); !problem.empty()) {
    *error = problem;
    return std::nullopt;
  }
  // Stored only after the check, so a refused attempt does not alter the shared record.
  m_.record = r;
  *error = "";
  return vlinks::ComposeCellLink(r);
}

}  // namespace tavrin
