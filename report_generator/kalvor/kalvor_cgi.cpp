// The pages of HtmlMaker.
#include "report_generator/kalvor/kalvor_cgi.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "common/base/runtime.h"
#include "platform/core/volmora.h"
#include "platform/os/text_escape.h"
#include "report_generator/kalvor/kalvor_args.h"
#include "report_generator/kalvor/kalvor_generate.h"
#include "report_generator/fill/run_log.h"
#include "appbase/template_links/marker_label.h"

using namespace vcommon;
using namespace vapp;

namespace kalvor {

using vapp::volmora;

namespace {

// How many steps the list page climbs from the open folder towards the root; ancestors further up
// are left out.
constexpr int kMaxPathLevels = 20;
// Bounds the recursion of ReportTreeScript, whose depth starts at 0.
constexpr int kMaxTreeDepth = 64;
// Opens a paragraph; whoever prints it must also print the closing tag.
constexpr char kPara[] = "<p style='margin-top: 0; margin-bottom: 0'>";

// Appends to a string it does not own, which must outlive the page. What was said before an
// exception stays in the text, so the page functions can catch, log and still close their tags.
class Page {
 public:
  explicit Page(std::string& out) : out_(out) {}
  // The format is printf's: a literal percent sign is written twice, and names from the database
  // go in as arguments, not as part of the format. The attribute counts from 2 because the object
  // itself is argument 1.
  void Say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    out_ += vcommon::VFormat(format, args);
    va_end(args);
    out_ += '\n';
  }

