// The job page's actions outside the record: the forced run (the job id written where the host's
// scheduler reads it), a fresh job document file, and the configurator's server switch with the
// link flag of the chosen server and the window caption of the logged-on user.
#pragma once

#include <QString>
#include <functional>

namespace stavlin::config {

// Asks for a right (logon when it is missing): true when it is held.
using RightCheck = std::function<bool(int right)>;

// The status value the host's scheduler reads at each pass.
inline constexpr const char* kForcedJobPath = "VOLMORAHOST%SERVICES%DISP%ForcedJob";

// Hands job `disp_id` to the scheduler for an immediate run. Needs the configuration right;
// a refusal or a failed write comes back as its message.
struct ForceResult {
  bool ok = false;
  QString message;
};
ForceResult ForceJob(int disp_id, const RightCheck& check);

// A new job document file name in `folder` (from the UTC clock); a file of that name is deleted.
QString NewJobDocumentFile(const QString& folder);
// The folder of the job document files: the PattPath setting, else the installation's "Temp"
// folder (never the machine's shared temporary folder).
QString PatternFolder();

// The configurator's server: "" the local one.
struct ServerState {
  QString name;
  QString source = QStringLiteral("VolmoraCNF");
  bool link = false;  // the server record carries a LINK value
  // Switches to `server`: false when it is the current one already (nothing changes).
  bool Select(const QString& server);
};

// "<third text> --- <user name>" from the core's user information (and the rights mask).
QString UserCaption(int* rights);

}  // namespace stavlin::config
