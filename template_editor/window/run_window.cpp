// Start of the interactive editor: the core's database check, the office, the main window.
#include "template_editor/window/run_window.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "components/app/application.h"
#include "components/app/prompter.h"
#include "components/lang/ml.h"
#include "platform/core/volmora.h"
#include "template_editor/window/editor_window.h"
#include "template_editor/window/editor_workbook.h"
#include "template_editor/batch/tavrin_batch.h"

namespace tavrin {

int RunTavrinWindow(int argc, char** argv) {
  // A stop request ends the event loop (the start step holds the stop signals for the
  // Application), so the office and the private folders go with the program.
  vgui::Application app(argc, argv, QStringLiteral("Volmora report editor/generator"));
  if (VerifyDB() == 0) {
    vgui::ShowError(QStringLiteral("The databases of the installation cannot be used"));
    return 1;
  }
  // On a display Calc shows the template in its own window beside ours.
  const bool display = QGuiApplication::platformName() != QStringLiteral("offscreen") &&
                       (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"));
  vsheet::OfficeOptions office = vsheet::OperatorOfficeOptions();
  office.visible = display;
  EditorWorkbook book(office);
  if (!book.Started()) {
    vgui::CurrentPrompter().Message(vgui::Tr("Ошибка запуска Tavrin"),
                                    QString::fromStdString(book.ErrorText()) +
                                        QStringLiteral("\r\nВозможно, EXCEL отсутствует на данном компьютере"),
                                    vgui::Prompter::Icon::kCritical);
    return 1;
  }
  // The workbooks between Calc and the database pass through a private folder of this run.
  QString patt = vgui::Application::Setting(QStringLiteral("PattPath"));
  const QString base = patt.isEmpty() ? QDir::tempPath() : patt;
  auto temp = std::make_unique<QTemporaryDir>(base + QStringLiteral("/tavrin-XXXXXX"));
  if (!temp->isValid()) temp = std::make_unique<QTemporaryDir>();
  EditorWindow window(book, temp->path());
  // With MAIL= the load and save-as-HTML lines go to that mailslot, as in batch runs.
  std::string mailslot;
  for (int i = 1; i < argc; ++i) {
    if (std::string v = CmdKeyValue(argv[i], "MAIL"); !v.empty()) mailslot = v;
  }
  if (!mailslot.empty()) window.progress = [mailslot](const QString& line) { MailslotLog(mailslot, line.toStdString()); };
  QObject::connect(&window, &EditorWindow::quitRequested, &app, &QApplication::quit, Qt::QueuedConnection);
  window.show();
  return app.exec();
}

}  // namespace tavrin