 private:
  std::string& out_;
};

std::string LocalText(const char* format, uint32_t mark) {
  char text[kFormatTimeSize];
  FormatTime(text, format, mark);
  return text;
}

// The server is chosen before the open that is to use it. Callers run this inside a try block,
// since database errors come as exceptions.
void OpenConfiguration(volmora& db, const std::string& server) {
  db.SetServer(server.c_str());
  db.Open("VolmoraCNF");
}

// ---- The tree page -------------------------------------------------------------------------

int ReportTreeScript(Page& p, volmora& db, int parent, int parent_node, int last, int depth, std::set<int>& seen) {
  // Returns the number it was given, so numbering goes on correctly in the caller when a branch is
  // cut off here.
  if (depth > kMaxTreeDepth) return last;
  struct Row {
    int id, type;
    std::string name;
  };
  db.Execute("SELECT count(RepId) FROM TB_Reports WHERE Parent=?", parent);
  int count = db.Fetch() == 0 ? db.GetInt(1) : 0;
  // The children are read to the end before the loop, because the recursive calls run their own
  // queries on the same db object.
  std::vector<Row> rows;
  db.Execute("SELECT RepId,Type,Name FROM TB_Reports WHERE Parent=?", parent);
  while (db.Fetch() == 0) rows.push_back({db.GetInt(1), db.GetInt(2), db.GetString(3)});
  for (const Row& r : rows) {
    // Id 0 stands for the root's level, so following it would list the top again. The shared set
    // also stops a chain of parents that leads back to itself: an id enters the tree once.
    if (r.id == 0 || !seen.insert(r.id).second) continue;
    // The name ends up as HTML inside a JavaScript string. The browser undoes the string first and
    // the HTML second, so the escapes are applied the other way round.
    std::string name = vos::JsText(vos::HtmlText(r.name));
    if (r.type == 0 || r.type == 1) {
      // `last` is the highest number used for a script variable so far. TreePage passes 1, so the
      // first node is t2, its first child t3, and if that has no children the next sibling is t4.
      int e = last + 1;
      if (r.type == 0) {
        p.Say("var t%d=new TreeNode(new Element('span',{onclick:'msg(\"%d\")'}).insert('%s'));", e, count, name.c_str());
      } else {
        p.Say("var t%d=new TreeNode(new Element('span',{onclick:'load(%d)'}).insert('%s'));", e, r.id, name.c_str());
      }
      p.Say("t%d.insert(t%d);", parent_node, e);
      // The returned number covers the whole branch below this node. Dropping it would give the
      // next sibling a variable name already used there.
      last = ReportTreeScript(p, db, r.id, e, e, depth + 1, seen);
    } else {
      // Other types are finished reports: they get no variable and no recursion, so they use up no
      // number.
      p.Say("t%d.insert(new TreeNode(new Element('span',{onclick:'load(%d)'}).insert('готов %s')));", parent_node, r.id,
            name.c_str());
    }
  }
  return last;
}

void TreePage(Page& p) {
  p.Say("<HTML><HEAD>");
  p.Say("<script type='text/javascript' src='tree/prototype.js'></script>");
  p.Say("<script type='text/javascript' src='tree/tree.js'></script>");
  p.Say("<link rel='stylesheet' href='tree/treedefault.css' type='text/css'>");
  p.Say("</HEAD><BODY>");
  p.Say("<div id='tree'></div>");
  p.Say("<script type='text/javascript'>");
  // Both functions write into the frame rb, which exists only within the frameset that HtmlMaker
  // sends for body 0.
  p.Say("function load(id){parent.rb.document.body.innerHTML='Анализ шаблона..';parent.rb.location.href='Kalvor?BODY=1&RID='+id;}");
  p.Say("function msg(n){parent.rb.document.body.innerHTML='Ветвь содержит '+n+' элементов';}");
  p.Say("var pelTree=new PelvoTree();");
  p.Say("$('tree').insert(pelTree.treeElement);");
  p.Say("var t0=new TreeNode(new Element('span',{onclick:'msg(\"несколько\")'}).insert('Список отчётов'));");
  // t0 must be the model before the generated lines run, as they hang their nodes under it.
  p.Say("pelTree.setModel(t0);");
  // The tree is read from the local configuration: its links lead to this machine's reports.
  volmora db;
  // A failure costs the rest of the tree, not the page: the script and the document are still
  // closed below.
  try {
    db.Open("VOLMORACNF");
    std::set<int> seen;
    // Parent 0 selects the top rows and parent node 0 hangs them under t0.
    ReportTreeScript(p, db, 0, 0, 1, 0, seen);
  } catch (const vapp::Error& e) {
    LogMessage(1, "Report tree: %s", e.what());
  }
  db.Close();
  p.Say("</script></BODY></HTML>");
}

// ---- The list page -------------------------------------------------------------------------

void ListPage(Page& p, int oid, int html5) {
  p.Say("<script language=JavaScript>");
  p.Say("parent.rb.location.href='Kalvor?BODY=2';");
  p.Say("</script>");
  p.Say("<input type='hidden' name='HTML5' value='%d'>", html5);
  if (oid != 0) p.Say("%s<A HREF='Kalvor?OID=%d&HTML5=%d&BODY=1'>reset tree</A></p>", kPara, 0, html5);
  volmora db, counter;
  try {
    OpenConfiguration(db, Args().server);
    std::vector<std::string> path;
    std::set<int> seen;
    // Climbs from `oid` by Parent. It stops at 0, at the level limit, at a row that is not found,
    // or at an id met before, which would mean a loop in the table.
    for (int node = oid; node != 0 && static_cast<int>(path.size()) < kMaxPathLevels && seen.insert(node).second;) {
      db.Execute("SELECT Parent,Name,Type FROM TB_Reports WHERE RepId=?", node);
      if (db.Fetch() != 0) break;
      int parent = db.GetInt(1);
      std::string name = vos::HtmlText(db.GetString(2));
      int type = db.GetInt(3);
      char line[1024];
      // Folders (type 0) link back to this list; other rows link to the report page, with their
      // parent as OID.
      if (type != 0) {
        std::snprintf(line, sizeof line,
                      "<A target='rb' title='run report builder' HREF='Kalvor?OID=%d&RID=%d&HTML5=%d&BODY=1'>%s</A>",
                      parent, node, html5, name.c_str());
      } else {
        std::snprintf(line, sizeof line, "<A title='look inside' HREF='Kalvor?OID=%d&HTML5=%d&BODY=1'>%s</A>", node,
                      html5, name.c_str());
      }
      path.push_back(line);
      node = parent;
    }
    // The path was collected from the bottom up, so it is printed from its end. With three levels
    // the indexes are 2, 1, 0 and the indents "", "*", "**"; the children then get "***".
    for (size_t i = 0; i < path.size(); ++i) {
      p.Say("%s%s%s</p>", kPara, std::string(i, '*').c_str(), path[path.size() - 1 - i].c_str());
    }
    std::string prefix(path.size(), '*');
    struct Row {
      int id, parent, type;
      std::string name;
    };
    std::vector<Row> rows;
    // Name is column 3 and Type column 4, while Row holds the type before the name, hence the
    // swapped numbers below. The name is escaped here and must not be escaped again when printed.
    db.Execute("SELECT RepId,Parent,Name,Type FROM TB_Reports WHERE Parent=?", oid);
    while (db.Fetch() == 0) rows.push_back({db.GetInt(1), db.GetInt(2), db.GetInt(4), vos::HtmlText(db.GetString(3))});
    OpenConfiguration(counter, Args().server);
    for (const Row& r : rows) {
      if (r.type == 0) {
        p.Say("%s<A title='look inside' HREF='Kalvor?OID=%d&HTML5=%d&BODY=1'>%s%s</A></p>", kPara, r.id, html5,
              prefix.c_str(), r.name.c_str());
      } else if (r.type == 1) {
        // A template's children are its finished reports. With at least one, the row gets two
        // links, to generate and to open the list; with none, only the first.
        counter.Execute("SELECT Count(RepId) FROM TB_Reports WHERE Parent=?", r.id);
        int papers = counter.Fetch() == 0 ? counter.GetInt(1) : 0;
        if (papers > 0) {
          // The paragraph opened here is closed by the second of the next two calls.
          p.Say("%s", kPara);
          p.Say("<a target='rb' title='генерация отчета' href='Kalvor?RID=%d&HTML5=%d&BODY=1'>%s%s</a>&nbsp;&nbsp;&nbsp;",
                r.id, html5, prefix.c_str(), r.name.c_str());
          p.Say("Готовые <a title='просмотр существующих отчетов' href='Kalvor?OID=%d&HTML5=%d&BODY=1'><font "
                "color='#FF0000'>список (%d)</a></p>",
                r.id, html5, papers);
        } else {
          p.Say("%s<A target='rb' title='ГЕНЕРАЦИЯ отчета' HREF='Kalvor?OID=%d&RID=%d&HTML5=%d&BODY=1'>%s%s</A></p>", kPara,
                r.parent, r.id, html5, prefix.c_str(), r.name.c_str());
        }
      } else {
        p.Say("%s<A target='rb' title='генерация отчета' HREF='Kalvor?OID=%d&RID=%d&HTML5=%d&BODY=1'>%s%s%s</A></p>",
              kPara, r.parent, r.id, html5, prefix.c_str(), "(готов) ", r.name.c_str());
      }
    }
    if (rows.empty()) p.Say("%s<span lang='ru'>     (patters list is empty)</span></p>", kPara);
  } catch (const vapp::Error& e) {
    LogMessage(1, "Report list: %s", e.what());
  }
  p.Say("</BODY></HTML>");
}

// ---- The marker form and the report page ---------------------------------------------------

void MarkerForm(Page& p, int rid, int html5, const std::string& name) {
  p.Say("<p>Для генерации отчета '%s' необходимо определить значения для меток времени</p>", vos::HtmlText(name).c_str());
  p.Say("<form target='rb' action='Kalvor' method='get'>");
  // Taken once, so that the choices of all the lists count back from the same moment.
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  LogMessage(0, "Prepare HTML data query for RID=%d", rid);
  p.Say("<input type='hidden' name='BODY' value='1'>");
  for (const MarkerArg& m : Args().markers) {
    std::string question = vos::HtmlText(m.question);
    // A marker that already has a moment travels along as a hidden field. The next request then
    // carries it together with the answers, and ScanRunCmd finds nothing left to ask.
    if (m.mark != 0) {
      p.Say("<input type='hidden' name='DT%d' value='%s'>", m.number, LocalText("%Y.%m.%d", m.mark).c_str());
    } else if (html5 != 0 && (m.type == 1 || m.type == 6)) {
      // The date field is offered for types 1 and 6 when the request had HTML5 set; otherwise they
      // get a list like the other types.
      p.Say("%s: <input type='date' name=DT%d>", question.c_str(), m.number);
    } else {
      p.Say("%s: <SELECT size=1 name=DT%d>", question.c_str(), m.number);
      // The number of steps back, by type. The loop includes both ends, so a list has k + 1
      // entries: type 4 offers 7 years, type 3 offers 13 quarters.
      int k = m.type == 1 || m.type == 6 ? 200 : m.type == 2 || m.type == 7 ? 36 : m.type == 3 ? 12 : m.type == 4 ? 6
              : m.type == 5 ? 40 : 50;
      for (int j = 0; j <= k; ++j) {
        uint32_t mark = ReduceSecond(now, m.type, -j);
        // The value is for ScanDate in the next request and the label for the reader; both come
        // from the same mark.
        p.Say("<OPTION value=%s>%s</OPTION>", LocalText("%Y.%m.%dT%H:%M:%S", mark).c_str(),
              vos::HtmlText(MarkerOptionText(m.type, mark)).c_str());
      }
      p.Say("</SELECT>");
    }
  }
  // With RID here and BODY=1 above, the answer comes back to ReportPage and not to the frameset or
  // the list.
  p.Say("<input type='hidden' name='RID' value=%d>", rid);
  p.Say("<input type='submit' value='Генерировать отчет'>");
  p.Say("</form>");
}

// Adds the markers that RunCmd asks and the request did not give; the number added.
int ScanRunCmd(const std::string& run_cmd) {
  RunArgs& args = Args();
  int added = 0;
  // The loop has no fixed step: each branch moves pos forward, and the search goes on from there.
  // A branch that left pos alone would find the same DT for ever.
  for (size_t pos = run_cmd.find("DT"); pos != std::string::npos; pos = run_cmd.find("DT", pos)) {
    int n = Decimal(std::string_view(run_cmd).substr(pos + 2));
    bool given = false;
    // Includes the markers added in earlier rounds, so a DT that RunCmd names twice is asked once.
    for (const MarkerArg& m : args.markers) given = given || m.number == n;
    if (given) {
      pos += 2;
      continue;
    }
    // In DT1="@1:From" the mark is found at 3, the type is read from 6, the colon is at 7 and the
    // closing quote at 12. The question is the 12 - 7 - 1 = 4 characters from 8: From.
    size_t at = run_cmd.find("=\"@", pos);
    if (at == std::string::npos) throw std::runtime_error("TB_Reports.RunCmd syntax error");
    size_t colon = run_cmd.find(':', at + 3);
    if (colon == std::string::npos) throw std::runtime_error("TB_Reports.RunCmd syntax error");
    size_t end = run_cmd.find('"', colon + 1);
    if (end == std::string::npos) throw std::runtime_error("TB_Reports.RunCmd syntax error");
    if (args.markers.size() >= kMaxMarkerArgs) throw std::runtime_error("TB_Reports.RunCmd: too many markers");
    MarkerArg m;
    m.number = n;
    m.type = Decimal(std::string_view(run_cmd).substr(at + 3));
    m.question = run_cmd.substr(colon + 1, end - colon - 1);
    // Stored with mark 0, which makes MarkerForm ask for it.
    args.markers.push_back(m);
    ++added;
    pos = end + 1;
  }
  return added;
}

// A report that needs markers takes two requests. The first finds some missing and answers with
// the form, returning 1; the second brings them as DT keys, so nothing is added and the report is
// generated. Its result code is then the return value.
int ReportPage(Page& p, int rid, int html5) {
  std::string name = "неизвестный отчет", run_cmd;
  int added = 0;
  try {
    volmora db;
    OpenConfiguration(db, Args().server);
    db.Execute("SELECT Name,RunCmd FROM TB_Reports WHERE RepId=?", rid);
    if (db.Fetch() == 0) {
      name = db.GetString(1);
      run_cmd = db.GetString(2);
    }
    db.Close();
    LogMessage(0, "RunCmd='%s'", run_cmd.c_str());
    added = ScanRunCmd(run_cmd);
  } catch (const std::runtime_error& e) {
    // After an error `added` is still 0, so the form is not shown and generation is tried with the
    // markers that have a moment.
    LogMessage(1, "%s", e.what());
  }
  if (added > 0) {
    MarkerForm(p, rid, html5, name);
    p.Say("</BODY></HTML>");
    return 1;
  }
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string file = ReportFileName(now_ms.count());
  char root[1024] = "";
  RgGet("WebRoot", root, sizeof root);
  GenerateRequest request;
  for (const MarkerArg& m : Args().markers) {
    // Markers without a moment are left out, so 0 is not passed on as a date.
    if (m.mark != 0) request.dates.emplace_back(m.number, m.mark);
  }
  request.rid = rid;
  // The reports (and what the office writes for them) go into the web root with the mode of the
  // installation's other files, not the world-readable default: this is the web server's CGI
  // process, whose files are all of this kind.
  ::umask(027);
  // Both files share one base name, which the links at the end of the page repeat.
  request.html = std::string(root) + "/Temp/" + file + ".htm";
  request.xls = std::string(root) + "/Temp/" + file + ".xls";
  // Filled by GenerateReport; the page reads from it the markers that were really used.
  FillTables tables;
  int result = GenerateReport(request, &tables);
  if (result == kProduced || result == kProducedWithErrors) {
    if (result == kProduced) {
      p.Say("%sГенерация отчета '%s' успешно выполнена</p>", kPara, vos::HtmlText(name).c_str());
    } else {
      p.Say("%sОтчет '%s' сформирован с ошибками: ячейки ссылок, которые не удалось заполнить, показывают "
            "причину</p>",
            kPara, vos::HtmlText(name).c_str());
    }
    const auto& markers = tables.markers;
    if (!markers.empty()) p.Say("<p>Использованы метки времени:</p>");
    for (const dtrec& m : markers) {
      p.Say("<p>DT%d [%s : %s] = %s</p>", m.Number, vos::HtmlText(m.Name).c_str(), vos::HtmlText(m.Query).c_str(),
            LocalText("%x %X", m.Mark).c_str());
    }
  } else {
    p.Say("<p>Генерация отчета завершена с ошибкой %d.\n Однако, вы можете просмотреть имеющийся результат..</p>", result);
  }
  // Printed after a failure too, as the message above offers whatever result there is.
  p.Say("<p><A target=_blank HREF='../Temp/%s.htm'>Просмотр отчета в новом окне</A></p>", file.c_str());
  p.Say("<p><A HREF='../Temp/%s.xls'>Загрузить XLS-отчёт</A></p>", file.c_str());
  p.Say("</BODY></HTML>");
  return result;
}

}  // namespace

