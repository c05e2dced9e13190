// The trend viewer's main window: the exports, the reports and the chart (see main_window.h).
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QTreeWidget>

#include "components/app/prompter.h"
#include "components/print/print_document.h"
#include "report_generator/spreadsheet/office.h"
#include "tools/Quarvis/chart_window.h"
#include "tools/Quarvis/exports.h"
#include "tools/Quarvis/main_window.h"
#include "tools/Quarvis/pivot_table.h"
#include "tools/Quarvis/table_report.h"
#include "tools/Quarvis/time_merge.h"

namespace quarvis {

// Turns the list of picked parameters into files, printed reports and charts. The exports and
// reports read the archive inside vgui::Guard, through an ArchiveConnections that lives for that
// one read, and a false result of the read ends the command. Reports and charts are then shown
// through show_report and show_chart, which must be set before such a command runs. The headless
// office and the chart window are made on first use and kept for later commands.
void MainWindow::ExportCsv() {
  const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранение данных в CSV-формате"),
                                                    ExportFileName(QStringLiteral(".csv")),
                                                    QStringLiteral("файлы csv (*.csv)"));
  if (!file.isEmpty()) ExportCsvTo(file);
}

bool MainWindow::ExportCsvTo(const QString& file) {
  return vgui::Guard([&] {
    ArchiveConnections archive;
    WriteCsv(file, Parameters().Records(), archive);
  });
}

void MainWindow::ExportWorkbook() {
  // The workbook is filled and saved by a headless office of the program's own, then shown in
  // the office's own window (as the report generator shows its reports), or the operator is told
  // where it lies.
  const vsheet::OfficeOptions options = vsheet::OperatorOfficeOptions();
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // An office still running from an earlier export is used again; a missing or stopped one is
  // replaced by a new start.
  if (!office_ || !office_->Started()) office_ = std::make_unique<vsheet::xOffice>(1, options, [](int, const std::string&) {});
  QGuiApplication::restoreOverrideCursor();
  if (!office_->Started()) {
    // The error text comes from the office object, so it is read before reset() destroys it; the
    // empty office_ makes the next export start afresh.
    vgui::ShowError(QString::fromStdString(office_->LastErrorText()));
    office_.reset();
    return;
  }
  const QString folder = QDir(data_path_).filePath(QStringLiteral("Reports"));
  QDir().mkpath(folder);
  const QString file = QDir(folder).filePath(ExportFileName(QStringLiteral(".xlsx")));
  if (!ExportWorkbookTo(*office_, file)) return;
  // The headless office closes the saved workbook before ShowWorkbook gets the same file. The
  // result is not looked at, so the file is shown either way.
  vgui::Guard([&] { office_->CloseWorkbook(); });
  const QString told = ShowWorkbook(file, options);
  if (!told.isEmpty()) vgui::CurrentPrompter().Message(vgui::ProgramTitle(), told);
}

bool MainWindow::ExportWorkbookTo(vsheet::Spreadsheet& book, const QString& file) {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // Filling and saving share one Guard, so a failure in either gives false, and the wait cursor is
  // put back on both outcomes.
  const bool done = vgui::Guard([&] {
    ArchiveConnections archive;
    WriteWorkbook(book, Parameters().Records(), archive);
    book.SaveAs(file.toStdString(), vsheet::kFormatXlsx);
  });
  QGuiApplication::restoreOverrideCursor();
  return done;
}

void MainWindow::ShowPivot() {
  PivotTable pivot;
  if (!vgui::Guard([&] {
        ArchiveConnections archive;
        pivot.Build(Parameters().Records(), archive);
      })) {
    return;
  }
  // The pivot holds its values itself by now, so the report is made after the connections are
  // gone.
  vgui::PrintDocument doc = ReportDocument(pivot.Report());
  show_report(doc);
}

void MainWindow::Print(int entry) {
  // Selected() gives -1 when nothing is selected, and such an entry ends here without a message.
  if (entry < 0 || entry >= list_.Count()) return;
  ReportTable table;
  if (!vgui::Guard([&] {
        ArchiveConnections archive;
        table = TableReport(volmora1_, archive, Parameters()[entry]);
      })) {
    return;
  }
  vgui::PrintDocument doc = ReportDocument(table);
  show_report(doc);
}

void MainWindow::Chart(int entry) {
  if (entry < 0 || entry >= list_.Count()) return;
  std::vector<objinf> one{Parameters()[entry]};
  if (chart_ == nullptr) chart_ = new ChartWindow(this);
  chart_->SetChart(std::move(one), site_, QDir(data_path_).filePath(QStringLiteral("Patterns")));
  show_chart(*chart_);
}

void MainWindow::ChartAll() {
  if (list_.Count() == 0) return;
  if (chart_ == nullptr) chart_ = new ChartWindow(this);
  chart_->SetChart(Parameters().Records(), site_, QDir(data_path_).filePath(QStringLiteral("Patterns")));
  show_chart(*chart_);
}

}  // namespace quarvis
