// Journeys through the console's window offscreen, on both engines: the start (the last argument
// loaded, the start page), every state's buttons for users with and without the rights (one
// table), log on and log off changing them without reloading, the open dialog (a new name makes
// a new query job; a file that is no job document is reported and left as it was), and the
// choice of a query's objects in the object tree. Screenshots of the main window in its states.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>
#include <algorithm>
#include <utility>

#include "components/data/kinds.h"
#include "components/tests/support/qstring_print.h"
#include "components/tree/object_tree_model.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"
#include "tools/VolmoraXML/console_states.h"
#include "tools/VolmoraXML/tests/console_fixture.h"

namespace volmoraxml {
namespace {

using testkit::OnModal;

class XmlConsoleWindow : public testkit::ConsoleDbTest {};
VOLMORA_ON_BOTH_ENGINES(XmlConsoleWindow);

TEST_P(XmlConsoleWindow, StartsWithTheLastArgumentAndTheStartPage) {
  const QString job = QueryJob(QStringLiteral("Jb1.xml"));
  TVolmoraXML& w = Window({QStringLiteral("-x"), DataFile(QStringLiteral("other.xml")), job});
  EXPECT_EQ(w.Title(), QStringLiteral("Volmora XML-консоль"));
  EXPECT_EQ(w.DataPath(), DataPath());
  EXPECT_FALSE(w.CurrentServer().isEmpty());
  ASSERT_EQ(w.State(), kQuery);
  EXPECT_EQ(w.JobFile(), job);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("[%1] Volmora XML-консоль").arg(job));
  EXPECT_EQ(w.ShownFile(), job);
  // The document as indented XML; the other arguments are not loaded.
  EXPECT_TRUE(w.Browser()->toPlainText().contains(QStringLiteral("\n    <select>\n      <device serialnumb=\"0812345\">")))
      << w.Browser()->toPlainText().toStdString();
  EXPECT_FALSE(QFile::exists(DataFile(QStringLiteral("other.xml"))));
  EXPECT_EQ(w.size(), QSize(640, 480));
  EXPECT_EQ(w.Browser()->lineWrapMode(), QTextEdit::NoWrap) << "a document keeps its lines";
  Shot(&w, "volmoraxml-query");