// Day, hour, minute and second in local time, then the milliseconds in four digits. In a zone at
// UTC, 1700000000123 is the 14th, 22:13:20 and 123 ms, which gives Rp142213200123. Month and year
// are not part of the name.
std::string ReportFileName(int64_t unix_ms) {
  time_t t = static_cast<time_t>(unix_ms / 1000);
  struct tm tm {};
  localtime_r(&t, &tm);
  char name[40];
  std::snprintf(name, sizeof name, "Rp%02d%02d%02d%02d%04d", tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(unix_ms % 1000));
  return name;
}

std::string MarkerOptionText(int type, uint32_t mark) {
  SYSTEMTIME st{};
  Second2SystemTime(mark, &st);
  // Month 1 gives (1 + 11) % 12 = 0 and month 12 gives 11. A month of 0 would give 11 as well, so
  // the index stays inside the table.
  const char* month = vlinks::kLongMonthNames[(st.wMonth + 11) % 12];
  char text[128];
  switch (type) {
    case 1:
    case 5: std::snprintf(text, sizeof text, "%04d %s,%02d", st.wYear, month, st.wDay); break;
    case 2: std::snprintf(text, sizeof text, "%04d %s", st.wYear, month); break;
    case 3: {
      static const char* const kQuarters[] = {"I", "II", "III", "IV"};
      // October gives (10 - 1) / 3 = 3, the fourth entry, "IV".
      std::snprintf(text, sizeof text, "%sкв %04d", kQuarters[(st.wMonth - 1) / 3 % 4], st.wYear);
      break;
    }
    case 4: std::snprintf(text, sizeof text, "%04d", st.wYear); break;
    case 6:
    // The minutes are a fixed ":00", since these types are chosen by the hour.
    case 7: std::snprintf(text, sizeof text, "%04d %s,%02d %02d:00", st.wYear, month, st.wDay, st.wHour); break;
    default:
      std::snprintf(text, sizeof text, "%04d %s,%02d %02d:%02d:%02d", st.wYear, month, st.wDay, st.wHour, st.wMinute,
                    st.wSecond);
  }
  return text;
}

