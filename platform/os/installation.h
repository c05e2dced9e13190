// Where an installation lives. One environment variable, VOLMORA_HOME, relocates a whole
// installation (settings, data folder, databases, logs, run folder), so a second one can run
// beside the first and tests run unprivileged in a temporary folder.
#pragma once

#include <string>
#include <string_view>

namespace vos {

inline constexpr const char* kDefaultHome = "/var/lib/volmora";

// The installation folder: $VOLMORA_HOME, else kDefaultHome. Never ends with '/'.
std::string VolmoraHome();

// A path below the installation folder: VolmoraHome() + "/" + relative.
std::string HomePath(std::string_view relative);

// The run folder (pid file, lock files): <home>/run.
std::string RunFolder();

// Creates a folder and its parents (mode 0775). Returns 0, or the errno of the failing level.
int MakeFolders(const std::string& path);

}  // namespace vos
