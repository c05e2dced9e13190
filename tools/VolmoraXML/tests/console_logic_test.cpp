// The console's rules without windows: which command each button runs in each state, the kind of
// a loaded document, the progress callback's answers, the completion texts, the export's option
// strings (the dialog's defaults and every mask bit), the time texts and variables of the printed
// list, and the folder picker's flag bits and roots.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QStandardPaths>

#include "components/tests/support/qstring_print.h"
#include "tools/VolmoraXML/browser_page.h"
#include "tools/VolmoraXML/console_jobs.h"
#include "tools/VolmoraXML/console_states.h"
#include "tools/VolmoraXML/export_options.h"
#include "tools/VolmoraXML/folder_browser.h"
#include "tools/VolmoraXML/poll_dialog.h"
#include "tools/VolmoraXML/progress_gate.h"
#include "tools/VolmoraXML/xml_report.h"
#include "tests/support/temp_home.h"

namespace volmoraxml {
namespace {

// The table is the whole contract of CommandOf: a row is a state, a column a button. The first
// button closes the document in every loaded state and turns into the break while a job runs; in
// that state the other five answer kNone, so no second job can be started from them. The last row
// takes a number that is none of the named states and expects kNone throughout.
TEST(XmlConsoleButtons, WhatEachButtonRunsInEachState) {
  using C = Command;
  struct Case {
    int state;
    // Position 0 belongs to button 1, so a new command has to be entered one place before its
    // button number.
    Command commands[6];
  } cases[] = {
      {kNoJob, {C::kLoadXML, C::kGetConfig, C::kNone, C::kNone, C::kNone, C::kNone}},
      {kQuery, {C::kCloseXML, C::kSelect, C::kGetData, C::kPravik, C::kRefresh, C::kDelData}},
      {kProfile, {C::kCloseXML, C::kSetConfig, C::kNone, C::kNone, C::kNone, C::kNone}},
      {kData, {C::kCloseXML, C::kPutData, C::kPrint, C::kNone, C::kNone, C::kNone}},
      {kResult, {C::kCloseXML, C::kNone, C::kNone, C::kNone, C::kNone, C::kNone}},
      {kRunning, {C::kBreak, C::kNone, C::kNone, C::kNone, C::kNone, C::kNone}},
      {7, {C::kNone, C::kNone, C::kNone, C::kNone, C::kNone, C::kNone}},
  };
  for (const Case& c : cases) {
    // Buttons count from 1 and the array from 0: button 4 in kQuery is compared with commands[3],
    // kPravik. The message names state and button, because the loop alone would not tell which
    // cell failed.
    for (int b = 1; b <= 6; ++b) EXPECT_EQ(CommandOf(b, c.state), c.commands[b - 1]) << "state " << c.state << " But" << b;
  }
  // kQuery has a command on all six buttons, so kNone here can come from nothing but the button
  // number being out of range.
  EXPECT_EQ(CommandOf(7, kQuery), C::kNone);
}

// The kind comes from the root's name and then from its first child element, with comments and
// text passed over. The negative kinds differ: -1 is a root of another name, with upper and lower
// case told apart, and -2 is the right root without a known element where one is expected. Both
// leave the console in kNoJob.
TEST(XmlConsoleDocuments, KindOfALoadedDocument) {
  struct Case {
    const char* text;
    int kind;
    int state;
  } cases[] = {
      {"<volmoraxml><query/></volmoraxml>", 1, kQuery},
      {"<volmoraxml><profile/></volmoraxml>", 2, kProfile},
      {"<volmoraxml><data/></volmoraxml>", 3, kData},
      {"<volmoraxml><log/><data/></volmoraxml>", 3, kData},  // a saved result with its log first
      {"<volmoraxml><log/><query/></volmoraxml>", 1, kQuery},
      {"<volmoraxml><!-- c --><log/>text<profile/></volmoraxml>", 2, kProfile},
      {"<volmoraxml><log/></volmoraxml>", -2, kNoJob},
      {"<volmoraxml><log/><log/><data/></volmoraxml>", -2, kNoJob},  // only one log is passed over
      {"<volmoraxml/>", -2, kNoJob},
      {"<volmoraxml><select/></volmoraxml>", -2, kNoJob},
      {"<xml><test></test></xml>", -1, kNoJob},
      {"<VolmoraXML><query/></VolmoraXML>", -1, kNoJob},
  };
  for (const Case& c : cases) {
    // The length is passed without the terminating zero, and XML_PARSE_NONET keeps the parser from
    // fetching anything over the network.
    xmlDocPtr doc = xmlReadMemory(c.text, static_cast<int>(strlen(c.text)), nullptr, nullptr, XML_PARSE_NONET);
    // A table text that does not parse ends the test here, so a wrong kind reported below is about
    // a well-formed document and not about a typing slip in the table.
    ASSERT_NE(doc, nullptr) << c.text;
    EXPECT_EQ(GetJobKind(xmlDocGetRootElement(doc)), c.kind) << c.text;
    EXPECT_EQ(StateOfKind(GetJobKind(xmlDocGetRootElement(doc))), c.state) << c.text;
    // The root element belongs to the document, so both checks have to come before this call. They
    // are EXPECT and not ASSERT, so a failed one still reaches the release.
    xmlFreeDoc(doc);
  }
  // No root at all is kind 0, apart from -1 and -2, yet StateOfKind sends it to kNoJob as well.
  EXPECT_EQ(GetJobKind(nullptr), 0);
  EXPECT_EQ(StateOfKind(0), kNoJob);
}

// Ties every operation to the action number, the file it writes and the state that follows its
// success. The two configuration operations are the ones that cannot be broken off, and reading
// the configuration is the one that needs no job file.
TEST(XmlConsoleOperations, OperationsAndTheirFiles) {
  struct Case {
    Operation operation;
    int action;
    bool reads_job;
    // The full path expected under the data folder "/d", or null where the operation has no fixed
    // file: kGetData writes into the folder chosen in the export dialog.
    const char* output;
    int next_state;
    bool breakable;
  } cases[] = {
      {Operation::kGetConfig, 1, false, "/d/xml/VolmoraCNF.xml", kProfile, false},
      {Operation::kGetData, 0, true, nullptr, kData, true},
      {Operation::kPravik, 5, true, "/d/xml/data.xml", kData, true},
      {Operation::kRefresh, 6, true, "/d/xml/Refresh result.xml", kResult, true},
      {Operation::kDelData, 7, true, "/d/xml/Delete result.xml", kResult, true},
      {Operation::kSetConfig, 2, true, "/d/Logs/Log.xml", kNoJob, false},
      {Operation::kPutData, 3, true, "/d/xml/PutDataLog.xml", kNoJob, true},
  };
  for (const Case& c : cases) {
    const OperationInfo& s = InfoOf(c.operation);
    EXPECT_EQ(s.action, c.action);
    EXPECT_EQ(s.reads_job, c.reads_job);
    EXPECT_EQ(s.next_state, c.next_state);
    EXPECT_EQ(s.breakable, c.breakable);
    // Null is compared as a pointer on its own branch, since there is no name to place under the
    // folder.
    if (c.output == nullptr) {
      EXPECT_EQ(s.output, nullptr);
    } else {
      EXPECT_EQ(DataFile(QStringLiteral("/d"), s.output), QString::fromUtf8(c.output));
    }
  }
  EXPECT_EQ(StartPageFile(QStringLiteral("/d")), QStringLiteral("/d/VolmoraXML.htm"));
  // This supplies the name that kGetData leaves open. kPravik also writes a data.xml, but in the
  // xml folder under the data folder, so the two stay apart as long as that folder is not the one
  // chosen for the export.
  EXPECT_EQ(ExportFile(QStringLiteral("/out")), QStringLiteral("/out/data.xml"));
}

TEST(XmlConsoleOperations, CompletionTexts) {
  // Success has no text of its own; 0 counts as a failure like the negative codes and must say
  // something.
  EXPECT_EQ(CompletionText(1), QString());
  for (int code : {0, -1, -2, -3, -7}) EXPECT_FALSE(CompletionText(code).isEmpty()) << code;
  // -555 is the code a job ends with after a Break, the negative of the 555 that ProgressGate
  // answers.
  EXPECT_EQ(CompletionText(-555), QStringLiteral("Операция прервана"));
  // A code with its number in the text lets the user report it; -7 stands here for that form.
  EXPECT_TRUE(CompletionText(-7).contains(QStringLiteral("-7")));
}

// What the browser area shows for each kind of file.
TEST(XmlConsoleBrowserPage, PagesOfFiles) {
  QTemporaryDir dir;
  // Returns the full path of the written file. The QFile closes when the lambda returns, so the
  // bytes are on disk before PageOf reads them. The calls stand inside the table, which means the
  // files exist once the array is built. EXPECT is used because ASSERT cannot stand in a function
  // that returns a value.
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  QByteArray many = "<volmoraxml><data><select><device serialnumb=\"1\"><par memind=\"1\">";
  // The values alone exceed the limit by 50 lines, so the cut happens however many lines the
  // enclosing elements take.
  for (int i = 0; i < kMaxShownLines + 50; ++i) many += "<p t=\"2024\" v=\"" + QByteArray::number(i) + "\"/>";
  many += "</par></device></select></data></volmoraxml>";
  struct Case {
    QString file;
    // The first flag is handed to PageOf, the second is what the page must report: true for text
    // to be shown as HTML, false for the indented XML source. A missing, unnamed or malformed file
    // gives an HTML message even when its name ends in .xml.
    bool start_page, html;
    QString has;
  } cases[] = {
      {dir.filePath(QStringLiteral("xml/Refresh result.xml")), false, true, QStringLiteral("не найден")},
      {dir.filePath(QStringLiteral("VolmoraXML.htm")), true, true, QStringLiteral("VolmoraXML консоль")},
      {QString(), false, true, QStringLiteral("Файл не выбран")},
      {write("start.htm", "<html><body><b>Площадка</b></body></html>"), true, true, QStringLiteral("<b>Площадка</b>")},
      {write("cp1251.html", "<p>\xcf\xeb\xee\xf9\xe0\xe4\xea\xe0</p>"), false, true, QStringLiteral("Площадка")},
      {write("job.xml", "<volmoraxml><query><select/></query></volmoraxml>"), false, false,
       QStringLiteral("<volmoraxml>\n  <query>\n    <select/>")},
      {write("broken.xml", "<volmoraxml><query></volmoraxml>"), false, true, QStringLiteral("не является XML-документом")},
      {write("many.xml", many), false, false, QStringLiteral("... показаны первые %1 строк").arg(kMaxShownLines)},
  };
  for (const Case& c : cases) {
    const BrowserPage page = PageOf(c.file, c.start_page);
    EXPECT_EQ(page.html, c.html) << c.file.toStdString();
    // The message is cut to 400 characters, as the page of many.xml runs to thousands of
    // characters or more if it fails.
    EXPECT_TRUE(page.text.contains(c.has)) << c.file.toStdString() << "\n" << page.text.left(400).toStdString();
  }
  // Counting line breaks proves that the text really ends at the limit; finding the note about the
  // first lines would not show that the rest was left out.
  EXPECT_EQ(PageOf(dir.filePath(QStringLiteral("many.xml"))).text.count(QLatin1Char('\n')), kMaxShownLines + 2);
}

// Texts of up to two characters are swallowed, three are shown. Length is counted in characters
// and not bytes: the Cyrillic "Ок" takes four bytes in UTF-8 and is still too short, while "Эхо"
// passes. A null text is accepted and shows nothing.
TEST(XmlConsoleProgress, TextsShownAndBreakAnsweredOnce) {
  ProgressGate gate;
  QStringList shown;
  auto show = [&](const QString& t) { shown << t; };
  struct Case {
    const char* text;
    bool shown;
  } cases[] = {{"", false}, {"\n", false}, {"OK", false}, {"Ок", false}, {"abc", true}, {"Эхо", true},
               {"STATE=чтение 10 из 200", true}, {nullptr, false}};
  for (const Case& c : cases) {
    // Emptied for every case, so the size below speaks of this text alone.
    shown.clear();
    EXPECT_EQ(gate.Pass(c.text, show), 0);
    EXPECT_EQ(shown.size(), c.shown ? 1 : 0) << (c.text ? c.text : "(null)");
  }
  // Break: the next call answers 555 (short texts too), then the calls go on with 0.
  gate.RequestAbort();
  EXPECT_TRUE(gate.AbortRequested());
  // "x" is too short to be shown, yet it gets the 555: the request is answered whatever the text
  // is. The answer uses the request up, which is why the flag is down on the next line.
  EXPECT_EQ(gate.Pass("x", show), 555);
  EXPECT_FALSE(gate.AbortRequested());
  EXPECT_EQ(gate.Pass("STATE=дальше", show), 0);
  EXPECT_EQ(gate.Pass("x", show), 0);
  gate.RequestAbort();
  // Drops a request nobody has answered yet, so a Break pressed as one job ends cannot stop the
  // next one at its first text.
  gate.Clear();
  EXPECT_EQ(gate.Pass("STATE=новое задание", show), 0);
}

// The option strings of the export dialog, counted from a fixed day.
class XmlConsoleExportOptions : public testing::Test {
 protected:
  testing_support::TempHome home_;
  // The day that DAYn is counted back from: the default start, DAY2, is 13 March. Being fixed, it
  // keeps the expected strings independent of the clock.
  const QDate today_{2024, 3, 15};
};

TEST_F(XmlConsoleExportOptions, OptionStrings) {
  const QString folder = QStringLiteral("/var/lib/volmora");
  // Starts from fresh defaults on each call, so a case names just what it changes and nothing
  // carries over to the next.
  auto with = [&](std::function<void(ExportChoice&)> change) {
    ExportChoice c = DefaultExportChoice(folder, today_);
    change(c);
    return c;
  };
  // Without by_mask the boxes that are on by default add nothing and FALLPAR is 0, though
  // simplified still gives 64. A start after today gives a negative count, DAY-1. From 20 February
  // it is 9 days to the 29th and 15 more, DAY24. Crossed days are refused with the mask and let
  // through without it.
  struct Case {
    const char* name;
    ExportChoice choice;
    const char* options;  // nullptr: refused
    const char* error;
  } cases[] = {
      {"defaults", DefaultExportChoice(folder, today_), "ACTION=10 FINFO=0 FALLPAR=0 LIMIT=200000 FROM=DAY2 TO=CURRENT", ""},
      {"descriptions, simplified", with([](ExportChoice& c) { c.descriptions = c.simplified = true; }),
       "ACTION=10 FINFO=1 FALLPAR=64 LIMIT=200000 FROM=DAY2 TO=CURRENT", ""},
      {"to a day", with([&](ExportChoice& c) { c.up_to_now = false; c.from = today_.addDays(-10); c.to = today_.addDays(-3); }),
       "ACTION=10 FINFO=0 FALLPAR=0 LIMIT=200000 FROM=DAY10 TO=DAY3", ""},
      {"list: dates not checked", with([&](ExportChoice& c) { c.up_to_now = false; c.from = today_.addDays(-1); c.to = today_.addDays(-5); }),
       "ACTION=10 FINFO=0 FALLPAR=0 LIMIT=200000 FROM=DAY1 TO=DAY5", ""},
      {"from the future", with([&](ExportChoice& c) { c.from = today_.addDays(1); }),
       "ACTION=10 FINFO=0 FALLPAR=0 LIMIT=200000 FROM=DAY-1 TO=CURRENT", ""},
      {"over the spring change", with([&](ExportChoice& c) { c.from = QDate(2024, 2, 20); }),
       "ACTION=10 FINFO=0 FALLPAR=0 LIMIT=200000 FROM=DAY24 TO=CURRENT", ""},
      {"mask defaults", with([](ExportChoice& c) { c.by_mask = true; }),
       "ACTION=10 FINFO=0 FALLPAR=29 LIMIT=200000 FROM=DAY2 TO=CURRENT", ""},
      {"mask, every box", with([](ExportChoice& c) {
         // Every box on gives the seven lowest bits: 1+2+4+8+16+32+64 = 127.
         c.by_mask = c.listed_devices = c.periodic = c.non_periodic = c.source = c.computed = c.simplified = true;
       }),
       "ACTION=10 FINFO=0 FALLPAR=127 LIMIT=200000 FROM=DAY2 TO=CURRENT", ""},
      {"mask, devices and computed", with([](ExportChoice& c) {
         c.by_mask = c.listed_devices = c.computed = true;
         // The mask defaults are 29 = 1+4+8+16. Taking away periodic and source drops 4 and 16,
         // listed devices and computed bring 2 and 32, so 1+2+8+32 = 43.
         c.periodic = c.source = false;
       }),
       "ACTION=10 FINFO=0 FALLPAR=43 LIMIT=200000 FROM=DAY2 TO=CURRENT", ""},
      {"limit 1", with([](ExportChoice& c) { c.limit_thousands = 1; }),
       "ACTION=10 FINFO=0 FALLPAR=0 LIMIT=1000 FROM=DAY2 TO=CURRENT", ""},
      {"limit 10000", with([](ExportChoice& c) { c.limit_thousands = 10000; }),
       "ACTION=10 FINFO=0 FALLPAR=0 LIMIT=10000000 FROM=DAY2 TO=CURRENT", ""},
      {"no periodic", with([](ExportChoice& c) { c.by_mask = true; c.periodic = c.non_periodic = false; }), nullptr,
       "Не выбрано периодичные/НЕпериодичные"},
      {"no source", with([](ExportChoice& c) { c.by_mask = true; c.source = c.computed = false; }), nullptr,
       "Не выбрано исходные/вычисляемые"},
      {"neither: the later text", with([](ExportChoice& c) { c.by_mask = true; c.periodic = c.non_periodic = c.source = c.computed = false; }),
       nullptr, "Не выбрано исходные/вычисляемые"},
      {"mask, days crossed", with([&](ExportChoice& c) { c.by_mask = true; c.from = today_; c.to = today_.addDays(-1); }), nullptr,
       "Неправильго указан интервал выборки"},
  };
  for (const Case& c : cases) {
    const ExportSetting s = BuildExportSetting(c.choice, today_);
    if (c.options == nullptr) {
      EXPECT_EQ(s.error, QString::fromUtf8(c.error)) << c.name;
      // A refused choice must leave no options behind, so that a caller cannot start an export
      // with half a string.
      EXPECT_TRUE(s.options.isEmpty()) << c.name;
    } else {
      EXPECT_TRUE(s.error.isEmpty()) << c.name << ": " << s.error.toStdString();
      EXPECT_EQ(s.options, QString::fromUtf8(c.options)) << c.name;
      EXPECT_EQ(s.output, QStringLiteral("/var/lib/volmora/data.xml")) << c.name;
    }
  }
}

TEST(XmlConsolePollText, FourLines) {
  const QStringList lines = PollHelpLines();
  // ASSERT, because the lines below index up to 3 and a shorter list would be read past its end.
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[1], QStringLiteral("например FROM=DAY5 TO=DAY1 OPT=\"RESP=5000 REVERS=10\" FSMART=1"));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("содержащимися в XML-задании")));
}

