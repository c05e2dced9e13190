// Batch runs on both engines with the test workbook: the progress lines a mailslot reader
// receives, in order, the exit codes and the log that says why; links that cannot be filled;
// the keys of the command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/installation.h"
#include "platform/os/mailslot.h"
#include "appbase/template_links/cell_link.h"
#include "appbase/template_links/time_marker.h"
#include "template_editor/batch/tavrin_batch.h"
#include "template_editor/storage/tests/tavrin_fixture.h"
#include "tests/support/temp_home.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

class Batch : public TavrinTest {
 protected:
  void SetUp() override {
    unsetenv("XDG_RUNTIME_DIR");
    TavrinTest::SetUp();
    if (HasFatalFailure()) return;
    // The first user may be made without a logon; it makes the second.
    ASSERT_GT(AddUser("batch", "b", "batch-1", rtUsers | rtReports | rtDataEdit, 1), 0);
    SetLogonPrompt(
        [](void*, const char*, char* user, char* password, size_t size) {
          std::snprintf(user, size, "batch");
          std::snprintf(password, size, "batch-1");
          return 1;
        },
        nullptr);
    ASSERT_NE(GetRights("logon", 1, rtUsers), 0);
    SetLogonPrompt(nullptr, nullptr);
    ASSERT_GT(AddUser("viewer", "v", "viewer-1", rtTemplates, 1), 0);
    CloseUser();
    Device(1, "0812345");
    Parameter(10, 1, 10, 1800);
    const int s = Sheet("Лист1");
    vlinks::dtdef m;
    m.Number = 1;
    m.Name = "D1";
    m.Type = 1;
    m.Query = "День";
    m.DontAsk = 1;
    Comment(s, 1, 1, vlinks::ComposeTimeMarker(m));
    Put(s, 1, 1, vauto::Variant::Date(Ole(2024, 3, 5)));
    vlinks::celldef c;
    c.ObjId = 10;
    c.SN = "0812345";
    c.MemInd = 10;
    c.FromName = "D1";
    c.ToName = "D1";
    c.ToShift = 1;
    c.Name = "P";
    c.NewPeriod = -1;
    c.Func = 7;
    c.View = 1;
    Comment(s, 3, 2, vlinks::ComposeCellLink(c));
    Values(10, {{Local(2024, 3, 5, 1), 1.5}, {Local(2024, 3, 5, 2), 2}});
    Report(4, 1, 1, "Баланс", "EXCEL", BookBytes());
    Report(5, 1, 1, "Чужой", "xls", BookBytes());
    // The same with two links that cannot be filled: one names a marker the template lacks, the
    // other a parameter the configuration lacks.
    c.FromName = "D9";
    Comment(s, 3, 3, vlinks::ComposeCellLink(c));
    c.FromName = "D1";
    c.MemInd = 77;
    Comment(s, 3, 4, vlinks::ComposeCellLink(c));
    Report(7, 1, 1, "С ошибками", "EXCEL", BookBytes());
    // The first template again with a link that cannot be read (FROM without its shift).
    book.Book().sheets.at(0).cells.erase({3, 3});
    book.Book().sheets.at(0).cells.erase({3, 4});
    Comment(s, 5, 2, "OID=10 FROM=D1 NAME=\"broken\" SN=0812345");
    Report(8, 1, 1, "Нечитаемая", "EXCEL", BookBytes());
    book.Book().sheets.clear();
    ASSERT_EQ(vos::MakeFolders(Home() + "/Logs"), 0);
  }

  std::string BatchLog() const { return testing_support::ReadFile(Home() + "/Logs/Tavrin.log"); }
  // The log's last line without its time.
  std::string LastLogLine() const {
    std::string log = BatchLog();
    if (!log.empty() && log.back() == '\n') log.pop_back();
    const std::string line = log.substr(log.rfind('\n') + 1);
    return line.size() > 14 ? line.substr(14) : line;
  }

  void Account(const char* name) {
    std::string value = name;
    ASSERT_EQ(RgGet("TavrinBatchUser", value.data(), -1), 1);
  }

  std::vector<std::string> Lines(vos::MailslotReader& reader) {
    std::vector<std::string> out;
    while (auto m = reader.Read(out.empty() ? 60s : 0ms)) {
      EXPECT_EQ(m->back(), '\0') << "each line ends with its NUL";
      const size_t at = m->find("  Tavrin: ");
      EXPECT_EQ(at, 19u) << *m << " starts with the date and time";
      out.push_back(m->substr(at + 10, m->size() - at - 11));
    }
    return out;
  }
};

