// The log viewer LOGVIEW: the list of the log files of the data folder's Logs folder, and one
// file shown 25 lines a page. Only a plain name of that folder that matches "*.log*" is shown
// (never a path); lines are shown as text only (control characters and escape sequences in a
// visible form, a bare level of the operator log as "info") and escaped for HTML, since they hold
// what clients sent. WHOLE=1 sends the whole file as plain text (the "whole file" link).
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/textcode.h"
#include "host/console/console_logs.h"
#include "platform/core/volmora.h"
#include "platform/os/text_escape.h"
#include "web/pages/page_text.h"
#include "web/pages/pages.h"
#include "web/server/web.h"

using namespace vhost;

namespace webpages {
namespace {

constexpr int kLinesPerPage = 25;
constexpr int kLastPage = 99999;
constexpr size_t kLineBytes = 2047;  // a longer line counts as several
constexpr size_t kNameBytes = 259;

std::string LogFolder() { return vcore::DataPath() + "/Logs"; }

// A name or a line as the page shows it: text only, escaped for HTML; a line keeps its line feed.
std::string Shown(std::string_view text) {
  std::string line(text);
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.erase(line.size() - 2, 1);
  return vos::HtmlText(vos::VisibleText(vcommon::ToUtf8(vhost::ShownLogLine(line))));
}

// A plain name of the Logs folder that matches "*.log*" and is a regular file there.
bool ShowableLog(const std::string& name) {
  if (name.empty() || name.size() > kNameBytes || name[0] == '.' || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find("..") != std::string::npos)
    return false;
  if (fnmatch("*.log*", name.c_str(), FNM_CASEFOLD) != 0) return false;
  struct stat st {};
  return ::stat((LogFolder() + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the next line as a line buffer of 2,048 bytes does: at most 2,047 bytes, ending after
// its line feed when one comes within them. False at the end of the file.
bool NextLine(FILE* f, std::string* line) {
  line->clear();
  int ch;
  while (line->size() < kLineBytes && (ch = std::fgetc(f)) != EOF) {
    *line += static_cast<char>(ch);
    if (ch == '\n') break;
  }
  return !line->empty();
}

void ListPage(web* c) {
  c->Say("<HTML><HEAD><TITLE>АСКУЭ Volmora [%s] -- выбор журнала для просмотра</TITLE></HEAD>",
         OwnerText(c).c_str());
  c->Say("<BODY>");
  c->Say("<p align=center><span style='color:red'><b>Выберите файл для просмотра</b></span></p>");
  std::vector<std::string> names = ListLogFiles(LogFolder());
  for (const std::string& name : names) {
    c->Say("<p style='margin-top: 0; margin-bottom: 0'><A HREF='LOGVIEW?FILE=%s&PAGE=99999'>%s</A></p>",
           vos::HtmlText(UrlValue(name)).c_str(), Shown(name).c_str());
  }
  if (!names.empty()) {
    c->Say("<p style='margin-top: 0; margin-bottom: 0'><A HREF='../MAIN'>возврат на главную страницу</A></p>");
  }
  c->Say("</BODY></HTML>");
}

}  // namespace

int LogViewPage(web* c, const char* query) {
  if (query == nullptr) {
    ListPage(c);
    return 1;
  }
  Query q(query);
  std::string file = "volmora.log";
  int page = kLastPage;
  if (const char* v = q.Value("FILE")) file = UrlDecode(v, kNameBytes);
  if (const char* v = q.Value("PAGE")) {
    long n = std::strtol(v, nullptr, 10);
    page = n > kLastPage ? kLastPage : n < -kLastPage ? -kLastPage : static_cast<int>(n);
  }
  const char* whole = q.Value("WHOLE");
  bool showable = ShowableLog(file);
  std::string path = LogFolder() + "/" + file;
  if (whole != nullptr && std::strcmp(whole, "1") == 0) {
    c->answer_headers.Add("Content-Type", "text/plain; charset=utf-8");
    if (!showable || !c->SendFile(path.c_str())) {
      c->SetStatus("HTTP/1.1 404 Not Found");
      c->Send("no such log file\n", 17);
    }
    return 1;
  }
  std::string name = Shown(file);
  std::string link = vos::HtmlText(UrlValue(file));
  c->Say("<HTML><HEAD><TITLE>АСКУЭ Volmora [%s] -- просмотр %s</TITLE></HEAD>", OwnerText(c).c_str(), name.c_str());
  c->Say("<BODY>");
  FILE* f = showable ? std::fopen(path.c_str(), "re") : nullptr;
  if (f == nullptr) {
    c->Say("</BODY></HTML>");
    return 1;
  }
  std::string line;
  int lines = 0;
  while (NextLine(f, &line)) ++lines;
  long bytes = std::ftell(f);
  int pages = lines / kLinesPerPage + 1;
  if (page > pages) page = pages;
  c->Say("<TABLE Width=100%% border=3>");
  c->Say("<Caption align=Center>Файл %s (строк:%d байт:%ld)", name.c_str(), lines, bytes);
  if (file == "VolmoraHost_ThrLog.log") {
    c->Say("<TR align=middle><TH colspan=4><A href='THRLOG'>Обновить просмотр</A></TH></TR>");
  } else {
    c->Say("<TR align=middle><TH colspan=4><A href='LOGVIEW'>Возврат к выбору файла</A></TH></TR>");
  }
  c->Say("<TR align=middle><TH colspan=4><A href='MAIN'>Вернуться на главную страницу</A></TH></TR>");
  c->Say("<TR align=middle>");
  c->Say("<TH><A HREF='LOGVIEW?FILE=%s&PAGE=1'>В начало</A></TH>", link.c_str());
  c->Say("<TH><A HREF='LOGVIEW?FILE=%s&PAGE=%d'>Предыдущая страница</A></TH>", link.c_str(), page - 1 < 1 ? 1 : page - 1);
  c->Say("<TH><A HREF='LOGVIEW?FILE=%s&PAGE=%d'>Следующая страница</A></TH>", link.c_str(), page + 1);
  c->Say("<TH><A HREF='LOGVIEW?FILE=%s&PAGE=99999'>В конец</A></TH>", link.c_str());
  c->Say("</TR>");
  c->Say("<TR><TH colspan=4>");
  c->Say("<textarea readonly=1 wrap='off' name='thetext' rows=%d cols=120>", kLinesPerPage);
  std::rewind(f);
  int skip = (page - 1) * kLinesPerPage;
  int number = 0;
  while (number < skip && NextLine(f, &line)) ++number;
  for (int shown = 0; shown < kLinesPerPage && NextLine(f, &line); ++shown) {
    ++number;
    c->Say("%06d |   %s", number, Shown(line).c_str());
  }
  c->Say("</textarea>");
  c->Say("</TH></TR>");
  c->Say("<TR>");
  c->Say("<TH colspan=4>");
  c->Say("<A title='tip: Сохранить объект как..' HREF='LOGVIEW?FILE=%s&WHOLE=1'>Загрузить весь файл</A>", link.c_str());
  c->Say("</TH></TR>");
  c->Say("</TABLE>");
  std::fclose(f);
  c->Say("</BODY></HTML>");
  return 1;
}

}  // namespace webpages
