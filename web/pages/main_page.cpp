// The main page with the list of the built-in pages (sent when the web root has no default.htm),
// and the test page with its day list, which no page name reaches.
#include "platform/os/text_escape.h"
#include "web/pages/pages.h"

#include <ctime>

#include "common/time/timemod.h"
#include "web/pages/page_text.h"
#include "web/server/server.h"
#include "web/server/web.h"

using namespace vcommon;

namespace webpages {

// Writes the start menu of the web server and a small test form, piece by piece with Say, so the
// order of the calls is the order of the HTML and a tag opened in one call is closed in a later
// one. The menu is mostly fixed links; only the owner and the name of the extra page come from the
// server. The test page takes its head from FrameHead and fills a list with days counted back from
// now. Neither page reads its query argument, and both return 1.
int MainPage(web* c, const char*) {
  // A connection without a server has no options to ask, so the link then falls back to main.htm.
  std::string extra = c->Server() != nullptr ? c->Server()->options().extra_page : "main.htm";
  // Escaped once for both uses below, the link's attribute and its visible text. UrlValue would
  // not do here: it turns the '/' of a name like sub/a.htm into %2F.
  std::string link = vos::HtmlText(extra);
  c->Say("<HTML><HEAD><TITLE>АСКУЭ Volmora [%s]</TITLE>", OwnerText(c).c_str());
  c->Say("<link rel=\"alternate\" type=\"text/xml\" href=\"disco\"/>");
  c->Say("<link rel=\"shortcut icon\" type=\"image/x-icon\" href=\"favicon.ico\" />");
  c->Say("</HEAD>");
  c->Say("<BODY>");
  c->Say("<p align=center><span style='color:red'><b>Встроенный Web-сервер VolmoraHost</b></span></p>");
  // A browser drops a '..' that would climb above the root, so from a top-level page this leads to
  // /QUARVIS.
  c->Say("<p><a href='../QUARVIS?OID=0' target='_self'>QUARVIS</a>&nbsp;&nbsp;&nbsp;- Просмотр БД Volmora<br>");
  c->Say("&nbsp;&nbsp;&nbsp;Полный синтаксис запроса: "
         "QUARVIS?OID=<b>n</b>&FROM=<b>date</b>&TO=<b>date</b>&AFTER=<b>date</b><br>");
  c->Say("&nbsp;&nbsp;&nbsp;где <b>date</b> м.б. CURDAY, LASTDAY, LASTMON, DAYn, MONTHn, yyyy, yyyy/mm, "
         "yyyy/mm/dd, yyyy/mm/ddThh, yyyy/mm/ddThh:mm, yyyy/mm/ddThh:mm:ss</p>");
  c->Say("<script language='JavaScript'>");
  // The browser is probed for date inputs: one that does not know the type reports 'text' after
  // this, and the link then carries HTML5=0 instead of 1. The if and the else are sent by separate
  // calls, so no other statement may come between them.
  c->Say("var i = document.createElement('input');i.setAttribute('type', 'date');");
  c->Say("if (i.type=='date') {document.write(\"<p><a href='../KALVOR?RID=0&HTML5=1' "
         "target='_self'>KALVOR</a>&nbsp;&nbsp;&nbsp;- Генератор Отчетов</p>\");}");
  c->Say("else document.write(\"<p><a href='../KALVOR?RID=0&HTML5=0' target='_self'>KALVOR</a>"
         "&nbsp;&nbsp;&nbsp;- Генератор Отчетов</p>\");");
  c->Say("</script>");
  c->Say("<p><a href='../MAKGEN?CODE=30817' target='_self'>MAKGEN</a>&nbsp;&nbsp;&nbsp;- Генератор Макетов<br>");
  c->Say("&nbsp;&nbsp;&nbsp;Полный синтаксис запроса: MAKGEN?CODE=<b>30817</b>&DATE=<b>date</b><br>");
  c->Say("<p><a href='../REGISTRY' target='_self'>REGISTRY</a>&nbsp;&nbsp;&nbsp;- Просмотр реестра</p>");
  c->Say("<p><a href='../GUEST' target='_self'>GUEST</a>&nbsp;&nbsp;&nbsp;- написать отзыв о работе системы</p>");
  c->Say("<p><a href='../XMLFORM' target='_self'>XMLFORM</a>&nbsp;&nbsp;&nbsp;- отправить VolmoraXML-запрос</p>");
  c->Say("<p><a href='../LOGVIEW' target='_self'>LOGVIEW</a>&nbsp;&nbsp;&nbsp;- просмотр системных журналов</p>");
  c->Say("<a href='../THRLOG' target='_self'>THRLOG</a>&nbsp;&nbsp;&nbsp;- просмотр текущего журнала потоков");
  c->Say("<p><a href='../CHAT' target='_self'>CHAT</a>&nbsp;&nbsp;&nbsp;- Конференция</p>");
  c->Say("<p><a href='../SQL' target='_self'>SQL</a>&nbsp;&nbsp;&nbsp;- выполнение SQL-запроса</p>");
  c->Say("<p><a href='../%s' target='_self'>ДОП.СТРАНИЦА</a>&nbsp;&nbsp;&nbsp;- выполнение страницы WebRoot/%s</p>",
         link.c_str(), link.c_str());
  c->Say("<p><a href='../QUARVISX' target='_self'>QUARVISX</a>&nbsp;&nbsp;&nbsp;- Просмотр БД Volmora (*)</p>");
  c->Say("<p><a href='../CONFIG' target='_self'>CONFIG</a>&nbsp;&nbsp;&nbsp;- Конфигуратор Вольмора (*)</p>");
  c->Say("&nbsp;&nbsp;(*) На клиентском компьютере необходимо наличие системы Вольмора и компонент "
         "QuarvisX.ocx, Ostrel.ocx");
  c->Say("<p>&nbsp;&nbsp;&nbsp;&nbsp;Эту стартовую страницу можно полностью изменить.");
  c->Say("Для этого разместите на сервере Вольмора в папке volmora/WebRoot файл default.htm с требуемым "
         "содержимым.");
  c->Say(" В этом файле можно использовать URL'ы встроенного web-сервера, javascript'ы и ссылки на другие "
         "папки/файлы в volmora/WebRoot</p>");
  c->Say("</BODY></HTML>");
  return 1;
}

int TestPage(web* c, const char*) {
  FrameHead(c);
  // With method get, the chosen day and the hidden field reach GUESTBOOK as the query items DT1
  // and RID.
  c->Say("<form action='GUESTBOOK' method='get'>");
  c->Say("<SELECT size=1 name=DT1>");
  time_t day = ::time(nullptr);
  // Gives 41 options, today first and the day 40 steps back last; the clock is read once and each
  // turn takes off 86400 seconds.
  for (int i = 0; i < 41; ++i, day -= 86400) {
    // Two buffers, because one Say call below uses both texts: the numeric form that is sent, such
    // as 2024.03.05, and the form with the month's name that is shown.
    char value[kFormatTimeSize], shown[kFormatTimeSize];
    FormatTime(value, "%Y.%m.%d", day);
    FormatTime(shown, "%Y %B,%d", day);
    c->Say("<OPTION value='%s'>%s</OPTION>", value, shown);
  }
  c->Say("</SELECT>");
  c->Say("<input type='hidden' name='RID' value='123'>");
  c->Say("<input type='submit' value='Установить'>");
  c->Say("</form>");
  c->Say("</BODY></HTML>");
  return 1;
}

}  // namespace webpages
