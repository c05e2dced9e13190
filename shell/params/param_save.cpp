// The parameter editor's save and the core's check (see param_save.h).
#include "shell/params/param_save.h"

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"
#include "shell/params/elements.h"

namespace stavlin::params {
namespace {

using vcore::odbc::Param;

// One statement with its values; texts live in `texts` until it has run.
struct Bound {
  std::string sql;
  // In the order of the question marks in sql: a column added there needs its value added at the
  // same place here.
  std::vector<Param> params;
  // A deque, because adding at its end leaves the earlier strings where they are. A vector could
  // move them while params still refers to them.
  std::deque<std::string> texts;

  void Text(const QString& t) { params.push_back(Param::Text(texts.emplace_back(t.toStdString()))); }
  void Int(int64_t v) { params.push_back(Param::Int(v)); }
  void Double(double v) { params.push_back(Param::Double(v)); }
  void Null() { params.push_back(Param::Null()); }
};

QString CoreErrorText(int handle) {
  // Zeroed, so the text is empty when the core writes nothing into it.
  char buffer[1024] = {};
  ODBC_GetError(handle, sizeof buffer, buffer);
  return QString::fromUtf8(buffer);
}

// A text that is no number silently becomes 0, so CheckParameter has to refuse such texts before
// SaveParameter runs.
double Number(const QString& text) { return NumberOf(NormaliseNumber(text)).value_or(0); }

}  // namespace

// Works in three stages: it converts the texts that can fail, composes the UPDATE with its values
// and the list of dependencies, then runs everything in one transaction. An engaged result means
// failure even when its text is empty.
std::optional<QString> SaveParameter(vgui::TVolmora& cnf, const ParamState& s, uint32_t now) {
  const int id = s.obj_id;
  // Every value is known before anything is written.
  std::optional<int> period = PeriodOf(s.period);
  if (!period) return QStringLiteral("Не верно указан период тарификации");
  std::vector<uint32_t> starts;
  if (s.calc == kSelector) {
    for (const Element& e : s.elements) {
      std::optional<uint32_t> mark = MarkOf(e.time);
      if (!mark) return QStringLiteral("Не верно указано время \"%1\"").arg(e.time);
      // One mark per element in the same order, so starts[i] belongs to elements[i] when the
      // dependencies are built.
      starts.push_back(*mark);
    }
  }

  Bound update;
  // The SET list is left open here. The switch adds the columns of the kind, and the last part
  // adds Period, Koeff and the WHERE, so the values must be added in that same order.
  update.sql =
      "UPDATE TB_Objects SET Name=?,ShortName=?,DimId=?,Calc=?,Type=?,DevId=?,MemInd=?,EnableReact=?,Min2=?,Min1=?,"
      "Max1=?,Max2=?,ReactAlrm=?,ReactWarn=?,ReactNorm=?,Time1=?,Time2=?,CountLim=?,HiCount=?,EnCarry=?,DcPoint=?,"
      "FillF=?,FillVal=?,TmModif=?,DisableTrend=?";
  update.Text(s.name.trimmed());
  update.Text(s.short_name.trimmed());
  update.Int(s.dim_id);
  update.Int(s.calc);
  update.Int(s.type);
  update.Int(s.dev_id);
  // Gives 0 for a text that is no integer; CheckParameter insists on a number here only for the
  // primary kind.
  update.Int(s.mem_ind.trimmed().toInt());
  update.Int(s.enable_react ? 1 : 0);
  // The order follows the columns Min2, Min1, Max1, Max2, not the order of the names.
  for (const QString* limit : {&s.min2, &s.min1, &s.max1, &s.max2}) update.Double(Number(*limit));
  update.Int(s.react_alrm);
  update.Int(s.react_warn);
  update.Int(s.react_norm);
  update.Int(s.time1);
  update.Int(s.time2);
  update.Int(s.count_lim);
  update.Int(s.hi_count);
  update.Int(EnCarryOf(s));
  update.Int(DcPointOf(s));
  update.Int(s.fill ? 1 : 0);
  update.Double(Number(s.fill_val));
  update.Int(now);
  update.Int(DisableTrendOf(s));

  std::vector<std::pair<int, uint32_t>> depend;  // (BaseId, DT) at VarNumb 1, 2, ...
  switch (s.calc) {
    case kPrimary:
      update.sql += ",CalcId=NULL,Formula=NULL";
      break;
    case kPreprocessor: {
      QString formula = s.function;
      // Joined the way LoadParameter splits it, at the first ":=". Without a formula only the
      // function is stored.
      if (!s.formula.isEmpty()) formula += QStringLiteral(":=") + s.formula;
      update.sql += ",Formula=?";
      update.Text(formula);
      // Both bases get a row even when base2 is 0, so that VarNumb 1 and 2 keep their meaning for
      // BaseOf.
      depend = {{s.base1, 0}, {s.base2, 0}};
      break;
    }
    case kAggregation:
    case kLink:
      update.sql += ",CalcId=?,Formula=?";
      update.Int(s.base1);
      update.Text(s.function);
      // The base goes into CalcId, where LoadParameter reads it, and into TB_Depend as well.
      depend = {{s.base1, 0}};
      break;
    case kGrouping:
      update.sql += ",CalcId=NULL,Formula=?";
      update.Text(ComposeGroupFormula(s.elements));
      // The sign lives in Formula alone: elements 12 and -34 give "+12-34" there, and rows with
      // BaseId 12 and 34 here.
      for (const Element& e : s.elements) depend.emplace_back(std::abs(e.id), 0);
      break;
    case kSelector:
      update.sql += ",CalcId=NULL";
      // VarNumb follows the list order, while LoadSelectorElements sorts by DT, so a reloaded list
      // can come back in another order.
      for (size_t i = 0; i < s.elements.size(); ++i) depend.emplace_back(s.elements[i].id, starts[i]);
      break;
    case kManual:
      update.sql += ",CalcId=NULL,Formula=?";
      update.Text(QString::number(s.base1));
      break;
    default:
      break;
  }
  update.sql += ",Period=?,Koeff=? WHERE ObjId=?";
  update.Int(*period);
  update.Double(Number(s.koeff));
  // Bound last, for the question mark in the WHERE.
  update.Int(id);

  const int h = cnf.Handle();
  if (h <= 0) return QStringLiteral("DSN not open");
  try {
    vapp::Transaction tx(cnf.Database());
    auto run = [&](const std::string& sql, const std::vector<Param>& params) {
      return ODBC_ExecuteBound(h, sql.c_str(), params.data(), static_cast<int>(params.size())) != 0;
    };
    // The old rows go first, so a shorter list leaves no leftovers and VarNumb can start again
    // from 1.
    bool ok = run("DELETE FROM TB_Depend WHERE ObjId=?", {Param::Int(id)});
    for (size_t i = 0; ok && i < depend.size(); ++i) {
      ok = run("INSERT INTO TB_Depend(ObjId,VarNumb,BaseId,DT) VALUES(?,?,?,?)",
               {Param::Int(id), Param::Int(static_cast<int64_t>(i + 1)), Param::Int(depend[i].first),
                Param::Int(depend[i].second)});
    }
    // Skipped once a statement has failed, so that CoreErrorText reports the failing statement and
    // not a later one.
    ok = ok && run(update.sql, update.params);
    if (!ok) return CoreErrorText(h);  // read before the rollback at the end of the scope
    tx.Commit();
  } catch (const vapp::DbError& e) {
    return QString::fromUtf8(e.what());
  }
  return std::nullopt;
}

namespace {

struct Verdict {
  // Tells an answer with an empty RZ from no answer at all; only the former leads to a remark.
  bool came = false;
  QString rz, text;
};

int TakeVerdict(const char* record, void* context) {
  auto* v = static_cast<Verdict*>(context);
  QString r = QString::fromUtf8(record);
  // If more than one record comes, the last one decides.
  v->came = true;
  v->rz = vgui::GetKeyValue(r, QStringLiteral("RZ"));
  v->text = vgui::GetKeyValue(r, QStringLiteral("TEXT"));
  return 1;
}

}  // namespace

std::optional<QString> CoreCheck(int id, const QString& name) {
  // Comes before the check, so that the core judges the values just saved and not those it held
  // before.
  RefreshCash(static_cast<int>(vgui::okParameter + static_cast<uint32_t>(id)));
  Verdict v;
  // The context for the query is the id itself in a pointer's place, not an address. Going through
  // uint32_t keeps the upper half of a 64-bit pointer zero.
  VolmoraEnum2(TakeVerdict, 9, reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(id))), &v);
  if (!v.came || v.rz == QStringLiteral("1")) return std::nullopt;
  return QStringLiteral("!  В Н И М А Н И Е  !\r\nПри проверке Ядром Volmora свойств параметра\r\n\"") + name +
         QStringLiteral("\"") + QStringLiteral("\r\n") + QStringLiteral("было выдано сообщение") +
         QStringLiteral("\r\n") + QStringLiteral("\"") + v.text + QStringLiteral("\"") + QStringLiteral("\r\n") +
         QStringLiteral("Устраните указанное замечание!");
}

namespace {

struct LinkQuery {
  QString server;
  // Stays false when the list has no such server, so an unknown name counts as not linked.
  bool linked = false;
};

int FindLink(const char* record, void* context) {
  auto* q = static_cast<LinkQuery*>(context);
  QString r = QString::fromUtf8(record);
  // Names are compared without regard to case. The 1 asks for the next record, and the 0 after a
  // match ends the search.
  if (vgui::GetKeyValue(r, QStringLiteral("NAME")).compare(q->server, Qt::CaseInsensitive) != 0) return 1;
  q->linked = !vgui::GetKeyValue(r, QStringLiteral("LINK")).isEmpty();
  return 0;
}

}  // namespace

bool ServerIsLinked(const QString& server) {
  // The empty name means this machine, so the core's list is not needed.
  if (server.isEmpty()) return false;
  LinkQuery q{server};
  VolmoraEnum2(FindLink, 0, nullptr, &q);
  return q.linked;
}

QString LinkedServerWarning() {
  return QStringLiteral("!  П Р Е Д У П Р Е Ж Д Е Н И Е  !\r\nПараметр сохранён на удалённом сервере без проверки "
                        "целостности!");
}

}  // namespace stavlin::params
