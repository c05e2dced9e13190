// The logic of the other link dialogs (see link_editors.h).
#include "template_editor/link_editors.h"

#include <algorithm>

#include "platform/os/ascii_text.h"
#include "appbase/template_links/link_text.h"
#include "appbase/template_links/other_links.h"

namespace tavrin {

// ---- Time marker ------------------------------------------------------------------------------

vlinks::dtdef& MarkerUnit() {
  // One record for the whole process, created at the first call. Callers get a reference, so a
  // change made through one is seen by the others.
  static vlinks::dtdef record;
  return record;
}

// The defaults go into the record first and the comment is parsed over them, so a new marker opens
// with a free number and a name made from it, for example DT3 for number 3. The controls are then
// derived from the record.
void MarkerEditor::Open(std::string_view comment, const std::vector<vlinks::dtdef>& markers) {
  r_.Query = "Select date";
  r_.Type = 5;
  r_.Number = vlinks::NextTimeMarkerNumber(markers);
  r_.Name = "DT" + std::to_string(r_.Number);
  vlinks::ParseTimeMarker(comment, r_);
  c = MarkerControls{};
  // Types 0 to 7 are list entries, while a larger type is a length in seconds shown under entry 0.
  // So 3600 opens as entry 0 with 3600 seconds, and 8 is raised to 10.
  if (r_.Type > 7) {
    c.type_index = 0;
    c.seconds = std::clamp(r_.Type, 10, 86400);
    c.seconds_visible = true;
  } else {
    c.type_index = std::max(0, r_.Type);
    c.seconds_visible = false;
  }
  c.dont_ask = r_.DontAsk == 1;
  c.question = r_.Query;
  c.name = r_.Name;
}

void MarkerEditor::TypeClicked(int index) {
  c.type_index = index;
  c.seconds_visible = index == 0;
}

std::optional<std::string> MarkerEditor::Compose(std::string* error) {
  // Works on a copy, so a refused input leaves the stored record as it was.
  vlinks::dtdef r = r_;
  // The reverse of Open: entry 3 gives type 3, while entry 0 stands for the number of seconds.
  r.Type = c.type_index != 0 ? c.type_index : c.seconds;
  r.Query = c.question;
  r.Name = c.name;
  r.DontAsk = c.dont_ask ? 1 : 0;
  if (std::string problem = vlinks::TimeMarkerProblem(r); !problem.empty()) {
    *error = problem;
    return std::nullopt;
  }
  r_ = r;
  return vlinks::ComposeTimeMarker(r);
}

// ---- Query link -------------------------------------------------------------------------------

const std::vector<std::string>& QueryDataSources() {
  // The order is the meaning of dsn_index: Open sets 1 for Volmora, and both text builders use the
  // index to look up the name here.
  static const std::vector<std::string> names = {"VolmoraCNF", "Volmora"};
  return names;
}

namespace {

// A number key: 0 when absent; false (value unchanged) when present but no integer.
bool NumberKey(std::string_view text, const char* key, int* value, std::string* error) {
  const std::string v = vlinks::KeyValue(text, key);
  if (v.empty()) {
    *value = 0;
    return true;
  }
  if (vlinks::ParseInt32(v, value)) return true;
  *error = "'" + v + "' is not a valid integer value (" + key + ")";
  return false;
}

}  // namespace

// Returns the error text, or an empty string on success. On an error the controls read up to that
// point keep their values, and the later keys are not read.
std::string QueryEditor::Open(std::string_view comment) {
  c = QueryControls{};
  // The name is compared without regard to case; an absent or different DSN selects entry 0.
  c.dsn_index = vos::UpperAscii(vlinks::KeyValue(comment, "DSN")) == "VOLMORA" ? 1 : 0;
  c.select = vlinks::KeyValue(comment, "SELECT");
  c.from = vlinks::KeyValue(comment, "FROM");
  c.where = vlinks::KeyValue(comment, "WHERE");
  c.orderby = vlinks::KeyValue(comment, "ORDERBY");
  std::string error;
  // The || stops at the first bad key, so the message names that one and LIMIT is not read after a
  // bad ASTIME.
  if (!NumberKey(comment, "ASTIME", &c.astime, &error) || !NumberKey(comment, "LIMIT", &c.limit, &error)) return error;
  c.astime = std::clamp(c.astime, 0, 32);
  c.limit = std::clamp(c.limit, 0, 100000);
  int shift = 0;
  if (!NumberKey(comment, "SHIFT", &shift, &error)) return error;
  // Any number but 0 switches the shift on.
  c.shift = shift != 0;
  return "";
}

std::optional<std::string> QueryEditor::Compose(std::string* error) const {
  vlinks::QueryLink q;
  // The clamp keeps the lookup in range: an index of -1, cast to size_t, would be far past the end
  // of the list.
  q.Dsn = QueryDataSources()[static_cast<size_t>(std::clamp(c.dsn_index, 0, 1))];
  q.Select = c.select;
  q.From = c.from;
  q.Where = c.where;
  q.OrderBy = c.orderby;
  q.AsTime = c.astime;
  q.Limit = c.limit;
  q.Shift = c.shift;
  if (std::string problem = vlinks::QueryLinkProblem(q); !problem.empty()) {
    *error = problem;
    return std::nullopt;
  }
  return vlinks::ComposeQueryLink(q);
}

// Unlike Compose, this leaves out ASTIME, LIMIT and SHIFT and does not check the fields, so it
// gives a text even for input that Compose would refuse.
std::string QueryEditor::TestLinkText() const {
  return "DSN=" + QueryDataSources()[static_cast<size_t>(std::clamp(c.dsn_index, 0, 1))] + " SELECT=\"" + c.select +
         "\" FROM=\"" + c.from + "\" WHERE=\"" + c.where + "\" ORDERBY=\"" + c.orderby + "\"";
}

// ---- Write-back link --------------------------------------------------------------------------

std::string WriteEditor::Open(std::string_view comment) {
  c = WriteControls{};
  std::string error;
  int oid = 0;
  // A key that is absent gives 0 and passes. A malformed or negative one sets the error, and the
  // return below then leaves NROW unread.
  if (NumberKey(comment, "WRITEOID", &oid, &error)) {
    if (oid < 0) {
      error = "WRITEOID " + std::to_string(oid) + " is out of range";
    } else {
      c.oid = static_cast<uint32_t>(oid);
    }
  }
  if (!error.empty()) return error;
  int rows = 0;
  if (!NumberKey(comment, "NROW", &rows, &error)) return error;
  c.fixed_rows = rows != 0;
  // NROW other than 0 means a fixed count, even when it is negative: -5 opens as fixed with 1 row.
  if (c.fixed_rows) c.rows = std::clamp(rows, 1, 100000);
  return "";
}

void WriteEditor::Selected(uint32_t oid, const std::string& name) {
  c.oid = oid;
  c.label = name;
}

std::optional<std::string> WriteEditor::Compose(std::string* error) const {
  if (!OkEnabled()) {
    *error = "Не выбран параметр";
    return std::nullopt;
  }
  // 0 stands for no fixed count, matching how Open reads it.
  return vlinks::ComposeWriteLink(c.oid, c.fixed_rows ? c.rows : 0);
}

// ---- Property link ----------------------------------------------------------------------------

void PropEditor::Open(std::string_view comment) {
  // The reset has to come first: the loop below appends to the lists and takes the first device
  // whose serial matches, as long as device_index is negative.
  c = PropControls{};
  key_ = vlinks::KeyValue(comment, "PROP");
  serial_ = vlinks::KeyValue(comment, "SN");
  if (key_.empty()) key_ = "none";
  if (serial_.empty()) serial_ = "none";
  for (const PropDevice& d : src_.devices()) {
    c.device_items.push_back("[" + d.serial + "] " + d.name);
    c.device_ids.push_back(d.dev_id);
    if (c.device_index < 0 && d.serial == serial_) c.device_index = static_cast<int>(c.device_ids.size()) - 1;
  }
  // When no device has the link's serial, the first one is chosen, and Compose will then write
  // that device's serial.
  if (c.device_index < 0 && !c.device_ids.empty()) c.device_index = 0;
  // Fills the key list, and through KeyChanged the value and the labels; with no devices it gets a
  // negative index and leaves the keys empty.
  DeviceChanged(c.device_index);
}

// key_ is not reset here, so a key chosen earlier is selected again if the new device has it too.
void PropEditor::DeviceChanged(int index) {
  c.device_index = index;
  serial_ = "(none)";
  c.key_items.clear();
  c.key_index = -1;
  // values_ runs parallel to key_items; both are cleared and filled together because KeyChanged
  // uses one index for both.
  values_.clear();
  if (index >= 0 && index < static_cast<int>(c.device_ids.size())) {
    const int dev = c.device_ids[static_cast<size_t>(index)];
    if (std::optional<std::string> sn = src_.serial(dev)) serial_ = *sn;
    for (auto& [key, value] : src_.properties(dev)) {
      c.key_items.push_back(key);
      values_.push_back(value);
      if (c.key_index < 0 && key == key_) c.key_index = static_cast<int>(c.key_items.size()) - 1;
    }
  }
  // A device without the wanted key falls back to its first one; with no properties the index
  // stays -1.
  if (c.key_index < 0 && !c.key_items.empty()) c.key_index = 0;
  KeyChanged(c.key_index);
}

void PropEditor::KeyChanged(int index) {
  c.key_index = index;
  const bool chosen = index >= 0 && index < static_cast<int>(c.key_items.size());
  // Compose writes key_ as it stands, so a missing selection or an empty key becomes "none" here.
  key_ = chosen && !c.key_items[static_cast<size_t>(index)].empty() ? c.key_items[static_cast<size_t>(index)] : "none";
  value_ = chosen ? values_[static_cast<size_t>(index)] : "none";
  c.value_label = "Текущее значение: " + key_ + "=" + value_;
  std::optional<std::string> comment = src_.comment(key_);
  c.comment_label = comment ? *comment : "(Описание свойства отсутствует)";
}

std::string PropEditor::Compose() const { return vlinks::ComposePropLink(key_, serial_); }

// ---- RTD cell formula -------------------------------------------------------------------------

std::string RtdFormulaName(std::string_view formula) {
  size_t at = formula.find("\"NAME=");
  if (at == std::string_view::npos) return "";
  std::string name;
  // Starts after the six characters of "NAME= with its opening quote. Inside a formula string a
  // doubled quote stands for one, so A ""B"" C is read as A "B" C, and a single quote ends the
  // name.
  for (size_t i = at + 6; i < formula.size(); ++i) {
    if (formula[i] == '"') {
      if (i + 1 < formula.size() && formula[i + 1] == '"') {
        name += '"';
        ++i;
        continue;
      }
      break;
    }
    name += formula[i];
  }
  return name;
}

void RtdEditor::Open(std::string_view formula) {
  c = RtdControls{};
  int view = 0;
  vlinks::ReadRtdFormula(formula, &c.oid, &view);
  // Any view other than 1 is treated as 0.
  c.view = view == 1 ? 1 : 0;
  c.label = RtdFormulaName(formula);
}

void RtdEditor::Selected(uint32_t oid, const std::string& name) {
  c.oid = oid;
  c.label = name;
}

std::string RtdEditor::Compose() const { return vlinks::ComposeRtdFormula(c.oid, c.label, c.view); }

}  // namespace tavrin
