// The shell's program-wide state (see shell_session.h).
#include "shell/shell_session.h"

#include <utility>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"

namespace stavlin {
namespace {

// Keeps who is logged on and with which rights, and puts the core's C-style functions behind
// CoreCalls, through which ShellSession reaches them. Start checks the core's build and then the
// database. LogOn, LogOff and Require each change or test the rights and go through RefreshUser,
// which replaces the cached user and rights with what the core reports.
int TakeFirstRecord(const char* record, void* context) {
  *static_cast<QString*>(context) = QString::fromUtf8(record);
  return 0;  // the first record is all the shell reads
}

}  // namespace

CoreCalls CoreCalls::Core() {
  CoreCalls c;
  c.info = [] {
    QString record;
    VolmoraEnum(TakeFirstRecord, 2, &record);
    return record;
  };
  c.verify_db = [] { return VerifyDB(); };
  c.get_rights = [](const QString& prompt, int ask, int needed) {
    // The temporary UTF-8 array lives until the call returns, so the pointer stays valid for its
    // duration.
    return GetRights(prompt.toUtf8().constData(), ask, needed);
  };
  c.user_info = [](QString* name, QString* second, QString* third, int* rights) {
    std::vector<char> buffer(512, '\0');
    int id = GetUserInfo(buffer.data(), rights);
    buffer.back() = '\0';
    // Three texts, one after another, each ended by a zero.
    const char* p = buffer.data();
    const char* end = buffer.data() + buffer.size();
    QString* texts[] = {name, second, third};
    for (QString* t : texts) {
      // The search stops at the buffer's end. With "Ann", "X" and "Y" stored in a row the texts
      // start at offsets 0, 4 and 6.
      size_t n = strnlen(p, static_cast<size_t>(end - p));
      *t = QString::fromUtf8(p, static_cast<qsizetype>(n));
      p += n;
      // Steps over the ending zero but not past the last byte, so texts that no longer fit come
      // out empty.
      if (p < end - 1) ++p;
    }
    return id;
  };
  c.close_user = [] { CloseUser(); };
  c.user_count = [] {
    try {
      vapp::volmora db;
      db.Open("VolmoraCNF");
      db.Execute("SELECT COUNT(*) FROM TB_User");
      return db.Fetch() == 0 ? db.GetInt(1) : -1;
    } catch (const vapp::DbError&) {
      // A failed count must differ from 0, because RefreshUser grants rtUsers on exactly 0.
      return -1;
    }
  };
  return c;
}

ShellSession::ShellSession(CoreCalls calls) : calls_(std::move(calls)) {}

Startup ShellSession::Start() {
  core_build_ = 0;
  copyright_ = QString::fromUtf8(kDefaultCopyright);
  QString record = calls_.info ? calls_.info() : QString();
  core_build_ = vgui::GetKeyValue(record, QStringLiteral("BUILD")).toInt();
  QString copyright = vgui::GetKeyValue(record, QStringLiteral("COPYRIGHT"));
  if (!copyright.isEmpty()) copyright_ = copyright;

  Startup s;
  // An older core is turned away before verify_db is called on it.
  if (core_build_ < kMinCoreBuild) {
    s.title = QStringLiteral("Программа работать не будет");
    s.message = QStringLiteral("Требуется Ядро volmora.dll с номером сборки не менее %1").arg(kMinCoreBuild);
    return s;
  }
  if (!calls_.verify_db || calls_.verify_db() == 0) return s;  // the core logged why
  s.ok = true;
  return s;
}

void ShellSession::RefreshUser() {
  int rights = 0;
  user_id_ = calls_.user_info(&name_, &second_, &third_, &rights);
  rights_ = rights;
  second_.clear();  // nothing of it is shown
  // Must follow the assignment of rights_ above, which would otherwise overwrite it.
  if (user_id_ == 0 && calls_.user_count && calls_.user_count() == 0) rights_ = rtUsers;
}

int ShellSession::LogOn() {
  rights_ = calls_.get_rights(QStringLiteral("Зарегистрируйтесь!"), 1, 1);
  RefreshUser();
  // The value returned is the refreshed one, not the direct result of get_rights.
  return rights_;
}

void ShellSession::LogOff() {
  calls_.close_user();
  rights_ = 0;
  RefreshUser();
}

bool ShellSession::Require(int right, const QString& message, const std::function<void(const QString&)>& tell) {
  // Refreshed first, so the decision rests on the core's present user and not on a cached one.
  RefreshUser();
  if (Holds(right)) return true;
  tell(message);
  rights_ = calls_.get_rights(QStringLiteral("Зарегистрируйтесь!"), 1, right);
  RefreshUser();
  // One log-on attempt only; if the right is still missing afterwards, the caller gets false.
  return Holds(right);
}

QString ShellSession::Caption() const {
  if (user_id_ == 0) return QStringLiteral("--- nouser");
  return third_ + QStringLiteral(" --- ") + name_;
}

QString TopicText(const QString& panel_item, const QString& last_command) {
  const QString& caption = panel_item.isEmpty() ? last_command : panel_item;
  return caption.isEmpty() ? QString() : QString(30, QLatin1Char(' ')) + caption;
}

Corner CenterOnScreen(int screen_width, int screen_height, int width, int height) {
  int y = (screen_height - height) / 2;
  // Adding 4 first makes the cut round to the nearest multiple: 283 becomes 287 and then 280, 285
  // becomes 289 and then 288.
  int x = ((screen_width - width) / 2 + 4) & ~7;  // down to a multiple of 8
  return {x, y};
}

}  // namespace stavlin
