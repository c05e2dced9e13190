// The universal link button's choice and the shared steps of the link commands.
#include "template_editor/window/link_command.h"

#include "platform/os/ascii_text.h"

namespace tavrin {

// Sorts a cell into a link kind by the start of its formula and comment; the other functions
// answer from that kind how a link command behaves around its dialog. The formula is tested first,
// so a cell with "=RTD" and a "DATE=" comment gives kRtd, and an empty comment falls through to
// kParameter. No state is kept here: the caller passes in whether the links are scanned.
LinkKind ChooseLink(const std::string& formula, const std::string& comment) {
  if (vos::StartsWith(formula, "=RTD")) return LinkKind::kRtd;
  if (vos::StartsWith(comment, "DATE=")) return LinkKind::kTimeMarker;
  if (vos::StartsWith(comment, "PROP=")) return LinkKind::kDeviceProp;
  if (vos::StartsWith(comment, "DSN=")) return LinkKind::kQuery;
  if (vos::StartsWith(comment, "WRITEOID=")) return LinkKind::kWrite;
  return LinkKind::kParameter;
}

EditModeMessage EditModeText(LinkKind kind) {
  switch (kind) {
    case LinkKind::kParameter: return {"Can not execute LinkDB in edit mode", true};
    case LinkKind::kTimeMarker:
    case LinkKind::kDeviceProp: return {"Can not execute LinkDate in edit mode", true};
    case LinkKind::kQuery:
    case LinkKind::kWrite: return {"Can not execute LinkSQL in edit mode", false};
    // Leaves the switch for the general text below.
    case LinkKind::kRtd: break;
  }
  return {"Can not execute in edit mode", true};
}

bool ScanBefore(LinkKind kind, bool links_scanned) {
  switch (kind) {
    case LinkKind::kTimeMarker:
    case LinkKind::kDeviceProp: return true;
    case LinkKind::kRtd: return false;
    // A kind without its own case lands here too.
    default: return !links_scanned;
  }
}

bool RescanAfter(LinkKind kind) { return kind == LinkKind::kTimeMarker || kind == LinkKind::kDeviceProp; }

bool TallComment(LinkKind kind) {
  return kind == LinkKind::kParameter || kind == LinkKind::kQuery || kind == LinkKind::kWrite;
}

}  // namespace tavrin
