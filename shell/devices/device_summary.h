// The summary of a device ("СВОДКА") without windows: the variables of its title (a column of
// its TB_Devices row as "@COLUMN", its type "TYPE", its parameters and archived values "NOBJ")
// and the lines of its summary: the objects built on its parameters, its properties, its notes
// and its event journal. The text of the one-page report that shows them, and that report as a
// printable document (previewed, printed or written as a PDF file by components/print).
#pragma once

#include <QString>
#include <QStringList>

#include "components/print/print_document.h"

namespace stavlin::devices {

// The value of a title variable of device `dev` on `server` ("" the local one); "?" when it has
// none (an unknown variable, a device without a row, a database that fails).
QString SummaryVariable(const QString& server, int dev, const QString& name);

// The summary lines of device `dev`. Throws vgui::DbError when a database fails.
QStringList SummaryLines(const QString& server, int dev);

// The report's text: the four title lines with their variables, then the summary lines.
QStringList ReportLines(const QString& server, int dev);
// The report as a printable document "СВОДКА" (one page as far as the lines go).
vgui::PrintDocument ReportDocument(const QStringList& lines);

}  // namespace stavlin::devices