// Body 0 answers with the frameset, 2 with the tree, and other values with the report page or,
// when rid is 0, the list. Only the report page can return something other than 1.
int HtmlMaker(int oid, int rid, int html5, int body, std::string& out) {
  Page p(out);
  const char* what = rid != 0 ? "генерация" : "выбор";
  if (body == 0) {
    p.Say("<!DOCTYPE html>");
    p.Say("<HTML><HEAD><TITLE>Volmora - %s отчета</TITLE></HEAD>", what);
    p.Say("<frameset frameborder='1' rows='70%%,30%%'>");
    // The upper frame is fetched by a request of its own, which comes back here with body 2. The
    // lower one starts empty and is filled by the links and scripts that name rb.
    p.Say("<frame name='rt' src='Kalvor?OID=%d&HTML5=%d&BODY=2'>", oid, html5);
    p.Say("<frame name='rb'>");
    p.Say("</frameset></HTML>");
    return 1;
  }
  if (body == 2) {
    TreePage(p);
    return 1;
  }
  p.Say("<!DOCTYPE html>");
  p.Say("<HTML><HEAD><TITLE>Volmora - %s отчета</TITLE></HEAD><BODY>", what);
  if (rid != 0) return ReportPage(p, rid, html5);
  ListPage(p, oid, html5);
  return 1;
}

}  // namespace kalvor
