// The command tables of the menus and of the program panel (see commands.h).
#include "shell/commands.h"

namespace stavlin {
namespace {

// Supplies the fixed data that ties a menu entry or panel item to its action. Child, Program and
// Own build the three sorts of Command, and the two lookups below return them to the caller, which
// carries them out. Nothing is started or opened here. Program and Own put kEventWindow in the
// child field only to fill it; the command's kind decides which fields count.
Command Child(ChildKind kind) { return {CommandKind::kOpenChild, kind, {}, 0}; }
Command Program(ProgramRef program, int slot) {
  return {CommandKind::kStartProgram, ChildKind::kEventWindow, program, slot};
}
Command Own(CommandKind kind) { return {kind, ChildKind::kEventWindow, {}, 0}; }

// The programs, each defined once so that the menu and the panel start them with the same window
// class and help context.
const ProgramRef kTavrin{"Tavrin", "TForm1", 11};
const ProgramRef kTolmen{"Tolmen", "TForm1", 4};
const ProgramRef kBelquor{"Belquor", "TForm1", 4};
const ProgramRef kPravik{"Pravik", "TPravik", 4};
const ProgramRef kQuarvis{"Quarvis", "TQuarvis", 4};
const ProgramRef kVolmoraXml{"VolmoraXML", "TVolmoraXML", 4};
const ProgramRef kQuendal{"Quendal", "TQuendal", 4};
const ProgramRef kGorvanth{"Gorvanth", "TGorvanth", 4};
const ProgramRef kDurnvale{"Durnvale", "", 10};

// A menu command's slot: menu tag * 100 + command tag * 10.
MenuCommand Started(const char* caption, int menu_tag, int tag, ProgramRef program) {
  // Menu 3 with command 1 gives slot 310. menu_tag repeats the tag of the enclosing Menu, so the
  // two must be changed together.
  return {QString::fromUtf8(caption), tag, Program(program, menu_tag * 100 + tag * 10)};
}

}  // namespace

// Built on the first call and shared afterwards, so the reference stays valid. The last two menus
// have tag -1: none of their commands starts a program, so no slot is derived from it.
const std::vector<Menu>& MainMenu() {
  // The first two menu captions begin with the Latin letters O and C, as the operators know them.
  static const std::vector<Menu> menus = {
      {QStringLiteral("Oтчёты"), 1,
       {Started("Cоздание шаблонов", 1, 0, kTavrin),
        {QStringLiteral("Генерация отчётов"), 1, Child(ChildKind::kReportSelection)}}},
      {QStringLiteral("Настройки"), 2,
       {{QStringLiteral("Конфигуратор"), 0, Child(ChildKind::kConfigurator)},
        {QStringLiteral("Редактирование пользователей"), 1, Child(ChildKind::kUserEditor)},
        {QStringLiteral("Журнал событий"), 2, Child(ChildKind::kEventWindow)}}},
      {QStringLiteral("Данные"), 3,
       {Started("Обработка данных", 3, 0, kDurnvale), Started("Просмотр данных", 3, 1, kQuarvis),
        Started("XML консоль", 3, 2, kVolmoraXml)}},
      {QStringLiteral("Пользователи"), -1,
       {{QStringLiteral("Зарегистрироваться"), -1, Own(CommandKind::kLogOn)},
        {QStringLiteral("Окончить сеанс"), -1, Own(CommandKind::kLogOff)},
        {QStringLiteral("Редактировать"), -1, Child(ChildKind::kUserEditor), true}}},
      {QStringLiteral("Помощь"), -1,
       {{QStringLiteral("Содержимое"), -1, Own(CommandKind::kHelpContents)},
        {QStringLiteral("Поиск..."), -1, Own(CommandKind::kHelpSearch)},
        {QStringLiteral("Как использовать справку"), -1, Own(CommandKind::kHelpOnHelp)},
        {QStringLiteral("О программе..."), -1, Own(CommandKind::kAbout)}}},
  };
  return menus;
}

std::optional<Command> PanelCommand(int group, int item) {
  struct Row {
    int group, item;
    Command command;
  };
  // Slots are written out here: group 1, item 3 has 130. Quarvis has 210 here but 310 in the menu.
  static const Row rows[] = {
      {0, 0, Program(kTavrin, 0)},
      {0, 1, Child(ChildKind::kReportSelection)},
      {1, 0, Child(ChildKind::kConfigurator)},
      {1, 1, Child(ChildKind::kUserEditor)},
      {1, 2, Child(ChildKind::kEventWindow)},
      {1, 3, Program(kTolmen, 130)},
      {1, 4, Program(kBelquor, 140)},
      {2, 0, Program(kPravik, 200)},
      {2, 1, Program(kQuarvis, 210)},
      {2, 2, Program(kVolmoraXml, 220)},
      {2, 3, Program(kQuendal, 230)},
      {2, 4, Program(kGorvanth, 240)},
  };
  for (const Row& r : rows) {
    if (r.group == group && r.item == item) return r.command;
  }
  // A pair without a row, such as group 0, item 2, has no action.
  return std::nullopt;
}

}  // namespace stavlin
