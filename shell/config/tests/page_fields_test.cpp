// The record pages' fields without a database: the input checks in their order, the columns a
// save writes (quote-safe texts only where the page makes them so, pick boxes by key), the
// defaults of new records, and the tariff that keeps its stored hours when only renamed.
#include <gtest/gtest.h>

#include <map>

#include "shell/config/page_fields.h"

namespace stavlin::config {
namespace {

// Drives the pages' field structs by hand: a struct is filled directly, by New or by Show from a
// Row, then passed to Check for its message or to SetListOf for the columns a save would write.
// AsMap makes those columns easy to look up by name but loses their order, which is why Names
// exists beside it. The tests trace how positions in pick boxes become keys, how schedule times
// become numbers, and which fields a new record resets. No state is shared between tests.
std::map<std::string, Value> AsMap(const SetList& s) {
  std::map<std::string, Value> m;
  for (const auto& [k, v] : s) m[k] = v;
  return m;
}

// Keeps the order of the columns and any column listed twice, both of which a map would hide.
std::vector<std::string> Names(const SetList& s) {
  std::vector<std::string> out;
  for (const auto& [k, v] : s) out.push_back(k);
  return out;
}

// A device that passes Check, so a test can break one thing at a time. Position 1 in the
// connection box is the entry with key 1, while the second connection stays at position 0 and is
// saved as key 0. The spaces and quotes in the name are there for the trimming and quoting checks.
DeviceFields ADevice() {
  DeviceFields d;
  d.conn.Fill({{1, "COM1"}, {2, "TCP"}});
  d.conn2.Fill({{1, "COM1"}, {2, "TCP"}});
  d.react_off.Fill({{1, "Авария"}});
  d.react_on.Fill({{1, "Авария"}});
  d.name = QStringLiteral("  Счётчик 'A'  ");
  d.serial = QStringLiteral(" 0812345 ");
  d.conn.position = 1;
  return d;
}

// The first case breaks both the name and the serial number and expects the message about the
// name, which proves that the name is looked at first.
TEST(PageChecks, RefuseInTheirOrder) {
  struct Case {
    std::function<void(DeviceFields&)> change;
    const char* message;
  } cases[] = {
      {[](DeviceFields& d) { d.name = QStringLiteral("  "); d.serial.clear(); }, "Введите название устройства!"},
      {[](DeviceFields& d) { d.serial = QStringLiteral(" "); }, "Введите серийный номер устройства!"},
      {[](DeviceFields& d) { d.conn.position = 0; }, "Укажите основное Соединение!"},
      {[](DeviceFields& d) { d.conn2.position = 1; }, "Основное и Альтернативное Соединение д.б. различными!"},
  };
  for (const Case& c : cases) {
    DeviceFields d = ADevice();
    c.change(d);
    auto m = Check(d);
    ASSERT_TRUE(m.has_value()) << c.message;
    EXPECT_EQ(*m, QString::fromUtf8(c.message));
  }
  EXPECT_FALSE(Check(ADevice()).has_value());

  ConnectionFields c;
  c.name = QStringLiteral("COM");
  EXPECT_EQ(*Check(c), QStringLiteral(" Введите название драйвера\n\rпротокола передачи данных!"));
  TariffFields t;
  t.name = QStringLiteral("Ночь");
  t.from = QTime(22, 0);
  t.to = QTime(6, 0);
  t.interval_edited = true;
  EXPECT_EQ(*Check(t), QStringLiteral("Неверно указан промежуток времени"));
  // The interval is still wrong here, so getting the message about the name shows that the name is
  // checked before the interval.
  t.name.clear();
  EXPECT_EQ(*Check(t), QStringLiteral("Введите название тарифа!"));
  EXPECT_EQ(*Check(UnitFields{}), QStringLiteral("Введите название размерности!"));
  JobFields j;
  j.repeat = true;
  j.start = j.stop = Moment{0, QTime(6, 0)};
  EXPECT_EQ(*Check(j), QStringLiteral("Правильно установите время \"Повторять ДО\"!"));
  // With the same equal start and stop the job passes once it does not repeat, because the end of
  // the repetition is then of no interest.
  j.repeat = false;
  EXPECT_FALSE(Check(j).has_value());
}

TEST(PageSetLists, DeviceColumnsInOrder) {
  DeviceFields d = ADevice();
  d.no_new_parameters = true;
  // Above the limit on purpose: the value written is cut to 100.
  d.lq_limit = 150;
  d.valid_from_on = true;
  d.valid_from = 1400000000;
  SetListResult r = SetListOf(d, true, 77);
  ASSERT_FALSE(r.refused);
  EXPECT_EQ(Names(r.columns),
            (std::vector<std::string>{"DevNum", "Type", "SubType", "ConnId", "ConnId2", "Name", "SerialNumb", "ConnStr",
                                      "ConnStr2", "IsActive", "Flags", "ReactOFF", "ReactON", "LQlim0", "EnableAuto",
                                      "TmFrom", "TmCreate"}));
  auto m = AsMap(r.columns);
  // The device number is written as a reference to the row's own key column, not as a number known
  // beforehand.
  EXPECT_EQ(m["DevNum"], Value::Column("DevId"));
  EXPECT_EQ(m["ConnId"], Value::Int(1));
  EXPECT_EQ(m["ConnId2"], Value::Int(0));
  EXPECT_EQ(m["Name"], Value::Text(QStringLiteral("Счётчик ”A”")));  // trimmed and quote-safe
  EXPECT_EQ(m["SerialNumb"], Value::Text(QStringLiteral("0812345")));
  EXPECT_EQ(m["Flags"], Value::Int(1));
  EXPECT_EQ(m["LQlim0"], Value::Int(100));
  EXPECT_EQ(m["TmFrom"], Value::Int(1400000000));
  EXPECT_EQ(m["TmCreate"], Value::Int(77));
  // The time passed in goes to TmCreate for a new record and to TmModif for an existing one, so a
  // later save does not touch the creation time.
  EXPECT_EQ(AsMap(SetListOf(d, false, 78).columns).count("TmCreate"), 0u);
  EXPECT_EQ(AsMap(SetListOf(d, false, 78).columns)["TmModif"], Value::Int(78));
}

// A key missing from the list gives position -1, and SetListOf then refuses with a text naming the
// field instead of writing a wrong key. Key 0 is different: it has position 0 and saves normally.
TEST(PageSetLists, PickBoxWithoutAnEntryRefusesTheSave) {
  DeviceFields d = ADevice();
  d.react_on.Show(42);  // a reaction the list lacks
  EXPECT_EQ(d.react_on.position, -1);
  SetListResult r = SetListOf(d, false, 1);
  ASSERT_TRUE(r.refused.has_value());
  EXPECT_TRUE(r.refused->contains(QStringLiteral("Восст")));
  d.react_on.Show(0);
  EXPECT_EQ(d.react_on.position, 0);
  EXPECT_FALSE(SetListOf(d, false, 1).refused);
}

// All four pages trim the name, but the modem and reaction pages also turn straight quotes into ”,
// while the connection and tariff pages keep them as typed.
TEST(PageSetLists, TextsAsEachPageWritesThem) {
  const QString quoted = QStringLiteral(" O'Neil \"x\" ");
  ConnectionFields c;
  c.name = quoted;
  c.dll = QStringLiteral("drv");
  auto cm = AsMap(SetListOf(c, false, 5).columns);
  EXPECT_EQ(cm["Name"], Value::Text(QStringLiteral("O'Neil \"x\"")));  // not made safe: bound as typed
  TariffFields t;
  t.name = quoted;
  t.interval_edited = true;
  EXPECT_EQ(AsMap(SetListOf(t).columns)["Name"], Value::Text(QStringLiteral("O'Neil \"x\"")));
  ModemFields mo;
  mo.name = quoted;
  mo.usage = 6;
  mo.dial = 1;
  mo.log_file = QStringLiteral("m.log");
  auto mm = AsMap(SetListOf(mo, true, 5).columns);
  EXPECT_EQ(mm["Name"], Value::Text(QStringLiteral("O”Neil ”x”")));
  EXPECT_EQ(mm["UsageType"], Value::Text(QStringLiteral("T")));
  EXPECT_EQ(mm["Mode"], Value::Text(QStringLiteral("P")));
  EXPECT_EQ(mm["LogFile"], Value::Text(QString()));  // "log2file" unchecked
  EXPECT_EQ(mm["NewSpeed"], Value::Int(9600));
  ReactionFields re;
  re.name = quoted;
  // The sum is 85, but the column gets 21, that is 1 + 4 + 16: the bit 64 lies beyond the five
  // flags and is dropped.
  re.flags = 1 | 4 | 16 | 64;
  auto rm = AsMap(SetListOf(re, false, 5).columns);
  EXPECT_EQ(rm["Name"], Value::Text(QStringLiteral("O”Neil ”x”")));
  EXPECT_EQ(rm["RFlags"], Value::Int(21));
}

TEST(PageSetLists, JobScheduleColumns) {
  JobFields j;
  j.react1.Fill({{1, "Авария"}});
  j.react0.Fill({{1, "Авария"}});
  New(j, QStringLiteral("Задание7"));
  EXPECT_EQ(j.name, QStringLiteral("<длинное описание задания>"));
  EXPECT_EQ(j.action, 5);
  j.mode = 1;
  j.start = Moment{2, QTime(6, 30)};
  j.stop = Moment{2, QTime(23, 30)};
  j.repeat = false;
  j.every = QTime(0, 15);
  j.react0.position = 1;
  auto m = AsMap(SetListOf(j, true, 9).columns);
  // Day index 2 and 06:30 give 172800 + 23400 = 196200, and the stop at 23:30 adds 84600 to the
  // same 172800.
  EXPECT_EQ(m["StartTime"], Value::Int(2 * 86400 + 23400));
  EXPECT_EQ(m["StopTime"], Value::Int(2 * 86400 + 84600));
  EXPECT_EQ(m["TryEvery"], Value::Int(0));  // not repeating, whatever the picker shows
  EXPECT_EQ(m["StartMode"], Value::Int(1));
  EXPECT_EQ(m["ReactId0"], Value::Int(1));
  EXPECT_EQ(m["ReactId1"], Value::Int(0));
  EXPECT_EQ(m["IsActive"], Value::Int(0));
  j.repeat = true;
  EXPECT_EQ(AsMap(SetListOf(j, true, 9).columns)["TryEvery"], Value::Int(15));

  // Reading goes the other way: a non-zero repeat period of 90 minutes both switches repetition on
  // and sets the picker to 01:30.
  Row row{{"dispid", "3"}, {"shname", "J"}, {"starttime", QString::number(2 * 86400 + 23400)},
          {"tryevery", "90"}, {"stoptime", QString::number(3 * 86400)}, {"isactive", "2"}, {"reactid1", "1"}};
  JobFields shown;
  shown.react1.Fill({{1, "Авария"}});
  Show(shown, row);
  EXPECT_EQ(shown.start.day, 2);
  EXPECT_EQ(shown.start.time, QTime(6, 30));
  EXPECT_TRUE(shown.repeat);
  EXPECT_EQ(shown.every, QTime(1, 30));
  EXPECT_FALSE(shown.active);  // checked only when exactly 1
  EXPECT_EQ(shown.react1.position, 1);
}

TEST(PageSetLists, ARenamedTariffKeepsItsStoredHours) {
  // Slots 0 to 3 and 40 to 47 are set, 4 + 36 + 8 = 48 characters. The pickers can show one
  // interval, so they get the first run, 00:00 to 02:00.
  QString two_runs = QStringLiteral("1111") + QString(36, QLatin1Char('0')) + QString(8, QLatin1Char('1'));
  TariffFields t;
  Show(t, Row{{"name", "Двойной"}, {"selector", two_runs}});
  EXPECT_EQ(t.from, QTime(0, 0));
  EXPECT_EQ(t.to, QTime(2, 0));
  t.name = QStringLiteral("Двойной 2");
  EXPECT_EQ(AsMap(SetListOf(t).columns)["Selector"], Value::Text(two_runs));
  t.interval_edited = true;  // the pickers were changed: the shown interval is stored
  // Once the interval counts as edited, the selector is encoded from the pickers, and the second
  // run from 20:00 is gone.
  EXPECT_EQ(AsMap(SetListOf(t).columns)["Selector"], Value::Text(TariffSelector(QTime(0, 0), QTime(2, 0))));

  TariffFields none;
  // An empty selector is shown as 00:00 to 00:00, which would encode to the whole day. Keeping the
  // stored text is what stops a plain save from turning no hours into all hours.
  Show(none, Row{{"name", "Пусто"}, {"selector", QString(48, QLatin1Char('0'))}});
  EXPECT_EQ(AsMap(SetListOf(none).columns)["Selector"], Value::Text(QString(48, QLatin1Char('0'))));
  TariffFields fresh;
  New(fresh, QStringLiteral("Тариф3"));
  EXPECT_EQ(AsMap(SetListOf(fresh).columns)["Selector"], Value::Text(QString(48, QLatin1Char('1'))));
}

TEST(PageDefaults, NewRecords) {
  DeviceFields d = ADevice();
  d.notes = QStringLiteral("old");
  d.active = false;
  New(d, 12, QStringLiteral("Устройство12"));
  EXPECT_EQ(d.serial, QStringLiteral("NEWDEV_12"));
  EXPECT_TRUE(d.active);
  EXPECT_TRUE(d.notes.isEmpty());
  EXPECT_EQ(d.conn.position, 0);
  ModemFields m;
  m.log_on = true;
  m.port = 7;
  // New resets the log switch of a modem but leaves its port alone, whereas Clear brings the port
  // and speed back to their defaults.
  New(m, QStringLiteral("УПД2"));
  EXPECT_FALSE(m.log_on);
  EXPECT_EQ(m.port, 7);  // the other modem fields keep what was shown
  Clear(m);
  EXPECT_EQ(m.port, 1);
  EXPECT_EQ(m.speed, 1200);
  ModemFields shown;
  // Lower-case texts from the database are shown in the upper-case form of the boxes, and a
  // non-empty log file name switches logging on.
  Show(shown, Row{{"usagetype", "t"}, {"flow", "rtscts"}, {"frame", "7e1"}, {"logfile", "a.log"}});
  EXPECT_EQ(shown.usage, 6);
  EXPECT_EQ(shown.flow, QStringLiteral("RTSCTS"));
  EXPECT_EQ(shown.frame, QStringLiteral("7E1"));
  EXPECT_TRUE(shown.log_on);
}

}  // namespace
}  // namespace stavlin::config
