// Tavrin on a display (a virtual X display of the test's own): the command window beside Calc's
// own window, which holds the open template. The office's frame shows the template and is in the
// display's window list; a value typed into a cell through the office's window reaches the
// editor as a change of the template; the preview replaces the sheet's view until it is closed;
// page setup opens the office's page-format dialog there without holding up the editor.
// Screenshots of the whole display are written for review.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QDeadlineTimer>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <filesystem>

#include <com/sun/star/awt/Rectangle.hpp>
#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/ui/test/XUITest.hpp>
#include <com/sun/star/ui/test/XUIObject.hpp>

#include "components/tests/support/fixture_config.h"
#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "report_generator/spreadsheet/uno_text.h"
#include "template_editor/template_chooser.h"
#include "template_editor/window/editor_window.h"
#include "template_editor/window/editor_workbook.h"
#include "template_editor/window/tests/editor_fixture.h"
#include "template_editor/window/tests/display_test_env.h"
#include "tests/support/child_process.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace css;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

constexpr int kLimitMs = 120000;  // the office on a loaded machine

// The office's frame of the open workbook.
Reference<frame::XFrame> FrameOf(EditorWorkbook& book) {
  Reference<frame::XModel> model(book.Office().Calc()->document.Any(), UNO_QUERY_THROW);
  return model->getCurrentController()->getFrame();
}

// Whether the frame shows the sheets (and not, say, the print preview).
bool ShowsSheets(EditorWorkbook& book) {
  Reference<frame::XModel> model(book.Office().Calc()->document.Any(), UNO_QUERY_THROW);
  return Reference<sheet::XSpreadsheetView>(model->getCurrentController(), UNO_QUERY).is();
}

beans::PropertyValue Prop(const char* name, const char* value) {
  beans::PropertyValue p;
  p.Name = rtl::OUString::createFromAscii(name);
  p.Value <<= rtl::OUString::fromUtf8(value);
  return p;
}

// The whole display as the user sees it.
QImage GrabDisplay() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->grabWindow(0).toImage() : QImage();
}

// The display once the office has painted it after a change: a picture other than `before` that
// stays the same over a second. The office paints in its own time, and nothing tells us when.
QImage SettledDisplay(const QImage& before) {
  QDeadlineTimer deadline(kLimitMs);
  QImage last = GrabDisplay();
  int same = 0;
  while (!deadline.hasExpired() && same < 3) {
    QTest::qWait(400);
    const QImage now = GrabDisplay();
    same = now == last && now != before ? same + 1 : 0;
    last = now;
  }
  EXPECT_EQ(same, 3) << "the display did not settle";
  return last;
}

// Writes a picture of the display for review.
void SaveShot(const QImage& shot, const QString& name) {
  const QString folder = qEnvironmentVariable("VOLMORA_SHOTS");
  ASSERT_FALSE(folder.isEmpty());
  fs::create_directories(folder.toStdString());
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(folder + QStringLiteral("/") + name + QStringLiteral(".png"), "PNG"));
}

// The type of the office's top window ("DialogUIObject" while a dialog is up) and whether it holds
// the child `id`.
bool TopWindowIs(const Reference<css::ui::test::XUITest>& ui, const char* type, const char* child) {
  Reference<css::ui::test::XUIObject> top = ui->getTopFocusWindow();
  if (!top.is() || vsheet::S(top->getType()) != type) return false;
  for (const auto& id : top->getChildren()) {
    if (vsheet::S(id) == child) return true;
  }
  return false;
}

class EditorOnDisplay : public test::EditorDbTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::DisplayError(), "") << "the test's display did not start";
    EditorDbTest::SetUp();
  }
};

