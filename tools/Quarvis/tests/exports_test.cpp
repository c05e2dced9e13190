// The exports on both engines: the CSV file as the operator's spreadsheet reads it (CP1251, CR LF,
// ',' decimals, one line per distinct time, empty fields where a parameter has no value, each
// parameter over its own span, at most 64 parameters, a missing folder named) and the same rows
// written into a workbook of the spreadsheet facade (the in-memory test workbook); every value of
// both is the archive's own double.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/base/textcode.h"
#include "components/tests/support/qstring_print.h"
#include "report_generator/spreadsheet/test_workbook.h"
#include "tools/Quarvis/exports.h"
#include "tools/Quarvis/tests/quarvis_fixture.h"
#include "tools/Quarvis/time_merge.h"
#include "tools/Quarvis/time_texts.h"

namespace quarvis::testkit {
namespace {

class Exports : public QuarvisDbTest {
 protected:
  // The file's lines (CR LF ends each), read back from CP1251.
  static std::vector<std::string> Lines(const QString& file, QByteArray* raw = nullptr) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {"<unreadable>"};
    const QByteArray bytes = f.readAll();
    if (raw != nullptr) *raw = bytes;
    std::vector<std::string> lines;
    qsizetype at = 0;
    while (at < bytes.size()) {
      const qsizetype end = bytes.indexOf("\r\n", at);
      if (end < 0) {
        lines.push_back("<no CR LF> " + bytes.mid(at).toStdString());
        break;
      }
      lines.push_back(vcommon::Cp1251ToUtf8(bytes.mid(at, end - at).toStdString()));
      at = end + 2;
    }
    return lines;
  }
  QTemporaryDir dir;
};
VOLMORA_ON_BOTH_ENGINES(Exports);

TEST_P(Exports, TheCsvFile) {
  const uint32_t day = At(2024, 3, 4, 23), next = At(2024, 3, 5, 23);  // 5 March, local
  Store(10, At(2024, 3, 5, 9, 0), 1.5);
  Store(10, At(2024, 3, 5, 9, 30), 2);
  Store(40, At(2024, 3, 5, 9, 30), 7.25);
  Store(40, At(2024, 3, 5, 10, 0, 30), std::nullopt);
  Store(40, At(2024, 3, 6, 9, 0), 99);  // after the second parameter's span
  const std::vector<objinf> listed = {Listed(10, "А+ 30 мин", day, next), Listed(40, "Мощность", day, next)};
  const QString file = dir.filePath(QStringLiteral("Data.csv"));
  ArchiveConnections archive;
  WriteCsv(file, listed, archive);
  QByteArray raw;
  EXPECT_EQ(Lines(file, &raw), (std::vector<std::string>{"(1) А+ 30 мин", "(2) Мощность", "Дата;1;2",
                                                          "2024/03/05 10:00:00;1,5;", "2024/03/05 10:30:00;2;7,25",
                                                          "2024/03/05 11:00:30;;"}));
  EXPECT_TRUE(raw.contains("\xC4\xE0\xF2\xE0;1;2\r\n")) << "CP1251";

  // No values at all: the names and the header only.
  const std::vector<objinf> empty = {Listed(11, "А+ сутки", day, next), Listed(32, "Ток", day, next)};
  WriteCsv(file, empty, archive);
  EXPECT_EQ(Lines(file), (std::vector<std::string>{"(1) А+ сутки", "(2) Ток", "Дата;1;2"}));

  // At most 64 parameters.
  std::vector<objinf> many(70, Listed(10, "А+ 30 мин", day, next));
  WriteCsv(file, many, archive);
  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 64u + 1 + 2);
  EXPECT_EQ(lines[63], "(64) А+ 30 мин");
  EXPECT_TRUE(lines[64].ends_with(";63;64")) << lines[64];
  EXPECT_TRUE(lines[65].ends_with(";1,5;1,5")) << lines[65];

  // A folder that is not there is named to the operator.
  const QString missing = dir.filePath(QStringLiteral("no/such/folder"));
  try {
    WriteCsv(missing + QStringLiteral("/x.csv"), listed, archive);
    ADD_FAILURE() << "written into a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Папка %1 не найдена: файл x.csv не записан").arg(missing));
  }
}