  // Closed: the console's own start page while the data folder has none, else the folder's.
  w.Button(1)->click();
  EXPECT_EQ(w.State(), kNoJob);
  EXPECT_EQ(w.ShownFile(), DataFile(QStringLiteral("VolmoraXML.htm")));
  EXPECT_TRUE(w.Browser()->toPlainText().contains(QStringLiteral("VolmoraXML консоль")));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Volmora XML-консоль"));
  // The page wraps at the window's edge: its longest paragraph takes several lines, none wider
  // than the browser.
  EXPECT_EQ(w.Browser()->lineWrapMode(), QTextEdit::WidgetWidth);
  EXPECT_LE(w.Browser()->document()->size().width(), w.Browser()->viewport()->width() + 1);
  EXPECT_EQ(w.Browser()->horizontalScrollBar()->maximum(), 0);
  Shot(&w, "volmoraxml-start");
  WriteFile(DataFile(QStringLiteral("VolmoraXML.htm")), "<html><body><h1>Консоль площадки</h1></body></html>");
  w.SetState(kNoJob);
  EXPECT_TRUE(w.Browser()->toPlainText().contains(QStringLiteral("Консоль площадки")));
}

// Every state's buttons, for nobody, a user with the poll right only, and one with every right.
TEST_P(XmlConsoleWindow, TheStatesButtonsForEachUser) {
  AddUserWithRights("poller", rtPolling);
  TVolmoraXML& w = Window();
  struct Face {
    const char* caption;  // nullptr: hidden and disabled
    const char* hint;
    bool enabled;
  };
  constexpr Face kHidden{nullptr, nullptr, false};
  const char* none = "";
  struct Case {
    const char* user;
    int state;
    Face faces[6];
  } cases[] = {
      {none, kNoJob, {{"LoadXML", "Загрузить VolmoraXML файл", true}, {"GetConfig", "Прочитать конфигурацию VolmoraCNF", true},
                      kHidden, kHidden, kHidden, kHidden}},
      {none, kQuery, {{"Close", "Закрыть VolmoraXML файл", true}, {"Select", "Выбор элементов БД VolmoraCNF", true},
                      {"GetData", "Чтение из БД Volmora", true}, {"Pravik", "Нет права", false},
                      {"Refresh", "Обновление (перерасчет) данных", true}, {"DelData", "Нет права", false}}},
      {none, kProfile, {{"Close", "Закрыть VolmoraXML файл", true}, {"PutConf", "Нет права", false}, kHidden, kHidden, kHidden, kHidden}},
      {none, kData, {{"Close", "Закрыть VolmoraXML файл", true}, {"PutData", "Нет права", false},
                     {"Печать", "Печать данных", true}, kHidden, kHidden, kHidden}},
      {none, kResult, {{"Close", "Закрыть VolmoraXML файл", true}, kHidden, kHidden, kHidden, kHidden, kHidden}},
      {none, kRunning, {{"Break", "Прервать выполнение операции", true}, kHidden, kHidden, kHidden, kHidden, kHidden}},
      {"poller", kQuery, {{"Close", "Закрыть VolmoraXML файл", true}, {"Select", "Выбор элементов БД VolmoraCNF", true},
                          {"GetData", "Чтение из БД Volmora", true}, {"Pravik", "Опрос Устройства", true},
                          {"Refresh", "Обновление (перерасчет) данных", true}, {"DelData", "Нет права", false}}},
      {"poller", kData, {{"Close", "Закрыть VolmoraXML файл", true}, {"PutData", "Нет права", false},
                         {"Печать", "Печать данных", true}, kHidden, kHidden, kHidden}},
      {"admin", kQuery, {{"Close", "Закрыть VolmoraXML файл", true}, {"Select", "Выбор элементов БД VolmoraCNF", true},
                         {"GetData", "Чтение из БД Volmora", true}, {"Pravik", "Опрос Устройства", true},
                         {"Refresh", "Обновление (перерасчет) данных", true}, {"DelData", "Удаление данных из БД", true}}},
      {"admin", kProfile, {{"Close", "Закрыть VolmoraXML файл", true}, {"PutConf", "Установить новую конфигурацию VolmoraCNF", true},
                           kHidden, kHidden, kHidden, kHidden}},
      {"admin", kData, {{"Close", "Закрыть VolmoraXML файл", true}, {"PutData", "Запись в БД Volmora", true},
                        {"Печать", "Печать данных", true}, kHidden, kHidden, kHidden}},
      {"admin", kNoJob, {{"LoadXML", "Загрузить VolmoraXML файл", true}, {"GetConfig", "Прочитать конфигурацию VolmoraCNF", true},
                         kHidden, kHidden, kHidden, kHidden}},
  };
  std::string user = "-";
  for (const Case& c : cases) {
    if (user != c.user) {
      user = c.user;
      if (user.empty()) {
        w.PopupMenu()->findChild<QAction*>(QStringLiteral("N2"))->trigger();
      } else {
        LogOnAs(QString::fromStdString(user), QString::fromStdString(user) + QStringLiteral("-1"));
      }
    }
    w.SetState(c.state);
    EXPECT_EQ(w.State(), c.state);
    for (int b = 1; b <= 6; ++b) {
      SCOPED_TRACE(testing::Message() << "user '" << c.user << "' state " << c.state << " But" << b);
      const Face& f = c.faces[b - 1];
      QPushButton* button = w.Button(b);
      EXPECT_EQ(button->isVisibleTo(&w), f.caption != nullptr);
      EXPECT_EQ(button->isEnabled(), f.enabled);
      if (f.caption != nullptr) {
        EXPECT_EQ(button->text(), QString::fromUtf8(f.caption));
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(f.hint));
      }
    }
  }
}

