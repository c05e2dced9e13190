// TXML2REP, the printing of a data document: the list of xml_report.h laid out on A4 pages with
// the page footer "Стр N из M", shown in the print module's preview, from which the operator
// prints, writes a PDF or exports the list as text, CSV or HTML.
#pragma once

#include <QString>

#include "components/print/print_document.h"
#include "tools/VolmoraXML/xml_report.h"

class QPrintPreviewDialog;
class QWidget;

namespace volmoraxml {

class TXML2REP {
 public:
  // The printable document of a report; the title names the preview and the printed document.
  static vgui::PrintDocument Document(const XmlReport& report, const QString& title);

  // Prepares the list of `file` and shows the preview (modally). A file that cannot be read or
  // holds no "select", or a time that does not read, is reported in the error box and nothing
  // is shown. False then.
  static bool PrintXMLFile(const QString& file, QWidget* parent);

  // The preview of a report, not yet shown, with the export actions in its tool bar; the caller
  // shows and deletes it.
  static QPrintPreviewDialog* MakePreview(const XmlReport& report, const QString& title, QWidget* parent);

  // The exports. False when the file cannot be written.
  static bool ExportText(const XmlReport& report, const QString& file);
  static bool ExportCsv(const XmlReport& report, const QString& file);
  static bool ExportHtml(const XmlReport& report, const QString& title, const QString& file);
};

}  // namespace volmoraxml