TEST_P(EditorOnDisplay, CalcShowsTheTemplateInItsOwnWindowAndTheEditorFollowsIt) {
  vsheet::OfficeOptions options;
  options.visible = true;
  EditorWorkbook book(options);
  ASSERT_TRUE(book.Started()) << book.ErrorText();
  ASSERT_TRUE(book.Visible()) << "the office has a window toolkit and shows its windows";
  const fs::path workbook = MakeTemplate(book);
  ASSERT_TRUE(fs::exists(workbook)) << book.ErrorText();

  EditorWindow window(book, QString::fromStdString((dir_ / "temp").string()));
  window.ask_file = [&](const FileQuestion&) { return QString::fromStdString(workbook.string()); };
  window.run_dialog = [&](QDialog& d) -> int {
    if (auto* chooser = dynamic_cast<TemplateChooser*>(&d)) {
      chooser->Logic().TemplateSelected(2, QString(), QStringLiteral("Отчёт"));
      chooser->Logic().OpenTemplate();
      return QDialog::Accepted;
    }
    return QDialog::Rejected;
  };
  window.move(0, 0);
  window.resize(700, 900);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_NE(LogOn("admin", "admin-1"), 0);
  window.UpdateUserState();
  window.Action("RepOpen")->trigger();
  ASSERT_EQ(window.State().rep_id, 2);
  ASSERT_TRUE(book.IsOpen());

  // The office's own window holds the template: shown, titled with the workbook's file, and one
  // of the display's windows.
  Reference<frame::XFrame> frame = FrameOf(book);
  Reference<awt::XWindow2> calc_window(frame->getContainerWindow(), UNO_QUERY_THROW);
  calc_window->setPosSize(720, 0, 870, 960, 15 /* position and size */);
  QTRY_VERIFY_WITH_TIMEOUT(calc_window->isVisible(), kLimitMs);
  Reference<frame::XModel> model(book.Office().Calc()->document.Any(), UNO_QUERY_THROW);
  const std::string file_name = fs::path(vsheet::S(model->getURL())).filename().string();
  ASSERT_FALSE(file_name.empty());
  const std::string title = vsheet::S(Reference<frame::XTitle>(frame, UNO_QUERY_THROW)->getTitle());
  EXPECT_NE(title.find(file_name), std::string::npos) << title << " names " << file_name;
  const auto tree = testing_support::RunProgram({"/usr/bin/xwininfo", "-root", "-tree"});
  EXPECT_EQ(tree.status, 0) << tree.err;
  EXPECT_NE(tree.out.find(file_name), std::string::npos) << "the display's windows:\n" << tree.out;
  EXPECT_TRUE(ShowsSheets(book));

  // A value typed into D7 through the office's window: the editor hears of the change.
  const std::string sheet = book.SheetName(1);
  book.Select({sheet, 7, 4});
  auto context = book.Office().Calc()->Context();
  Reference<css::ui::test::XUITest> ui(
      context->getServiceManager()->createInstanceWithContext("com.sun.star.ui.test.UITest", context), UNO_QUERY_THROW);
  Reference<css::ui::test::XUIObject> grid = ui->getTopFocusWindow()->getChild("grid_window");
  ASSERT_TRUE(grid.is());
  grid->executeAction("TYPE", vsheet::SeqOf<beans::PropertyValue>({Prop("TEXT", "42")}));
  grid->executeAction("TYPE", vsheet::SeqOf<beans::PropertyValue>({Prop("KEYCODE", "RETURN")}));
  QTRY_VERIFY_WITH_TIMEOUT(window.State().modified, kLimitMs);
  EXPECT_EQ(window.Panel(0)->text(), QStringLiteral("CHANGED"));
  EXPECT_EQ(book.CellValue({sheet, 7, 4}).AsDouble(), 42);
  QTRY_VERIFY_WITH_TIMEOUT(window.DocumentArea()->toPlainText().contains(QStringLiteral("42")), kLimitMs);
  QImage shot = SettledDisplay(QImage());
  SaveShot(shot, QStringLiteral("tavrin_display"));

  // Preview (a generated report): the office's window shows the pages until it is closed there.
  window.Document().ViewMode = true;
  window.UpdateUserState();
  ASSERT_TRUE(window.Action("Preview")->isEnabled());
  window.Action("Preview")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(!ShowsSheets(book), kLimitMs);
  shot = SettledDisplay(shot);
  SaveShot(shot, QStringLiteral("tavrin_display_preview"));
  ASSERT_TRUE(ui->executeCommand(".uno:ClosePreview"));
  QTRY_VERIFY_WITH_TIMEOUT(ShowsSheets(book), kLimitMs);
  shot = SettledDisplay(shot);

  // Page setup: the office's page-format dialog, in front of its window; the editor goes on.
  window.Action("PageSetup")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(TopWindowIs(ui, "DialogUIObject", "PageFormatPage"), kLimitMs);
  EXPECT_TRUE(window.isEnabled());
  SaveShot(SettledDisplay(shot), QStringLiteral("tavrin_display_page_setup"));
  ui->getTopFocusWindow()->getChild("cancel")->executeAction("CLICK", {});
  QTRY_VERIFY_WITH_TIMEOUT(!TopWindowIs(ui, "DialogUIObject", "PageFormatPage"), kLimitMs);

  window.Document().ViewMode = false;
  window.Document().Modified = false;
  window.Action("RepClose")->trigger();
  EXPECT_FALSE(book.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Engines, EditorOnDisplay, testing::Values(dbtest::Engine::kSQLite),
                         [](const testing::TestParamInfo<dbtest::Engine>&) { return "SQLite"; });

}  // namespace
}  // namespace tavrin
