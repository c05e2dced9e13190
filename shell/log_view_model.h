// The log view's data, without windows: for a device or a job of a server, the caption, the
// warning line and the entries (log_entries.h) read from the configuration, the archive and the
// table Logs; then the protocol of one entry as text or as an XML document, or the session line
// when it has none; and the save of the shown protocol into a file.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <cstdint>
#include <memory>
#include <vector>

#include "components/data/tvolmora.h"
#include "shell/log_entries.h"

namespace stavlin {

struct LogViewInput {
  uint32_t oid = 0;        // okDevice + DevId, or okJob + DispId
  QString server;          // "" the local one
  int poll_parameter = 0;  // ObjId of the device's poll results (MemInd 502); 0 none
  uint32_t mark = 0;       // the moment to preselect; 0 none
};

class LogViewModel {
 public:
  LogViewModel();

  // Reads everything for the object. A failing read throws vgui::DbError.
  void Activate(const LogViewInput& input);

  const QString& Caption() const { return caption_; }
  const QString& Warning() const { return warning_; }
  const std::vector<LogEntry>& Entries() const { return entries_; }
  // Entry indexes in list order (newest first) and the row to select first (-1: none).
  const std::vector<int>& Order() const { return order_; }
  int PreselectedRow() const { return preselected_; }

  struct Shown {
    bool xml = false;  // an XML job document (text holds it laid out), else text
    QString text;
    QString error;  // why a protocol row could not be read ("" when it could)
  };
  // Reads and shows an entry (the selected one from now on). Database failures do not throw:
  // their text comes back in `error`.
  Shown Show(int entry);
  int Selected() const { return selected_; }

  // Writes the selected entry's protocol into `target`: the XML document byte for byte, or the
  // shown text's lines. False with the reason when it could not be written.
  bool Save(const QStringList& shown_lines, const QString& target, QString* reason) const;

  // The file the selected protocol was read into (private to this view).
  QString ProtocolFile() const;

 private:
  vgui::TVolmora db_;
  std::unique_ptr<QTemporaryFile> protocol_;
  QString caption_, warning_;
  std::vector<LogEntry> entries_;
  std::vector<int> order_;
  int preselected_ = -1;
  int selected_ = -1;
  int session_parameter_ = 0;
};

// An XML document's text laid out one element a line, indented; the text itself when it is
// not well-formed.
QString LayOutXml(const QString& text);

}  // namespace stavlin
