// The universal link button's choice and the shared steps of the link commands.
#include "template_editor/window/link_command.h"

namespace tavrin {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

LinkKind ChooseLink(const std::string& formula, const std::string& comment) {
  if (StartsWith(formula, "=RTD")) return LinkKind::kRtd;
  if (StartsWith(comment, "DATE=")) return LinkKind::kTimeMarker;
  if (StartsWith(comment, "PROP=")) return LinkKind::kDeviceProp;
  if (StartsWith(comment, "DSN=")) return LinkKind::kQuery;
  if (StartsWith(comment, "WRITEOID=")) return LinkKind::kWrite;
  return LinkKind::kParameter;
}

EditModeMessage EditModeText(LinkKind kind) {
  switch (kind) {
    case LinkKind::kParameter: return {"Can not execute LinkDB in edit mode", true};
    case LinkKind::kTimeMarker:
    case LinkKind::kDeviceProp: return {"Can not execute LinkDate in edit mode", true};
    case LinkKind::kQuery:
    case LinkKind::kWrite: return {"Can not execute LinkSQL in edit mode", false};
    case LinkKind::kRtd: break;
  }
  return {"Can not execute in edit mode", true};
}

bool ScanBefore(LinkKind kind, bool links_scanned) {
  switch (kind) {
    case LinkKind::kTimeMarker:
    case LinkKind::kDeviceProp: return true;
    case LinkKind::kRtd: return false;
    default: return !links_scanned;
  }
}

bool RescanAfter(LinkKind kind) { return kind == LinkKind::kTimeMarker || kind == LinkKind::kDeviceProp; }

bool TallComment(LinkKind kind) {
  return kind == LinkKind::kParameter || kind == LinkKind::kQuery || kind == LinkKind::kWrite;
}

}  // namespace tavrin
