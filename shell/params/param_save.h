// The parameter editor's save: the row of TB_Objects and the parameter's rows of TB_Depend
// written in one transaction with every value bound (a failing save changes nothing), then the
// core asked to reload the parameter and to check it.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "shell/params/param_state.h"

namespace vgui {
class TVolmora;
}

namespace stavlin::params {

// Writes the state of parameter s.obj_id with TmModif `now`. Nothing or the reason it failed
// (the database's text, or a start time that is no date-time); on failure nothing was written.
std::optional<QString> SaveParameter(vgui::TVolmora& cnf, const ParamState& s, uint32_t now);

// After a save on the local server: the core reloads the parameter and checks it. The remark to
// show when the check found one (the whole message), else nothing.
std::optional<QString> CoreCheck(int id, const QString& name);

// Whether `server` ("" this machine) is reached over a link (the core's server list says so).
bool ServerIsLinked(const QString& server);

// The warning after a save on a server reached over a link (no check there).
QString LinkedServerWarning();

}  // namespace stavlin::params
