// The link commands of the main window, without windows: which dialog the universal link
// button opens for the active cell, the message shown when the cell is being edited, and when
// the links are scanned before the dialog.
#pragma once

#include <string>

namespace tavrin {

enum class LinkKind { kParameter, kTimeMarker, kRtd, kQuery, kWrite, kDeviceProp };

// ButtLnk: a formula beginning with "=RTD" opens the RTD dialog; else the comment's start
// decides: "DATE=" time marker, "PROP=" device property, "DSN=" query, "WRITEOID=" write-back,
// anything else the parameter link.
LinkKind ChooseLink(const std::string& formula, const std::string& comment);

// The message when the active cell cannot be read (it is being edited), and whether it passes
// the translation.
struct EditModeMessage {
  const char* text;
  bool translated;
};
EditModeMessage EditModeText(LinkKind kind);

// Whether the link scan runs before the dialog: always for markers and device properties,
// never for the RTD formula, otherwise only while the tables are not current.
bool ScanBefore(LinkKind kind, bool links_scanned);

// Whether the links are scanned again after the dialog's OK.
bool RescanAfter(LinkKind kind);

// Whether the comment shape is given its height of 150 points.
bool TallComment(LinkKind kind);

}  // namespace tavrin
