// The exports on both engines: the CSV file as the operator's spreadsheet reads it (CP1251, CR LF,
// ',' decimals, one line per distinct time, empty fields where a parameter has no value, each
// parameter over its own span, at most 64 parameters) and the same rows written into a workbook
// of the spreadsheet facade (the in-memory test workbook).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

#include "common/base/textcode.h"
#include "components/tests/support/qstring_print.h"
#include "report_generator/spreadsheet/test_workbook.h"
#include "tools/Quarvis/exports.h"
#include "tools/Quarvis/tests/quarvis_fixture.h"
#include "tools/Quarvis/time_merge.h"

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

  EXPECT_THROW(WriteCsv(dir.filePath(QStringLiteral("no/such/folder/x.csv")), listed, archive), std::runtime_error);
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
