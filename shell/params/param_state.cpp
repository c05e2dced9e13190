// The parameter editor's state, loading and checks (see param_state.h).
#include "shell/params/param_state.h"

#include <QDateTime>
#include <cmath>

#include "components/data/date_text.h"
#include "components/data/tvolmora.h"
#include "shell/params/elements.h"

namespace stavlin::params {

// Holds the editor's form of a TB_Objects row and the conversions between its texts and the stored
// codes. LoadParameter reads the row, replaces missing storage depths with defaults and then adds
// what the kind needs from Formula or TB_Depend. CheckParameter tests the typed texts with
// PeriodOf, NormaliseNumber, NumberOf and MarkOf, the same functions SaveParameter converts them
// with, so a text accepted here converts there too. The positions in the text lists are stored
// codes, so reordering a list would change the meaning of existing rows.
const QStringList& KindTexts() {
  static const QStringList texts = {QStringLiteral("первичная"),      QStringLiteral("препроцессор"),
                                    QStringLiteral("агрегатирование"), QStringLiteral("группирование"),
                                    QStringLiteral("селектор"),       QStringLiteral("ручной ввод"),
                                    QStringLiteral("ссылка")};
  return texts;
}

const QStringList& TypeTexts() {
  static const QStringList texts = {QStringLiteral("вещественная"), QStringLiteral("логическая"),
                                    QStringLiteral("вещественная управляющая"),
                                    QStringLiteral("логическая управляющая"), QStringLiteral("event"),
                                    QStringLiteral("счётчик")};
  return texts;
}

const QStringList& PeriodTexts() {
  // PeriodOf returns the position as the code: "МЕСЯЦ" is 2. Numbers above 7 are lengths in
  // seconds and have no entry.
  static const QStringList texts = {QStringLiteral("непериодическое"), QStringLiteral("СУТКИ"),
                                    QStringLiteral("МЕСЯЦ"),           QStringLiteral("КВАРТАЛ"),
                                    QStringLiteral("ГОД"),             QStringLiteral("НЕДЕЛЯ"),
                                    QStringLiteral("РАСЧ.СУТК"),       QStringLiteral("РАСЧ.МЕСЦ")};
  return texts;
}

const QStringList& CarryPeriodTexts() {
  // Entries 0 and 7 have the same text, so a code cannot be found from its text; the list has to
  // be handled by index.
  static const QStringList texts = {QStringLiteral("РСЧ.МЕСЦ"), QStringLiteral("СУТКИ"),  QStringLiteral("МЕСЯЦ"),
                                    QStringLiteral("КВАРТАЛ"),  QStringLiteral("ГОД"),    QStringLiteral("НЕДЕЛЯ"),
                                    QStringLiteral("РСЧ.СУТК"), QStringLiteral("РСЧ.МЕСЦ")};
  return texts;
}

std::optional<int> PeriodOf(const QString& text) {
  // An entry must match exactly, as only the typed number below is trimmed. A typed "3" gives 3,
  // the same code as "КВАРТАЛ", and "1800" gives 1800.
  int index = PeriodTexts().indexOf(text);
  if (index >= 0) return index;
  bool ok = false;
  int n = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return n;
}

QString PeriodText(int period) {
  if (period >= 0 && period <= 7) return PeriodTexts()[period];
  return QString::number(period);
}

QString NormaliseNumber(const QString& text) {
  QString t = text.trimmed();
  if (t.isEmpty()) return QStringLiteral("0");
  int comma = t.indexOf(QLatin1Char(','));
  // Only the first comma changes: " 12,5 " gives "12.5", but "1,234,5" gives "1.234,5", which
  // NumberOf then refuses.
  if (comma >= 0) t[comma] = QLatin1Char('.');
  return t;
}

std::optional<double> NumberOf(const QString& text) {
  bool ok = false;
  double v = text.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Bit 0 is the carry, bit 1 rounding down, and the period code sits above them: both flags with
// period 2 give 1 + 2 + 8 = 11. LoadParameter takes it apart with the same masks and a shift by 2.
int EnCarryOf(const ParamState& s) { return (s.carry ? 1 : 0) + (s.round_down ? 2 : 0) + 4 * s.carry_period; }

// The 10 keeps rounding to 0 decimals (stored as 10) apart from no rounding (stored as 0); 4
// decimals are stored as 14.
int DcPointOf(const ParamState& s) { return s.round ? s.decimals + 10 : 0; }

int DisableTrendOf(const ParamState& s) {
  // The time mark bit counts only while its box is enabled, so a tick left in a disabled box is
  // not stored.
  return (s.store ? 0 : 1) + (s.correct_mark_enabled && s.correct_mark ? 2 : 0);
}

void StorageDepth(int period, int time1, int time2, int* shown1, int* shown2) {
  // The steps build on each other, so time1 must be final before time2 is derived. A periodic
  // parameter with 0 and 0 gets 500 and 1000, a non-periodic one 50 and 100.
  if (time1 == 0) time1 = period != 0 ? 500 : 50;
  time1 = std::max(time1, 2);
  if (time2 == 0) time2 = 2 * time1;
  // Lifts a second depth that lies more than 2 below the first: 500 and 100 become 500 and 501,
  // while 10 and 8 stay.
  if (time1 - 2 > time2) time2 = time1 + 1;
  *shown1 = time1;
  *shown2 = time2;
}

QString CounterText(int hi_count, int count_lim) {
  // A HiCount of 3 with a CountLim of 5 gives "Счётчик 300000"; a negative limit adds no zeros.
  return QStringLiteral("Счётчик ") + QString::number(hi_count) + QString(std::max(count_lim, 0), QLatin1Char('0'));
}

QString MarkText(uint32_t mark) {
  if (mark == 0) return QStringLiteral("--");
  return vgui::MarkDateTimeText(mark);
}

std::optional<uint32_t> MarkOf(const QString& text) {
  QString t = text.trimmed();
  if (t.isEmpty() || t == QStringLiteral("0")) return 0u;
  // Each format must fit the whole text. The one with "h:mm" takes hours of one digit, and a date
  // alone means local midnight.
  for (const char* format : {"dd.MM.yyyy hh:mm:ss", "dd.MM.yyyy hh:mm", "dd.MM.yyyy h:mm", "dd.MM.yyyy"}) {
    QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(format));
    if (!dt.isValid()) continue;
    qint64 secs = dt.toSecsSinceEpoch();
    // Mark 0 already stands for no start time, so a date-time that falls on it or before it is
    // refused, as is one beyond 31 bits.
    if (secs <= 0 || secs > 0x7FFFFFFF) return std::nullopt;
    return static_cast<uint32_t>(secs);
  }
  return std::nullopt;
}

namespace {

// Fifteen significant digits show 0.1 as "0.1" and not with the tail of its binary form. A large
// value may come out with an exponent, which NumberOf can read back.
QString General(double v) { return QString::number(v, 'g', 15); }

int BaseOf(vgui::TVolmora& cnf, int id, int var) {
  cnf.ExecuteBound(QStringLiteral("SELECT BaseId FROM TB_Depend WHERE VarNumb=? AND ObjId=?"), {var, id});
  // A missing row gives 0, the value CheckParameter takes as no base.
  return cnf.Fetch() == 0 ? cnf.GetInt(1) : 0;
}

}  // namespace

ParamState LoadParameter(vgui::TVolmora& cnf, int id) {
  ParamState s;
  cnf.ExecuteBound(QStringLiteral("SELECT * FROM TB_Objects WHERE ObjId=?"), {id});
  cnf.Fetch();
  s.obj_id = id;
  s.name = cnf.GetString2(QStringLiteral("Name"));
  s.short_name = cnf.GetString2(QStringLiteral("ShortName"));
  s.dim_id = cnf.GetInt2(QStringLiteral("DimId"));
  s.calc = cnf.GetInt2(QStringLiteral("Calc"));
  s.dev_id = cnf.GetInt2(QStringLiteral("DevId"));
  s.mem_ind = cnf.GetString2(QStringLiteral("MemInd"));
  s.base1 = cnf.GetInt2(QStringLiteral("CalcId"));
  s.loaded_formula = cnf.GetString2(QStringLiteral("Formula"));
  int split = s.loaded_formula.indexOf(QStringLiteral(":="));
  if (split >= 0) {
    s.function = s.loaded_formula.left(split);
    // The 2 skips the ":=" itself. Only the first one splits, so a later ":=" stays in the
    // formula, which is cut at 1000 characters.
    s.formula = s.loaded_formula.mid(split + 2, 1000);
  } else {
    s.function = s.loaded_formula;
  }
  s.type = cnf.GetInt2(QStringLiteral("Type"));
  int period = cnf.GetInt2(QStringLiteral("Period"));
  s.period = PeriodText(period);
  s.koeff = General(cnf.GetDbl(cnf.Name2Num(QStringLiteral("Koeff"))));
  s.min2 = General(cnf.GetDbl(cnf.Name2Num(QStringLiteral("Min2"))));
  s.min1 = General(cnf.GetDbl(cnf.Name2Num(QStringLiteral("Min1"))));
  s.max1 = General(cnf.GetDbl(cnf.Name2Num(QStringLiteral("Max1"))));
  s.max2 = General(cnf.GetDbl(cnf.Name2Num(QStringLiteral("Max2"))));
  s.fill_val = General(cnf.GetDbl(cnf.Name2Num(QStringLiteral("FillVal"))));
  s.enable_react = cnf.GetInt2(QStringLiteral("EnableReact")) != 0;
  s.fill = cnf.GetInt2(QStringLiteral("FillF")) != 0;
  s.react_alrm = cnf.GetInt2(QStringLiteral("ReactAlrm"));
  s.react_warn = cnf.GetInt2(QStringLiteral("ReactWarn"));
  s.react_norm = cnf.GetInt2(QStringLiteral("ReactNorm"));
  int disable = cnf.GetInt2(QStringLiteral("DisableTrend"));
  // The bit is inverted: DisableTrend 2 means stored and with the time mark corrected, 1 means not
  // stored.
  s.store = (disable & 1) == 0;
  s.correct_mark = (disable & 2) != 0;
  // The state gets the adjusted depths, so a stored 0 is replaced by its default at the next save.
  StorageDepth(period, cnf.GetInt2(QStringLiteral("Time1")), cnf.GetInt2(QStringLiteral("Time2")), &s.time1,
               &s.time2);
  s.count_lim = cnf.GetInt2(QStringLiteral("CountLim"));
  s.hi_count = cnf.GetInt2(QStringLiteral("HiCount"));
  int dc = cnf.GetInt2(QStringLiteral("DcPoint"));
  int carry = cnf.GetInt2(QStringLiteral("EnCarry"));
  s.round = dc != 0;
  // Without rounding EnCarry is not looked at: the carry fields and the 4 decimals keep their
  // initial values, and the next save writes 0 for EnCarry.
  if (s.round) {
    s.decimals = dc - 10;
    s.carry = (carry & 1) != 0;
    s.round_down = (carry & 2) != 0;
    s.carry_period = carry >> 2;
  }
  s.tm_create = static_cast<uint32_t>(cnf.GetString2(QStringLiteral("TmCreate")).toLongLong());
  s.tm_modif = static_cast<uint32_t>(cnf.GetString2(QStringLiteral("TmModif")).toLongLong());
  // What the kind reads beside the row.
  if (s.calc == kPreprocessor) {
    // These queries use the same cnf as the row above, so the columns of TB_Objects must all be
    // read before this point. The base1 taken from CalcId is replaced here.
    s.base1 = BaseOf(cnf, id, 1);
    s.base2 = BaseOf(cnf, id, 2);
  } else if (s.calc == kGrouping) {
    // Uses the part before ":=". An empty Formula still gives one element with id 0.
    for (int e : ParseGroupFormula(s.function)) s.elements.push_back({e, {}});
  } else if (s.calc == kSelector) {
    s.elements = LoadSelectorElements(cnf, id);
  }
  return s;
}

// Needs no database and changes nothing. The order of the checks decides which message the
// operator sees when several things are wrong.
std::optional<QString> CheckParameter(const ParamState& s) {
  if (s.name.trimmed().isEmpty()) return QStringLiteral("Введите название параметра!");
  if (s.calc == kPrimary) {
    // A primary value needs a device, so 0 is refused too; for the other kinds the check further
    // down refuses only negative ids.
    if (s.dev_id <= 0) {
      return QStringLiteral("         Укажите название устройства,\n\rкоторому принадлежит данная физическая величина!");
    }
    if (s.mem_ind.trimmed().isEmpty()) return QStringLiteral("Введите адрес в карте памяти устройства!");
    bool ok = false;
    // Only ok matters here; SaveParameter converts the text again.
    s.mem_ind.trimmed().toInt(&ok);
    if (!ok) return QStringLiteral("Не верный адрес в карте памяти устройства ");
  }
  if (!PeriodOf(s.period)) return QStringLiteral("Не верно указан период тарификации");
  if (!s.koeff.trimmed().isEmpty() && !NumberOf(NormaliseNumber(s.koeff))) {
    return QStringLiteral("Не верный дополнительный коэффициент");
  }
  // The second base may stay 0.
  if (s.calc == kPreprocessor && s.base1 == 0) return QStringLiteral("Определите базовую величину");
  if (s.calc == kAggregation && s.base1 == 0) return QStringLiteral("Введите формулу для вычисления");
  // The values are stored as numbers and ids: a text that is none stops the save here.
  for (const QString* limit : {&s.min2, &s.min1, &s.max1, &s.max2, &s.fill_val}) {
    // Without this check SaveParameter would store 0 for an unreadable limit or fill value. An
    // empty text passes, since NormaliseNumber makes it "0".
    if (!NumberOf(NormaliseNumber(*limit))) return QStringLiteral("Не верное число \"%1\"").arg(limit->trimmed());
  }
  // A list with nothing chosen gives -1, which must not be written as an id.
  if (s.dim_id < 0 || s.dev_id < 0 || s.react_alrm < 0 || s.react_warn < 0 || s.react_norm < 0) {
    return QStringLiteral("Не выбрано значение одного из списков");
  }
  if (s.calc == kSelector) {
    for (const Element& e : s.elements) {
      if (!MarkOf(e.time)) return QStringLiteral("Не верно указано время \"%1\"").arg(e.time);
    }
  }
  return std::nullopt;
}

}  // namespace stavlin::params
