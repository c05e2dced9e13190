// The states of the XML job console and what its six buttons show and do in each: the caption,
// the hint, whether the button is shown and usable (some only with a right of the logged-on
// user), and the command a click runs.
#pragma once

#include <QString>
#include <array>

namespace volmoraxml {

enum State {
  kNoJob = 0,     // no job loaded: the start page (or the protocol of the last replacement)
  kQuery = 10,    // a query job
  kProfile = 11,  // a profile (configuration) document
  kData = 12,     // a data document
  kResult = 13,   // the result of a recalculation or deletion
  kRunning = 14,  // a job is running: only Break
};

inline constexpr int kButtons = 6;

// One button in one state. A button that is not shown is disabled too and keeps its caption.
struct ButtonFace {
  QString caption;
  QString hint;
  bool visible = false;
  bool enabled = false;
};
using ButtonFaces = std::array<ButtonFace, kButtons>;

// The faces of But1 ... But6 in `state` for a user holding `rights`.
ButtonFaces FacesOf(int state, int rights);

// The hint of a button whose right the user lacks.
QString NoRightHint();

enum class Command {
  kNone,
  kLoadXML,
  kCloseXML,
  kBreak,
  kGetConfig,
  kSelect,
  kSetConfig,
  kPutData,
  kGetData,
  kPrint,
  kPravik,
  kRefresh,
  kDelData,
};

// What a click on button `button` (1 ... 6) runs in `state`.
Command CommandOf(int button, int state);

// The state a loaded document puts the console in, by its job kind (1 query, 2 profile, 3 data;
// any other kind: no job).
int StateOfKind(int kind);

}  // namespace volmoraxml
