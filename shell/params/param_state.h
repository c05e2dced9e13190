// The parameter editor's state without windows: one row of TB_Objects as the form holds it (texts
// where the operator types, ids where he picks from a list), its loading with the defaults of the
// storage depth, rounding and carry, the checks before a save, and the texts of its lists.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace vgui {
class TVolmora;
}

namespace stavlin::params {

// Value kinds (TB_Objects.Calc).
enum Kind { kPrimary = 0, kPreprocessor, kAggregation, kGrouping, kSelector, kManual, kLink };

// The texts of the editor's lists (index = the stored code).
const QStringList& KindTexts();
const QStringList& TypeTexts();  // index = Type - 1
const QStringList& PeriodTexts();
const QStringList& CarryPeriodTexts();

// One element of a group (a signed id) or a selector (an id and its start time as shown).
struct Element {
  int id = 0;
  QString time;  // selectors: "0" or a local date-time text
};

struct ParamState {
  int obj_id = 0;
  QString name, short_name;
  int dim_id = 0;     // -1: the unit list shows nothing chosen
  int dev_id = 0;     // 0: no device; -1 nothing chosen
  QString mem_ind;    // as typed
  int calc = kPrimary;
  int type = 1;       // Type (1..6)
  QString period;     // the period list's text: an entry or a number of seconds
  QString koeff = QStringLiteral("1"), min2, min1, max1, max2, fill_val;
  int react_alrm = 0, react_warn = 0, react_norm = 0;  // -1: nothing chosen
  bool enable_react = false, fill = false;
  bool store = true;          // "Хранение в" (DisableTrend bit 0 clear)
  bool correct_mark = false;  // "Корректировать метку времени" (DisableTrend bit 1)
  bool correct_mark_enabled = true;
  int time1 = 0, time2 = 0;
  int count_lim = 0, hi_count = 0;
  bool round = false;
  int decimals = 4;
  bool carry = false, round_down = false;
  int carry_period = 0;
  QString function;           // the function list's text ("-" none)
  QString formula;            // the formula of the formula function
  int base1 = 0, base2 = 0;   // @1 and @2
  std::vector<Element> elements;
  QString loaded_formula;     // Formula as read (the group's elements come from it)
  uint32_t tm_create = 0, tm_modif = 0;
};

// The period code of a period text: a list entry's index or a typed number; nothing when neither.
std::optional<int> PeriodOf(const QString& text);
// The period list's text of a stored period: the entry, or the number above 7.
QString PeriodText(int period);

// A number text as written into the database: trimmed, empty -> "0", the first ',' -> '.'.
QString NormaliseNumber(const QString& text);
// The value of a normalised number text ('.' the decimal point only); nothing when it is none.
std::optional<double> NumberOf(const QString& text);

// EnCarry, DcPoint and DisableTrend of the state.
int EnCarryOf(const ParamState& s);
int DcPointOf(const ParamState& s);
int DisableTrendOf(const ParamState& s);

// The storage depth shown for a stored Time1/Time2 of a periodic or non-periodic parameter.
void StorageDepth(int period, int time1, int time2, int* shown1, int* shown2);

// "Счётчик " + HiCount + CountLim zeros: the counter type's text.
QString CounterText(int hi_count, int count_lim);

// "--" or the local date-time of a time mark; marks to and from the short local text.
QString MarkText(uint32_t mark);
// A start-time text of a selector: "0" and "" are 0; nothing when it is no date-time.
std::optional<uint32_t> MarkOf(const QString& text);

// Reads parameter `id` of the configuration database (GetZnach); throws vgui::DbError when the
// row is missing or the database fails. Group elements come from Formula, selector elements and
// preprocessor bases from TB_Depend.
ParamState LoadParameter(vgui::TVolmora& cnf, int id);

// The checks before a save (CanSave), in the editor's order: the first failure's message, or
// nothing when the state can be saved.
std::optional<QString> CheckParameter(const ParamState& s);

}  // namespace stavlin::params
