// The XML job pages: REGISTRY (the core's settings and status as XML, job 16), XMLFORM (a form
// that uploads a job document), XMLQUERY (runs the uploaded job) and MAKGEN (the maket generator,
// job 9). XMLQUERY runs an operation only for a logged-on user who holds the right that the
// server's gate gives that operation; the uploaded document goes to the job as bytes in memory,
// never as a name of a file. The jobs run on a worker thread of the server: a job is stopped when
// the page time limit passes, and XMLQUERY's job also when its answer outgrows the answer limit
// (the answer is then an error, never a document cut short).
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/memory/mem.h"
#include "common/xml/xmljob_texts.h"
#include "platform/core/volmora.h"
#include "web/pages/page_text.h"
#include "web/pages/pages.h"
#include "web/pages/xml_query_form.h"
#include "web/server/logon_gate.h"
#include "web/server/server.h"
#include "web/server/web.h"

using namespace vcommon;

namespace webpages {
namespace {

constexpr int kStopJob = 555;

// The progress of a job: stopped once the page's time is up.
int EventJob(const char*) { return ODBC_ThreadTimePassed() ? kStopJob : 0; }

// The progress of an uploaded job: stopped once the page's time is up or its answer too large.
int EventXMLQUERY(const char*, void* context) {
  auto* c = static_cast<web*>(context);
  if (c->AnswerFull()) {
    c->answer_over = true;
    return kStopJob;
  }
  return EventJob(nullptr);
}

// A job that was stopped at the time limit: its partial answer goes, the reason comes instead.
void TimedOut(web* c, const char* job) {
  MemReset(&c->answer);
  c->SetStatus("HTTP/1.1 503 Service Unavailable");
  c->answer_headers.Add("Content-Type", "text/html; charset=windows-1251");
  int seconds = c->Server() != nullptr ? c->Server()->options().page_limit_ms / 1000 : 0;
  c->Say("<html><body>\r\n<h2>HTTP Error 503</h2>\r\n<p><strong>Задание %s не выполнено за %d с "
         "(Web.PageTimeLimit): сузьте запрос</strong></p>\r\n</body>\r\n</html>",
         job, seconds);
  if (c->Server() != nullptr) c->Server()->Audit(c, "Задание %s остановлено: не выполнено за %d с", job, seconds);
}

// A memory buffer that frees itself.
struct OwnedMem {
  OwnedMem() { MemInit(&m); }
  ~OwnedMem() { MemFree(&m); }
  mem m;
};

}  // namespace

int RegistryPage(web* c, const char*) {
  c->answer_headers.Add("Content-Type", "text/xml");
  if (VolmoraXML(kXmlStatusTree, nullptr, &c->answer, EventJob, nullptr) == -555) TimedOut(c, "REGISTRY");
  return 1;
}

int XmlFormPage(web* c, const char*) {
  FrameHead(c);
  c->Say("<p>Заполните бланк протокола VolmoraXML:</p>");
  c->Say("<form action='XMLQUERY' method='post' ENCTYPE=multipart/form-data>");
  c->Say("Действие: <SELECT size=1 name=Action>");
  c->Say("<OPTION value=0>Экспорт данных</OPTION>");
  c->Say("<OPTION value=3>Импорт данных</OPTION>");
  c->Say("<OPTION value=5>Опрос устройств</OPTION>");
  c->Say("<OPTION value=6>Обновление данных</OPTION>");
  c->Say("<OPTION value=10>Экспорт new</OPTION>");
  c->Say("<OPTION value=16>Текущий реестр</OPTION>");
  c->Say("</SELECT>");
  c->Say("Доп.ключи: <input type='text' name='Option'>");
  c->Say("VolmoraXML-файл: <INPUT TYPE='file' NAME='file' SIZE=20><br>");
  c->Say("<input type='submit' value='Отправить'>");
  c->Say("</form>");
  c->Say("</BODY></HTML>");
  return 1;
}

int XmlQueryPage(web* c, const char*) {
  c->answer_headers.Add("Content-Type", "text/xml");
  std::string body;
  if (mem* m = c->RequestBody(); m != nullptr && MemLen(m) > 0) body.assign(MemPtr(m), MemLen(m));
  XmlQueryForm form;
  if (!ReadXmlQueryForm(c->RequestHeader("CONTENT-TYPE"), std::move(body), &form)) return 1;
  int right = webserver::XmlActionRight(form.action);
  int rights = c->rights;  // the server's gate checked the credentials before the body was read
  if (right < 0 || rights < 0 || (rights & right) != right) {
    if (right >= 0 && rights < 0) {
      c->SetStatus("HTTP/1.1 401 Unauthorized");
      c->answer_headers.Add("WWW-Authenticate", "Basic realm=\"Volmora\", charset=\"UTF-8\"");
    } else {
      c->SetStatus("HTTP/1.1 403 Forbidden");
    }
    return 1;
  }
  OwnedMem input;
  if (form.has_file) MemAdd(&input.m, form.file.data(), form.file.size());
  int r = VolmoraXML2(form.action, form.has_file ? &input.m : nullptr, &c->answer, EventXMLQUERY, form.option.c_str(), c);
  if (r == -555 && !c->answer_over) TimedOut(c, "XMLQUERY");
  return 1;
}

int MakGenPage(web* c, const char* query) {
  FrameHead(c);
  OwnedMem fragment;
  if (VolmoraXML(kXmlLayout, nullptr, &fragment.m, EventJob, query) == -555) {
    TimedOut(c, "MAKGEN");
    return 1;
  }
  c->Send(MemPtr(&fragment.m), static_cast<int>(MemLen(&fragment.m)));
  c->Say("</BODY></HTML>");
  return 1;
}

_xmlNode* FindMaket(_xmlNode* node, int code) {
  if (node == nullptr) return nullptr;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST "maket") != 0) continue;
    xmlChar* value = xmlGetProp(child, BAD_CAST "code");
    bool same = false;
    if (value != nullptr) {
      char* end = nullptr;
      long n = std::strtol(reinterpret_cast<const char*>(value), &end, 10);
      same = end != reinterpret_cast<char*>(value) && *end == '\0' && n == code;
      xmlFree(value);
    }
    if (same) return child;
  }
  return nullptr;
}

}  // namespace webpages
