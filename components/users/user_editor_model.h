// The user editor's state, without windows: the users of TB_User, the one chosen, and the fields
// the operator edits (name, short name, password, the seven rights boxes, the active flag),
// which write into the chosen user's row as they change. Browsing, editing an existing user and
// making a new one; Save hands the five values to the core's AddUser and reports its result.
// The password is never shown, echoed or logged.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <vector>

namespace vgui {

// The rights boxes in their order on the form, with their captions and bits.
struct RightsBox {
  const char* caption;
  int bit;
};
inline constexpr int kRightsBoxes = 7;
const std::array<RightsBox, kRightsBoxes>& RightsBoxes();
using BoxStates = std::array<bool, kRightsBoxes>;
BoxStates BoxesOf(int rights);
int MaskOf(const BoxStates& boxes);

struct UserRow {
  QString name;        // "Имя"
  QString short_name;  // "Сокр. имя"
  QString id;          // "ID"
  QString exist;       // " " (the active flag as a number)
  int rights = 0;
};

// Which controls are usable in the editor's state.
struct EditorControls {
  bool list, fields, save, cancel, new_user, edit;
  bool operator==(const EditorControls&) const = default;
};

// AddUser(name, short name, password, rights, exist, why): the user's id, 0 when refused (the
// reason into `why`).
using AddUserCall = std::function<int(const QString&, const QString&, const QString&, int, int, QString*)>;

class UserEditorModel {
 public:
  enum class State { kBrowsing, kEditing, kNew };

  // Reads the users ("SELECT UserId,Name,ShName,Rights,Exist FROM TB_User") and goes to
  // browsing with the first user (by name) shown. A failing read throws DbError.
  void Load();
  // The same from rows at hand (tests, and Load itself).
  void SetRows(std::vector<UserRow> rows);

  const std::vector<UserRow>& Rows() const { return rows_; }
  // Row indexes in list order (by name).
  std::vector<int> Order() const;
  int Selected() const { return selected_; }
  State GetState() const { return state_; }
  EditorControls Controls() const;

  // Shows row `row` in the fields (the password field keeps its text).
  void Select(int row);
  void Edit();
  void New();
  // Back to browsing; a new user not saved is gone. The caller reloads.
  void Cancel();

  void SetName(const QString& name);
  void SetShortName(const QString& short_name);
  void SetPassword(const QString& password);
  void SetBox(int box, bool checked);
  void SetExist(bool active);

  const QString& Name() const { return name_; }
  const QString& ShortName() const { return short_name_; }
  bool HasPassword() const { return !password_.isEmpty(); }
  const BoxStates& Boxes() const { return boxes_; }
  bool Exist() const { return exist_; }
  // Save is possible exactly when short name, name and password are all given.
  bool CanSave() const;

  struct SaveResult {
    bool ok = false;
    QString message;  // the confirmation, or why the user was not saved
  };
  // Sends the chosen user to `add_user`. On success the password field is emptied; the caller
  // shows the message and reloads. On failure everything stays as typed.
  SaveResult Save(const AddUserCall& add_user);

 private:
  UserRow* Current();

  std::vector<UserRow> rows_;
  int selected_ = -1;
  State state_ = State::kBrowsing;
  QString name_, short_name_, password_;
  BoxStates boxes_{};
  bool exist_ = false;
};

// The core's AddUser.
AddUserCall CoreAddUser();

}  // namespace vgui
