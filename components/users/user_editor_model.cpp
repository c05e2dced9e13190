// The user editor's state (see user_editor_model.h).
#include "components/users/user_editor_model.h"

#include <QCollator>
#include <algorithm>
#include <numeric>

#include "components/data/tvolmora.h"
#include "platform/core/volmora.h"

namespace vgui {

// Holds one user's fields beside the rows read from the database and carries them from reading to
// saving. Load feeds SetRows, which selects the first row by name, and Select copies that row into
// the fields. Edit or New must come before Save, since a save while browsing does nothing. The
// setters change the fields, and the name, short name and active flag also go into the chosen row.
// Save leaves the state as it is, so a later SetRows or Cancel ends the edit.
const std::array<RightsBox, kRightsBoxes>& RightsBoxes() {
  static const std::array<RightsBox, kRightsBoxes> boxes = {{
      {"редактирование конфигурации объекта", rtConfig},
      {"администрирование пользователей", rtUsers},
      {"Создание/редактирование шаблонов отчётов", rtTemplates},
      {"Генерация/просмотр отчётов", rtReports},
      {"Редактирование БД / Ручн.ввод", rtDataEdit},
      {"Опрос устройств", rtPolling},
      {"Запись параметров в устройство", rtDeviceWrite},
  }};
  return boxes;
}

BoxStates BoxesOf(int rights) {
  BoxStates boxes{};
  for (int i = 0; i < kRightsBoxes; ++i) boxes[i] = (rights & RightsBoxes()[i].bit) != 0;
  return boxes;
}

// Only bits in the RightsBoxes table can appear in the result; no ticks give 0.
int MaskOf(const BoxStates& boxes) {
  int mask = 0;
  for (int i = 0; i < kRightsBoxes; ++i) {
    if (boxes[i]) mask |= RightsBoxes()[i].bit;
  }
  return mask;
}

void UserEditorModel::Load() {
  TVolmora db;
  db.Open(QStringLiteral("VolmoraCNF"));
  db.Execute(QStringLiteral("SELECT UserId,Name,ShName,Rights,Exist FROM TB_User"));
  std::vector<UserRow> rows;
  while (db.Fetch() == 0) {
    // Columns are numbered from 1 in SELECT order, while the braces follow UserRow's order, so the
    // active flag (5) comes before the rights (4).
    rows.push_back(
        {db.GetString(2), db.GetString(3), QString::number(db.GetInt(1)), QString::number(db.GetInt(5)), db.GetInt(4)});
  }
  db.Close();
  SetRows(std::move(rows));
}

void UserEditorModel::SetRows(std::vector<UserRow> rows) {
  rows_ = std::move(rows);
  state_ = State::kBrowsing;
  selected_ = -1;
  auto order = Order();
  if (!order.empty()) Select(order.front());
}

// Sorts indexes and leaves rows_ as it is, so selected_ stays valid. Rows named "B", "A" give {1,
// 0}, and SetRows then selects row 1; equal names keep the order they were read in.
std::vector<int> UserEditorModel::Order() const {
  std::vector<int> order(rows_.size());
  std::iota(order.begin(), order.end(), 0);
  QCollator collator;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return collator.compare(rows_[a].name, rows_[b].name) < 0; });
  return order;
}

EditorControls UserEditorModel::Controls() const {
  if (state_ == State::kBrowsing) return {true, false, false, false, true, true};
  return {false, true, CanSave(), true, false, false};
}

// The pointer goes into rows_, so it must not be kept across New, Cancel or SetRows, which can
// move or drop rows.
UserRow* UserEditorModel::Current() {
  return selected_ >= 0 && selected_ < static_cast<int>(rows_.size()) ? &rows_[selected_] : nullptr;
}

void UserEditorModel::Select(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  selected_ = row;
  const UserRow& r = rows_[row];
  boxes_ = BoxesOf(r.rights);
  exist_ = r.exist.toInt() != 0;
  short_name_ = r.short_name;
  name_ = r.name;
}

void UserEditorModel::Edit() {
  if (Current() == nullptr) return;
  state_ = State::kEditing;
}

void UserEditorModel::New() {
  // The placeholder has to be the last row, as Cancel removes the new user by dropping the last
  // one.
  rows_.push_back({QString(), QStringLiteral("NU"), QStringLiteral("??"), QStringLiteral("1"), 0});
  Select(static_cast<int>(rows_.size()) - 1);
  state_ = State::kNew;
  name_.clear();
}

void UserEditorModel::Cancel() {
  if (state_ == State::kNew && !rows_.empty()) rows_.pop_back();
  state_ = State::kBrowsing;
  // With three rows, New selects index 3; after the pop the size is 3 again, so the index is out
  // of range and the choice becomes none.
  if (selected_ >= static_cast<int>(rows_.size())) selected_ = -1;
}

void UserEditorModel::SetName(const QString& name) {
  name_ = name;
  if (UserRow* r = Current(); r != nullptr && state_ != State::kBrowsing) r->name = name;
}

void UserEditorModel::SetShortName(const QString& short_name) {
  short_name_ = short_name;
  if (UserRow* r = Current(); r != nullptr && state_ != State::kBrowsing) r->short_name = short_name;
}

void UserEditorModel::SetPassword(const QString& password) { password_ = password; }

// The ticks stay in boxes_ until Save turns them into a number; the row's rights are not touched.
void UserEditorModel::SetBox(int box, bool checked) {
  if (box >= 0 && box < kRightsBoxes) boxes_[box] = checked;
}

void UserEditorModel::SetExist(bool active) {
  exist_ = active;
  if (UserRow* r = Current(); r != nullptr && state_ != State::kBrowsing) {
    r->exist = active ? QStringLiteral("1") : QStringLiteral("0");
  }
}

bool UserEditorModel::CanSave() const { return !short_name_.isEmpty() && !name_.isEmpty() && !password_.isEmpty(); }

UserEditorModel::SaveResult UserEditorModel::Save(const AddUserCall& add_user) {
  SaveResult result;
  if (state_ == State::kBrowsing || !CanSave()) return result;
  QString why;
  int id = add_user(name_, short_name_, password_, MaskOf(boxes_), exist_ ? 1 : 0, &why);
  if (id <= 0) {
    // Both values go into one arg call, so a "%2" inside the user's name is not taken for a
    // placeholder.
    result.message = why.isEmpty()
                         ? QStringLiteral("Пользователь \"%1\" не сохранён: ядро отказало в записи. Причина записана в "
                                          "журнал %2")
                               .arg(name_, QString::fromStdString(vcore::OperatorLogPath()))
                         : QStringLiteral("Пользователь \"%1\" не сохранён: %2").arg(name_, why);
    return result;
  }
  result.ok = true;
  result.message = QStringLiteral("Пользователь \"%1\" сохранён.").arg(name_);
  password_.fill(QLatin1Char(' '));
  password_.clear();
  return result;
}

AddUserCall CoreAddUser() {
  return [](const QString& name, const QString& short_name, const QString& password, int rights, int exist,
            QString* why) {
    QByteArray secret = password.toUtf8();
    // The two names are temporaries that live until this call ends; the password has a named array
    // so that its bytes can be overwritten afterwards.
    int id = AddUser(name.toUtf8().constData(), short_name.toUtf8().constData(), secret.constData(), rights, exist);
    secret.fill('\0');
    if (id <= 0 && why != nullptr) *why = QString::fromStdString(vcore::LastAddUserRefusal());
    return id;
  };
}

}  // namespace vgui