// Readings of every magnitude as the archive holds them, over a day and a half: every value of
// the CSV file and of the workbook is the archive's own double, row for row.
TEST_P(Exports, EveryExportedValueIsTheArchivesOwn) {
  const uint32_t from = At(2024, 3, 4, 23), to = At(2024, 3, 6, 11);
  StoreReadings(10, from, 72);
  StoreReadings(40, from + 900, 60, 2100);
  const std::vector<objinf> listed = {Listed(10, "А+ 30 мин", from, to), Listed(40, "Мощность", from, to)};
  // The archive as the database hands it over: time text -> value, per parameter.
  std::vector<std::map<std::string, double>> archive_values(2);
  for (size_t k = 0; k < 2; ++k) {
    for (const auto& row : Query(data_, "SELECT DT, Val FROM Trend WHERE ObjId=" + std::to_string(listed[k].ObjId))) {
      archive_values[k][StampTime(static_cast<uint32_t>(std::stoul(row[0]))).toStdString()] = std::stod(row[1]);
    }
  }
  ASSERT_EQ(archive_values[0].size(), 72u);
  ASSERT_EQ(archive_values[1].size(), 60u);

  const QString file = dir.filePath(QStringLiteral("Data.csv"));
  ArchiveConnections archive;
  WriteCsv(file, listed, archive);
  const std::vector<std::string> lines = Lines(file);
  ASSERT_GT(lines.size(), 3u);
  std::vector<std::map<std::string, double>> csv(2);
  for (size_t i = 3; i < lines.size(); ++i) {
    const QStringList fields = QString::fromStdString(lines[i]).split(QLatin1Char(';'));
    ASSERT_EQ(fields.size(), 3) << lines[i];
    for (int k = 0; k < 2; ++k) {
      if (fields[k + 1].isEmpty()) continue;
      EXPECT_FALSE(fields[k + 1].contains(QLatin1Char('e'))) << lines[i];
      EXPECT_FALSE(fields[k + 1].contains(QLatin1Char('.'))) << "',' decimals: " << lines[i];
      QString number = fields[k + 1];
      csv[static_cast<size_t>(k)][fields[0].toStdString()] = number.replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    }
  }
  EXPECT_EQ(csv, archive_values);

  vsheet::TestWorkbook book;
  EXPECT_EQ(WriteWorkbook(book, listed, archive), static_cast<int>(lines.size() - 3));
  const auto& sheet = book.Book().sheets.at(0);
  std::vector<std::map<std::string, double>> cells(2);
  for (const auto& [at, cell] : sheet.cells) {
    const auto [row, column] = at;
    if (row < 2 || column < 2 || cell.value.Type() == vauto::VT_EMPTY) continue;  // no value at that time
    ASSERT_EQ(cell.value.Type(), vauto::VT_R8);
    cells[static_cast<size_t>(column - 2)][sheet.cells.at({row, 1}).value.Text()] = cell.value.AsDouble();
  }
  EXPECT_EQ(cells, archive_values);
}

// Values whose texts are easily got wrong: each field of the CSV file is the stored double to 15
// significant digits with ',' decimals, without an exponent.
TEST_P(Exports, AwkwardValuesAsStored) {
  const uint32_t day = At(2024, 3, 4, 23), next = At(2024, 3, 5, 23);
  StoreAwkward(10, day + 1800);
  const QString file = dir.filePath(QStringLiteral("Data.csv"));
  ArchiveConnections archive;
  WriteCsv(file, {Listed(10, "А+ 30 мин", day, next)}, archive);
  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 2 + std::size(kAwkward));
  for (size_t r = 0; r < std::size(kAwkward); ++r) {
    std::string text = kAwkward[r].text;
    std::replace(text.begin(), text.end(), '.', ',');
    EXPECT_EQ(lines[2 + r].substr(lines[2 + r].find(';') + 1), text) << lines[2 + r];
  }
}

TEST_P(Exports, TheWorkbook) {
  const std::vector<objinf> listed = TwoListed();
  vsheet::TestWorkbook book;
  ArchiveConnections archive;
  EXPECT_EQ(WriteWorkbook(book, listed, archive), 2);
  const auto& sheet = book.Book().sheets.at(0);
  auto cell = [&sheet](int row, int column) {
    auto at = sheet.cells.find({row, column});
    return at == sheet.cells.end() ? vauto::Variant() : at->second.value;
  };
  EXPECT_EQ(cell(1, 1).Type(), vauto::VT_EMPTY);
  EXPECT_EQ(cell(1, 2).Text(), "(Счётчик 1)\n[10] А+ 30 мин");
  EXPECT_EQ(cell(1, 3).Text(), "(Счётчик 1)\n[40] Мощность");
  EXPECT_EQ(cell(2, 1).Text(), "2024/03/05 10:00:00");
  EXPECT_EQ(cell(2, 2).Type(), vauto::VT_R8);
  EXPECT_EQ(cell(2, 2).AsDouble(), 1.5);
  EXPECT_EQ(cell(2, 3).Type(), vauto::VT_EMPTY);
  EXPECT_EQ(cell(3, 1).Text(), "2024/03/05 10:30:00");
  EXPECT_EQ(cell(3, 3).AsDouble(), 7.25);
  EXPECT_EQ(cell(4, 1).Type(), vauto::VT_EMPTY);
  EXPECT_EQ(sheet.column_widths.at(1), 13);
  EXPECT_EQ(sheet.column_widths.at(2), 11);
  EXPECT_EQ(sheet.column_widths.at(26), 11);
}

}  // namespace
}  // namespace quarvis::testkit
