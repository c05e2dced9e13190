// The summary of a device ("СВОДКА") without windows: the variables of its title (a column of
// its TB_Devices row as "@COLUMN", its type "TYPE", its parameters and archived values "NOBJ")
// and the lines of its summary: the objects built on its parameters, its properties, its notes
// and its event journal. The text of the one-page report that shows them, and that report
// written as a PDF file.
#pragma once

#include <QString>
#include <QStringList>

class QTextDocument;

namespace stavlin::devices {

// The value of a title variable of device `dev` on `server` ("" the local one); "?" when it has
// none (an unknown variable, a device without a row, a database that fails).
QString SummaryVariable(const QString& server, int dev, const QString& name);

// The summary lines of device `dev`. Throws vgui::DbError when a database fails.
QStringList SummaryLines(const QString& server, int dev);

// The report's text: the four title lines with their variables, then the summary lines.
QStringList ReportLines(const QString& server, int dev);
// The report as a document for the print preview (one page as far as the lines go).
void FillReport(QTextDocument* document, const QStringList& lines);
// Writes the report as a PDF file; false when the file cannot be written.
bool WriteReportPdf(const QStringList& lines, const QString& file);

}  // namespace stavlin::devices