TEST_P(XmlConsoleWindow, LogOnAndOffChangeTheButtonsWithoutReloading) {
  TVolmoraXML& w = Window({QueryJob(QStringLiteral("Jb1.xml"))});
  ASSERT_EQ(w.State(), kQuery);
  EXPECT_FALSE(w.Button(6)->isEnabled());
  EXPECT_EQ(w.Rights(), 0);
  // The menu holds the two commands.
  QStringList texts;
  for (QAction* a : w.PopupMenu()->actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Зарегистрироваться"), QStringLiteral("Отключиться")}));
  LogOnAs(QStringLiteral("admin"), QStringLiteral("admin-1"));
  ASSERT_EQ(prompter_.CallsOf(QStringLiteral("logon")).size(), 1u);
  EXPECT_EQ(prompter_.CallsOf(QStringLiteral("logon"))[0].text, QStringLiteral("Зарегистрируйтесь в системе Volmora:"));
  EXPECT_EQ(w.Rights(), 0x7F);
  EXPECT_TRUE(w.Button(6)->isEnabled());
  EXPECT_EQ(w.Button(6)->toolTip(), QStringLiteral("Удаление данных из БД"));
  EXPECT_EQ(w.State(), kQuery);
  LogOnAs(QStringLiteral("viewer"), QStringLiteral("viewer-1"));
  EXPECT_EQ(w.Rights(), rtReports);
  EXPECT_FALSE(w.Button(4)->isEnabled());
  w.PopupMenu()->findChild<QAction*>(QStringLiteral("N2"))->trigger();
  EXPECT_EQ(w.Rights(), 0);
  char info[256];
  int rights = -1;
  EXPECT_EQ(GetUserInfo(info, &rights), 0);  // logged off in the core as well
}

TEST_P(XmlConsoleWindow, TheOpenDialogMakesNewJobsAndLeavesOtherFilesAlone) {
  TVolmoraXML& w = Window();
  ASSERT_EQ(w.State(), kNoJob);
  // A name without a file: a new query job, saved.
  const QString fresh = DataFile(QStringLiteral("jobs/Новое.xml"));
  QDir().mkpath(DataFile(QStringLiteral("jobs")));
  QString start_folder;
  auto open = OnModal::Of<QFileDialog>([&](QFileDialog* d) {
    start_folder = d->directory().absolutePath();
    OnModal::ChooseFile(d, fresh);
  });
  w.Button(1)->click();
  EXPECT_TRUE(open->Fired());
  EXPECT_EQ(start_folder, DataPath());
  ASSERT_EQ(w.State(), kQuery);
  EXPECT_EQ(w.JobFile(), fresh);
  const QByteArray saved = ReadFile(fresh);
  EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << saved.constData();
  EXPECT_TRUE(saved.contains("<query from=\"DAY2\" to=\"CURRENT\" finfo=\"1\" fsmart=\"1\" fdebug=\"0\">")) << saved.constData();
  EXPECT_TRUE(saved.contains("<select/>"));

  // Cancel changes nothing.
  auto cancel = OnModal::Of<QFileDialog>([](QFileDialog* d) { static_cast<QDialog*>(d)->reject(); });
  w.CloseXML();
  w.Button(1)->click();
  EXPECT_EQ(w.State(), kNoJob);
  EXPECT_TRUE(w.JobFile().isEmpty());

  // Files that are no job documents: reported, left as they were, no job.
  struct Case {
    const char* name;
    QByteArray content;
    bool box;     // an error box (else a status text)
    int state;
  } cases[] = {
      {"broken.xml", "<volmoraxml><query></volmoraxml>", true, kNoJob},
      {"text.xml", "Опрос счётчиков", true, kNoJob},
      {"empty.xml", "", true, kNoJob},
      {"other.xml", "<job><query/></job>", false, kNoJob},
      {"unknown.xml", "<volmoraxml><report/></volmoraxml>", false, kNoJob},
      {"result.xml", "<volmoraxml><log><inf>0.1  ok</inf></log><data><select/></data></volmoraxml>", false, kData},
      {"profile.xml", "<volmoraxml><profile/></volmoraxml>", false, kProfile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = DataFile(QString::fromLatin1(c.name));
    WriteFile(file, c.content);
    prompter_.ClearCalls();
    w.CloseXML();
    auto choose = OnModal::Of<QFileDialog>([&](QFileDialog* d) { OnModal::ChooseFile(d, file); });
    w.Button(1)->click();
    EXPECT_EQ(w.State(), c.state);
    EXPECT_EQ(ReadFile(file), c.content);
    EXPECT_EQ(prompter_.Calls().size(), c.box ? 1u : 0u);
    if (c.state == kNoJob) {
      EXPECT_TRUE(w.JobFile().isEmpty());
      EXPECT_EQ(w.windowTitle(), QStringLiteral("Volmora XML-консоль")) << "no job, no file named";
      if (c.box) {
        EXPECT_TRUE(prompter_.Calls()[0].text.contains(file));
      } else {
        EXPECT_TRUE(w.StatusText().contains(QStringLiteral("не является VolmoraXML-заданием"))) << w.StatusText().toStdString();
      }
    } else {
      EXPECT_EQ(w.JobFile(), file);
    }
  }
  Shot(&w, "volmoraxml-profile");
}

TEST_P(XmlConsoleWindow, ChoosingTheQueryObjectsInTheTree) {
  // Device 1 with parameter 10, and a device the configuration does not know.
  const QString job = QueryJob(QStringLiteral("Jb2.xml"), QStringLiteral("<device serialnumb=\"X' OR '1'='1\"><par memind=\"10\"/></device>"));
  TVolmoraXML& w = Window({job});
  ASSERT_EQ(w.State(), kQuery);
  w.Button(2)->click();
  ASSERT_TRUE(w.Choosing());
  for (int b = 1; b <= 6; ++b) EXPECT_FALSE(w.Button(b)->isEnabled()) << b;
  vgui::TVolmoraView* tree = w.Tree();
  EXPECT_EQ(tree->ViewRep, vgui::kMultiChoice);
  vgui::ObjectTreeModel* model = tree->Model();
  const QString server = w.CurrentServer();
  // Only what the document named is marked (the unknown serial matches nothing).
  std::vector<uint32_t> marked;
  for (const vgui::TreeNode* n : model->Checked()) marked.push_back(n->oid);
  EXPECT_EQ(marked, std::vector<uint32_t>{10});
  // A logon while choosing keeps the buttons disabled.
  LogOnAs(QStringLiteral("admin"), QStringLiteral("admin-1"));
  EXPECT_FALSE(w.Button(2)->isEnabled());
  // The operator adds parameter 11 and current 32 (device 2), and the device 1 row itself.
  for (uint32_t oid : {11u, 32u, vgui::okDevice | 1u}) {
    QModelIndex index = model->Find(oid, server);
    ASSERT_TRUE(index.isValid()) << oid;
    ASSERT_TRUE(model->setData(index, Qt::Checked, Qt::CheckStateRole)) << oid;
  }
  tree->Tree()->expandAll();
  Shot(&w, "volmoraxml-select");
  tree->Confirm();
  EXPECT_FALSE(w.Choosing());
  EXPECT_EQ(w.State(), kQuery);
  EXPECT_TRUE(w.Button(2)->isEnabled());
  EXPECT_EQ(w.ShownFile(), job);
  const QString saved = QString::fromUtf8(ReadFile(job));
  EXPECT_TRUE(saved.contains(QStringLiteral("<volmoraxml serverto=\"%1\">").arg(server))) << saved.toStdString();
  EXPECT_TRUE(saved.contains(QStringLiteral("<device serialnumb=\"0812345\" name=\"Счётчик 1\" devid=\"1\">"))) << saved.toStdString();
  EXPECT_TRUE(saved.contains(QStringLiteral("<par memind=\"10\" objid=\"10\" period=\"1800\" name=\"А+ 30 мин\"/>")));
  EXPECT_TRUE(saved.contains(QStringLiteral("<par memind=\"11\" objid=\"11\" period=\"1\" name=\"А+ сутки\"/>")));
  EXPECT_TRUE(saved.contains(QStringLiteral("<device serialnumb=\"0812346\" name=\"Счётчик 2\" devid=\"2\">")));
  EXPECT_TRUE(saved.contains(QStringLiteral("<par memind=\"7\" objid=\"32\" period=\"0\" name=\"Ток\"/>")));
  // The device the configuration does not know could not be shown, so it stays as it was.
  EXPECT_TRUE(saved.contains(QStringLiteral("<device serialnumb=\"X' OR '1'='1\">\n        <par memind=\"10\"/>")))
      << saved.toStdString();
  EXPECT_EQ(saved.count(QStringLiteral("<par ")), 4);
  EXPECT_TRUE(w.Browser()->toPlainText().contains(QStringLiteral("0812346")));

  // Again: the next choice marks what the document holds now, and a cancel leaves the file.
  w.Button(2)->click();
  ASSERT_TRUE(w.Choosing());
  marked.clear();
  for (const vgui::TreeNode* n : w.Tree()->Model()->Checked()) marked.push_back(n->oid);
  std::sort(marked.begin(), marked.end());
  EXPECT_EQ(marked, (std::vector<uint32_t>{10, 11, 32}));
  w.Tree()->Model()->setData(w.Tree()->Model()->Find(20, server), Qt::Checked, Qt::CheckStateRole);
  w.Tree()->Cancel();
  EXPECT_FALSE(w.Choosing());
  EXPECT_EQ(QString::fromUtf8(ReadFile(job)), saved);
  EXPECT_EQ(w.Document().Text().count(QStringLiteral("<par ")), 4);
}

// A job that names two devices whole (each stands for all its parameters) and a parameter of a
// third. The choice shows each whole device ticked with all its parameters. A device whose ticks
// stay as they were stays in the job exactly as it was, in its place; one whose ticks change
// gives way to the parameters still ticked, and goes when none is.
TEST_P(XmlConsoleWindow, AWholeDeviceIsChosenWithAllItsParameters) {
  const QString job = DataFile(QStringLiteral("Jb7.xml"));
  const QByteArray text = "<volmoraxml><query from=\"DAY1\" to=\"CURRENT\"><select>"
                          "<device serialnumb=\"0812346\" note=\"все\"/><device serialnumb=\"SIM4\"/>"
                          "<device serialnumb=\"0812345\"><par memind=\"10\"/></device></select></query></volmoraxml>";
  const QString whole2 = QStringLiteral("<device serialnumb=\"0812346\" note=\"все\"/>");
  const QString whole4 = QStringLiteral("<device serialnumb=\"SIM4\"/>");
  auto device = [](const QString& head, std::initializer_list<const char*> pars) {
    QString out = head;
    for (const char* par : pars) out += QStringLiteral("\n        ") + QString::fromUtf8(par);
    return out + QStringLiteral("\n      </device>");
  };
  const QString device1 = QStringLiteral("<device serialnumb=\"0812345\" name=\"Счётчик 1\" devid=\"1\">");
  const char* par10 = "<par memind=\"10\" objid=\"10\" period=\"1800\" name=\"А+ 30 мин\"/>";
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, Qt::CheckState>> ticks;  // what the operator changes
    QStringList devices;                                      // the saved selection
  };
  const uint32_t node2 = vgui::okDevice | 2, node4 = vgui::okDevice | kSimDevice;
  const Case cases[] = {
      {"nothing changed", {}, {whole2, whole4, device(device1, {par10})}},
      {"a parameter of another device ticked",
       {{11, Qt::Checked}},
       {whole2, whole4, device(device1, {par10, "<par memind=\"11\" objid=\"11\" period=\"1\" name=\"А+ сутки\"/>"})}},
      {"a parameter unticked and ticked again",
       {{kSimParam, Qt::Unchecked}, {kSimParam, Qt::Checked}},
       {whole2, whole4, device(device1, {par10})}},
      {"one parameter unticked",
       {{kSimParam, Qt::Unchecked}},
       {whole2,
        device(QStringLiteral("<device serialnumb=\"SIM4\" name=\"Имитатор\" devid=\"4\">"),
               {"<par memind=\"2\" objid=\"42\" period=\"1\" name=\"Энергия за сутки\"/>"}),
        device(device1, {par10})}},
      {"every parameter unticked", {{kSimParam, Qt::Unchecked}, {kSimDaily, Qt::Unchecked}}, {whole2, device(device1, {par10})}},
      {"the device unticked, its parameter kept",
       {{node2, Qt::Unchecked}},
       {device(QStringLiteral("<device serialnumb=\"0812346\" name=\"Счётчик 2\" devid=\"2\">"),
               {"<par memind=\"7\" objid=\"32\" period=\"0\" name=\"Ток\"/>"}),
        whole4, device(device1, {par10})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(job, text);
    TVolmoraXML& w = Window({job});
    ASSERT_EQ(w.State(), kQuery);
    const QString server = w.CurrentServer();
    w.Button(2)->click();
    ASSERT_TRUE(w.Choosing());
    vgui::ObjectTreeModel* model = w.Tree()->Model();
    std::vector<uint32_t> ticked;
    for (const vgui::TreeNode* n : model->Checked()) ticked.push_back(n->oid);
    std::sort(ticked.begin(), ticked.end());
    EXPECT_EQ(ticked, (std::vector<uint32_t>{10, 32, kSimParam, kSimDaily, node2, node4}));
    for (const auto& [oid, state] : c.ticks) {
      QModelIndex index = model->Find(oid, server);
      ASSERT_TRUE(index.isValid()) << oid;
      ASSERT_TRUE(model->setData(index, state, Qt::CheckStateRole)) << oid;
    }
    w.Tree()->Confirm();
    ASSERT_FALSE(w.Choosing());
    const QString saved = QString::fromUtf8(ReadFile(job));
    const qsizetype from = saved.indexOf(QStringLiteral("<select>")), to = saved.indexOf(QStringLiteral("</select>"));
    ASSERT_TRUE(from >= 0 && to > from) << saved.toStdString();
    EXPECT_EQ(saved.mid(from, to + 9 - from),
              QStringLiteral("<select>\n      ") + c.devices.join(QStringLiteral("\n      ")) + QStringLiteral("\n    </select>"))
        << saved.toStdString();
  }
}

}  // namespace
}  // namespace volmoraxml
