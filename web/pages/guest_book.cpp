// The guest form GUEST and the guest book GUESTBOOK: a message to the administrator appended to
// "Logs/WebGuest.log" with the time and the client's address. The body is bounded by the server's
// body limit, and the book by a size limit (the setting "Web.GuestBookLimit", default 4 MiB):
// a full book is moved to "WebGuest.log1" (replacing the older one) and a new one begins.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/base/textcode.h"
#include "common/time/timemod.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "web/pages/page_text.h"
#include "web/pages/pages.h"
#include "web/server/web.h"

using namespace vcommon;

namespace webpages {
namespace {

constexpr long long kDefaultBookLimit = 4LL * 1024 * 1024;

long long BookLimit() {
  auto v = vcore::StoredSetting("Web.GuestBookLimit");
  if (!v) return kDefaultBookLimit;
  long long n = v->type == vos::RegValue::kDword ? static_cast<long long>(v->dword)
                                                 : std::strtoll(v->text.c_str(), nullptr, 10);
  return n > 0 ? n : kDefaultBookLimit;
}

}  // namespace

int GuestPage(web* c, const char*) {
  FrameHead(c);
  c->Say("<p>Вы можете записать сообщение Администратору системы:</p>");
  c->Say("<form name='myForm' action='GUESTBOOK' method='post'>");
  c->Say("Ваше имя:");
  c->Say("<input type='text' name='name'><br>");
  c->Say("Сообщение:");
  c->Say("<textarea name='message' rows=5 cols=40></textarea><br>");
  c->Say("<input type='submit' value='Отправить'>");
  c->Say("</form>");
  c->Say("</BODY></HTML>");
  return 1;
}

int GuestBookPage(web* c, const char*) {
  FrameHead(c);
  std::string body;
  if (mem* m = c->RequestBody(); m != nullptr && MemLen(m) > 0) body.assign(MemPtr(m), MemLen(m));
  std::string text = ToUtf8(UrlDecode(body));
  std::string path = vcore::DataPath() + "/Logs/WebGuest.log";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size >= BookLimit()) {
    std::rename(path.c_str(), (path + "1").c_str());
  }
  if (FILE* f = vos::OpenAppend(path)) {
    char now[kFormatTimeSize];
    FormatTime(now, "%d/%m/%Y %X", ::time(nullptr));
    std::fprintf(f, "\n%s %s [%s]\n", now, c->client_name, c->client_address);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  c->Say("<p>Ваше сообщение записано в гостевую книгу.</p>");
  c->Say("<p><a href='../MAIN' target='_self'>НАЗАД</a> - вернуться на основную страницу</p>");
  c->Say("</BODY></HTML>");
  return 1;
}

}  // namespace webpages