TEST_P(Batch, AReportIsGeneratedSavedAsHtmlAndReportedLineByLine) {
  Account("batch");
  vos::MailslotReader reader("rep");
  ASSERT_TRUE(reader.Ok()) << reader.Error();
  EXPECT_EQ(RunTavrinBatch({"RID=4", "HTML=1", "/MAIL=rep"}, book), kBatchDone);
  const std::vector<std::string> lines = Lines(reader);
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Try to open shablon, RID=4");
  EXPECT_EQ(lines[1], "Shablon \"Баланс\" was loaded");
  EXPECT_EQ(lines[2].rfind("Отчет готов: Время ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find(";  Прочитано 1 значений"), std::string::npos) << lines[2];
  const std::string html = Home() + "/Reports/Баланс.htm";
  EXPECT_EQ(lines[3], "Отчет сохранен в " + html);
  EXPECT_NE(testing_support::ReadFile(html).find("3.5"), std::string::npos) << "the sum of the day is in the page";
}

TEST_P(Batch, ExitCodesAndTheirLines) {
  Report(6, 1, 1, "Пустой", "EXCEL");
  struct Case {
    const char* account;
    std::vector<std::string> args;
    int code;
    std::string last_line;
  } cases[] = {
      {"batch", {"RID=abc", "MAIL=rep"}, kBatchBadKeys, "'abc' is not a valid RID"},
      {"", {"RID=4", "MAIL=rep"}, kBatchNoAccount, "no batch account: the setting TavrinBatchUser names none"},
      {"viewer", {"RID=4", "MAIL=rep"}, kBatchNoAccount,
       "the batch account \"viewer\" is unknown, inactive or may not generate reports"},
      {"batch", {"RID=5", "MAIL=rep"}, kBatchLoadFailed, "Error while load shablon: Unknown Media=xls"},
      {"batch", {"RID=6", "MAIL=rep"}, kBatchLoadFailed, "Shablon is absent in database"},
      {"batch", {"RID=4"}, kBatchDone, ""},
  };
  vos::MailslotReader reader("rep");
  ASSERT_TRUE(reader.Ok()) << reader.Error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " as " + c.account);
    Account(c.account);
    EXPECT_EQ(RunTavrinBatch(c.args, book), c.code);
    const std::vector<std::string> lines = c.last_line.empty() ? std::vector<std::string>{} : Lines(reader);
    if (c.last_line.empty()) {
      EXPECT_EQ(reader.Read(0ms), std::nullopt) << "without MAIL= nothing is sent";
      EXPECT_EQ(LastLogLine(), "     ends with status 0");
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.last_line);
      // The reason is an error of the log, whose last line is the status the run ends with.
      EXPECT_NE(BatchLog().find("  !  " + (c.code == kBatchLoadFailed ? std::string("The template RID=") : c.last_line)),
                std::string::npos)
          << BatchLog();
      EXPECT_NE(BatchLog().find(c.last_line), std::string::npos);
      EXPECT_EQ(LastLogLine(), "  !  ends with status " + std::to_string(c.code));
    }
  }
}

// Links that cannot be filled show why in their cells, as the report generator shows it; the
// other links are filled, the page is written, and the run ends with 2 and says why.
TEST_P(Batch, BadLinksShowWhyInTheirCellsAndTheRunEndsWithTwo) {
  Account("batch");
  EXPECT_EQ(RunTavrinBatch({"RID=7", "HTML=1"}, book), kBatchWithBadLinks);
  const auto& cells = book.Book().sheets.at(0).cells;
  EXPECT_EQ(cells.at({3, 2}).value, vauto::Variant::R8(3.5));
  EXPECT_EQ(cells.at({3, 3}).value, vauto::Variant::Str("Date D9 not found"));
  EXPECT_EQ(cells.at({3, 4}).value, vauto::Variant::Str(vlinks::kNoSuchParameter));
  EXPECT_EQ(cells.at({3, 3}).colour, 255u);
  const std::string page = testing_support::ReadFile(Home() + "/Reports/С ошибками.htm");
  EXPECT_NE(page.find("Date D9 not found"), std::string::npos) << page;
  const std::string log = BatchLog();
  EXPECT_NE(log.find("  !  Date D9 not found\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  !  Ошибка в Лист1 : Row3Col4: Параметр \"P\" [SN=0812345, MemInd=77] отсутствует в БД"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  !  2 links of the report could not be filled: their cells show why\n"), std::string::npos)
      << log;
  EXPECT_EQ(LastLogLine(), "  ?  ends with status 2");
}

// A question about a link that cannot be read is answered no: the link is left as it is, the
// question is logged, and the report is made as the report generator makes it.
TEST_P(Batch, ALinkThatCannotBeReadIsLeftAndTheReportMade) {
  Account("batch");
  EXPECT_EQ(RunTavrinBatch({"RID=8", "HTML=1"}, book), kBatchDone);
  const auto& sheet = book.Book().sheets.at(0);
  EXPECT_EQ(sheet.cells.at({3, 2}).value, vauto::Variant::R8(3.5));
  EXPECT_TRUE(sheet.cells.at({5, 2}).has_comment) << "no leaves the link in the template";
  EXPECT_NE(BatchLog().find("  ?  Ошибка в Лист1 : Row5Col2: "), std::string::npos) << BatchLog();
  EXPECT_NE(testing_support::ReadFile(Home() + "/Reports/Нечитаемая.htm").find("3.5"), std::string::npos);
  EXPECT_EQ(LastLogLine(), "     ends with status 0");
}

TEST(BatchKeys, AreFoundAnywhereInAnArgument) {
  struct Case {
    const char* argument;
    const char* key;
    std::string value;
  } cases[] = {
      {"RID=7", "RID", "7"},       {"XRID=5", "RID", "5"},        {"/MAIL=x", "MAIL", "x"},
      {"MAIL=\"a b\"", "MAIL", "a b"}, {"rid=5", "RID", ""},       {"HTML=", "HTML", ""},
      {"RID=7", "MAIL", ""},       {"\"RID=8\"", "RID", "8"},
  };
  for (const Case& c : cases) EXPECT_EQ(CmdKeyValue(c.argument, c.key), c.value) << c.argument;
  EXPECT_EQ(CmdKeyValue("MAIL=" + std::string(200, 'm'), "MAIL").size(), 128u);
  EXPECT_TRUE(IsBatchRun({"HTML=1", "RID=3"}));
  EXPECT_FALSE(IsBatchRun({"HTML=1"}));
}

VOLMORA_ON_BOTH_ENGINES(Batch);

}  // namespace
}  // namespace tavrin::test
