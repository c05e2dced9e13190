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

// The file that makes a folder an installation: its key store, relative to the folder.
inline constexpr const char* kInstallationSettings = "Settings/registry.ini";

// Empty when the installation folder holds its settings (kInstallationSettings); else the error
// that names the folder, what is missing and the variable. Only create-installation.sh creates an
// installation: a program that finds none says so and ends, instead of leaving a half-made one
// behind (or filling a folder that merely exists, such as a mistyped home or someone's own).
std::string InstallationMissing();
// The exit status of a program that finds no installation (EX_CONFIG).
inline constexpr int kExitNoInstallation = 78;

// Creates a folder and its parents (mode 0775). Returns 0, or the errno of the failing level.
int MakeFolders(const std::string& path);

}  // namespace vos
