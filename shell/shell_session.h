// The program-wide state of the shell, without windows: what the core reports of itself (its
// build and copyright), the start-up checks, the logged-on user's texts and rights, the window
// caption and the topic line, and which commands the rights allow. The main window holds one
// and shows what it says; tests drive it directly.
#pragma once

#include <QString>
#include <functional>

namespace stavlin {

// The oldest core build the shell works with.
inline constexpr int kMinCoreBuild = 9200;
// Shown on the start picture and in the about box when the core names no copyright.
inline constexpr const char* kDefaultCopyright = "© Volmora";

// What the core calls give the shell; tests put their own in.
struct CoreCalls {
  // The first information record of the core ("NAME=... BUILD=... COPYRIGHT=...").
  std::function<QString()> info;
  // The core's start-up check of both databases: nonzero when usable.
  std::function<int()> verify_db;
  // GetRights(prompt, ask, needed).
  std::function<int(const QString& prompt, int ask, int needed)> get_rights;
  // GetUserInfo: the user id; name, second and third text, rights.
  std::function<int(QString* name, QString* second, QString* third, int* rights)> user_info;
  std::function<void()> close_user;
  // The number of users in TB_User, -1 when it cannot be read; none: taken as some.
  std::function<int()> user_count;

  // The calls of the core library.
  static CoreCalls Core();
};

// The outcome of the start-up checks.
struct Startup {
  bool ok = false;
  // A box to show before the program ends ("" for none), with its title.
  QString message, title;
};

class ShellSession {
 public:
  explicit ShellSession(CoreCalls calls);

  // Reads the core's information record (build and copyright), then checks the build and the
  // databases in that order.
  Startup Start();

  int CoreBuild() const { return core_build_; }
  const QString& Copyright() const { return copyright_; }

  // Fetches the user's texts and rights afresh (after start, logon and logoff). While nobody is
  // logged on and TB_User holds no user, the rights are rtUsers alone: the user editor opens
  // without a logon, so that the installation's first user can be made (the core adds the first
  // user without one).
  void RefreshUser();
  // The logon dialog ("Зарегистрируйтесь!"): the new rights.
  int LogOn();
  // Logs the user off: rights 0.
  void LogOff();
  // Asks for the logon when `right` is missing (after showing `message` through `tell`): true
  // when the rights hold it then.
  bool Require(int right, const QString& message, const std::function<void(const QString&)>& tell);

  int Rights() const { return rights_; }
  int UserId() const { return user_id_; }
  const QString& UserName() const { return name_; }
  const QString& ThirdText() const { return third_; }
  bool Holds(int right) const { return (rights_ & right) == right; }

  // The main window's caption: "--- nouser" while nobody is logged on, else the third text,
  // " --- " and the user's name.
  QString Caption() const;

 private:
  CoreCalls calls_;
  int core_build_ = 0;
  QString copyright_;
  int rights_ = 0;
  int user_id_ = 0;
  QString name_, second_, third_;
};

// The topic line: 30 blanks and the caption of the chosen panel item, or of the last menu
// command when no panel item is chosen; "" when neither.
QString TopicText(const QString& panel_item, const QString& last_command);

// CenterOnScreen: the top-left corner that centres a window of `width` x `height` on a screen
// of `screen_width` x `screen_height` (x rounded down to a multiple of 8 after adding 4).
struct Corner {
  int x, y;
  bool operator==(const Corner&) const = default;
};
Corner CenterOnScreen(int screen_width, int screen_height, int width, int height);

}  // namespace stavlin
