// The launcher of the system's programs: a table of 1001 slots (0..1000), each remembering the
// copy of a program last started from one menu command or panel item. Asked again while that
// copy runs, the launcher brings its window to the front through the program's single-instance
// channel (components/instance) instead of starting a second copy; a copy found ended frees
// its slot. Programs are looked for in the data folder, then beside the shell, and started with
// an argument vector, never through a shell.
#pragma once

#include <sys/types.h>

#include <QString>
#include <array>

namespace stavlin {

inline constexpr int kSlots = 1001;

class Launcher {
 public:
  // `data_path`: the data folder; `own_folder`: the folder of the shell's program file.
  Launcher(QString data_path, QString own_folder);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  enum class Result {
    kStarted,  // a new copy runs
    kRaised,   // the copy of the slot runs and was asked to come to the front
    kRunning,  // the copy of the slot runs but has no channel that answered
    kFailed,   // the program could not be started (message)
  };
  struct Outcome {
    Result result;
    QString message;  // why it failed; also a failed look at the slot's copy
  };

  // Starts `program` for `slot`, or raises the copy the slot remembers while it runs.
  // `window_class` names the program's main window as the system knows it; the copy is found
  // by the program's name.
  Outcome UseProg(const QString& program, const QString& window_class, int slot);

  // The file the launcher starts for a program name: "<data folder>/<name>" when that file
  // exists, else "<shell's folder>/<name>" when that exists, else the first. A trailing ".exe"
  // is dropped.
  QString Resolve(const QString& program) const;

  // The process of a slot (0 when none is remembered).
  pid_t SlotPid(int slot) const;

  // How long a running copy may take to answer the request to come to the front.
  int raise_wait_ms = 3000;

 private:
  struct Slot {
    int pidfd = -1;
    pid_t pid = 0;
    QString name;
  };
  void Clear(Slot& slot);

  QString data_path_, own_folder_;
  std::array<Slot, kSlots> slots_;
};

}  // namespace stavlin