// Times of the printed list (the tests run at UTC+3).
TEST(XmlConsolePrintedVariables, TimeTexts) {
  testing_support::TempHome home;
  // The text is read in pairs after the four-digit year, and a missing part takes its lowest
  // value. The result is UTC moved to local time: 23:00 on 31 December plus three hours is 02:00
  // on 1 January of the next year. The error quotes the pair that failed, 'x3' for the month of
  // "2015x326".
  struct Case {
    const char* t;
    const char* text;   // nullptr: refused
    const char* error;
  } cases[] = {
      {"20150326", "26.03.2015 03:00:00", ""},  // midnight UTC
      {"20150326T10", "26.03.2015 13:00:00", ""},
      {"20150326T1030", "26.03.2015 13:30:00", ""},
      {"20150326T103015", "26.03.2015 13:30:15", ""},
      {"20150326T10301", "26.03.2015 13:30:00", ""},  // 14 characters: no seconds yet
      {"20150326T1", "26.03.2015 03:00:00", ""},       // 10 characters: no hour yet
      {"201503", "01.03.2015 03:00:00", ""},           // the first day
      {"2015", "01.01.2015 03:00:00", ""},
      {"20151231T23", "01.01.2016 02:00:00", ""},
      {"2015x326", nullptr, "Время t=\"2015x326\": 'x3' не число"},
      {"20150326T1a", nullptr, "Время t=\"20150326T1a\": '1a' не число"},
      {"", nullptr, "Время t=\"\": '' не число"},
      {"20151326", nullptr, "Время t=\"20151326\": такой даты нет"},
      {"19600101", nullptr, "Время t=\"19600101\": такой даты нет"},
  };
  for (const Case& c : cases) {
    // A new string for each row, so the error of a refused text cannot fail the next good one.
    QString error;
    const QString text = TimeText(QString::fromUtf8(c.t), &error);
    if (c.text != nullptr) {
      EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.t;
      EXPECT_TRUE(error.isEmpty()) << c.t << ": " << error.toStdString();
    } else {
      EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.t;
    }
  }
}

TEST(XmlConsolePrintedVariables, DeviceAndParameterLines) {
  EXPECT_EQ(DeviceText(QStringLiteral("0812345"), QStringLiteral("Счётчик 1")), QStringLiteral("Устройство  [0812345] Счётчик 1"));
  // The space after the bracket stays even without a name.
  EXPECT_EQ(DeviceText(QStringLiteral("77"), {}), QStringLiteral("Устройство  [77] "));
  struct Case {
    const char *name, *unit, *period, *text;
  } cases[] = {
      {"A+", "кВт*ч", "1800", "A+  [кВт*ч]  (1800)"},
      {"A+", "", "1800", "A+  (1800)"},  // a "dim" in place of "unit" is not read
      {"U", "В", "", "U  [В]"},
      {"U", "", "", "U"},
      {"", "", "0", "  (0)"},
  };
  // Unit and period bring their own two leading spaces and brackets, and vanish with them when
  // empty. That is why an empty name gives "  (0)"; a period of "0" is not empty and is printed.
  for (const Case& c : cases) {
    EXPECT_EQ(ParameterText(QString::fromUtf8(c.name), QString::fromUtf8(c.unit), QString::fromUtf8(c.period)),
              QString::fromUtf8(c.text));
  }
}

TEST(XmlConsoleFolderBrowser, FlagBitsAndRoots) {
  struct Case {
    TBrowseFlag flag;
    uint32_t bit;
  } bits[] = {
      {TBrowseFlag::bf_BrowseForComputer, 0x1000}, {TBrowseFlag::bf_BrowseForPrinter, 0x2000},
      {TBrowseFlag::bf_DontGoBelowDomain, 0x0002}, {TBrowseFlag::bf_statustext, 0x0004},
      {TBrowseFlag::bf_ReturnFSanceStors, 0x0008}, {TBrowseFlag::bf_ReturnOnlyFSDIRS, 0x0001},
      {TBrowseFlag::bf_EditBox, 0x0010},           {TBrowseFlag::bf_NEWDIALOGSTYLE, 0x0040},
  };
  // The values are single, distinct bits, so a set of flags can be joined into one number without
  // losing any.
  for (const Case& c : bits) EXPECT_EQ(ShellFlag(c.flag), c.bit);

  TBrowseForFolder browser(nullptr);
  EXPECT_EQ(browser.StatusText, QStringLiteral("Plase select folder"));
  EXPECT_EQ(browser.FolderName, QStringLiteral("/"));
  EXPECT_EQ(browser.Caption, QStringLiteral("Select Folder"));
  EXPECT_EQ(browser.Root, TBrowseLocation::bl_STANDART);
  EXPECT_TRUE(browser.Flags().empty());
  browser.SetFlags({TBrowseFlag::bf_statustext, TBrowseFlag::bf_EditBox, TBrowseFlag::bf_BrowseForPrinter});
  // 0x2000 for the printer flag, 0x0010 for the edit box and 0x0004 for the status text make
  // 0x2014.
  EXPECT_EQ(browser.ShellFlags(), 0x2014u);
  // Written again: only the second set's bits among the eight.
  browser.SetFlags({TBrowseFlag::bf_NEWDIALOGSTYLE});
  EXPECT_EQ(browser.ShellFlags(), 0x0040u);
  EXPECT_EQ(browser.Flags(), TBrowseFlags{TBrowseFlag::bf_NEWDIALOGSTYLE});

  const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  struct Root {
    TBrowseLocation root;
    // Empty where the root stands for no folder on disk, such as printers or the network. The
    // other paths are asked from Qt at run time, as they differ by user and machine.
    std::optional<QString> folder;
  } roots[] = {
      {TBrowseLocation::bl_STANDART, std::nullopt},
      {TBrowseLocation::bl_CUSTOM, std::nullopt},
      {TBrowseLocation::bl_DESKTOP, QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)},
      {TBrowseLocation::bl_DESKTOPDIRECTORY, QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)},
      {TBrowseLocation::bl_PERSONAL, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)},
      {TBrowseLocation::bl_FAVORITES, home},
      {TBrowseLocation::bl_TEMPLATES, home},
      {TBrowseLocation::bl_APPDATA, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)},
      {TBrowseLocation::bl_FONTS, QStandardPaths::writableLocation(QStandardPaths::FontsLocation)},
      {TBrowseLocation::bl_PROGRAMS, QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)},
      {TBrowseLocation::bl_DRIVES, QDir::rootPath()},
      {TBrowseLocation::bl_PRINTERS, std::nullopt},
      {TBrowseLocation::bl_BITBUCKET, std::nullopt},
      {TBrowseLocation::bl_NETWORK, std::nullopt},
  };
  for (const Root& r : roots) EXPECT_EQ(RootFolder(r.root), r.folder) << static_cast<int>(r.root);
  // The loop compares RootFolder with the same Qt call and would agree on any path; this ties the
  // documents folder to the home folder as well.
  EXPECT_TRUE(RootFolder(TBrowseLocation::bl_PERSONAL)->startsWith(home));
}

}  // namespace
}  // namespace volmoraxml
