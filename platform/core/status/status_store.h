// The core's status store as the core itself and the operator tools use it: typed values by
// handle or path, listing of a subtree, saving, the messages posted to the host and the refresh
// notices. The programs of the system use the MyReg calls of volmora.h over it.
//
// One tree of named nodes addressed by '%'-separated paths, shared by every process of the
// installation and kept in "<home>/Settings/status.txt" across restarts (see status_map.h for
// the design). Each node holds one value: none, a text (up to 1023 bytes), a time mark or a
// 32-bit integer; besides it the last state code (0x1000000 family) and the last other code
// given with MyRegCntrl. Nodes under a top node's "TASKS" node are runtime state of the process
// that made them: they are not saved and go when that process ends; a state code also goes when
// the process that set it ends. Everything else is saved.
//
// Settings read with RgGet live in the installation's key store (settings.h); the status store
// holds the live and persistent status values. The two are the core's two views of its
// "settings and status store".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vcore {

struct StatusValue {
  int type = 0;         // 0 none, 1 text, 2 time mark, 3 integer
  int32_t number = 0;   // integer, or the time mark's 32 bits
  std::string text;
};

struct StatusEntry {
  std::string path;     // from the root, names joined by '%'
  int depth = 0;        // 1 for a top node
  StatusValue value;
  uint32_t state = 0;   // state code of a live process, 0 when none
  uint32_t mark = 0;    // other code (1, 0x2000001), 0 when none
  bool runtime = false;
};

// The node at `path` below `parent` (a handle; 0 is the root), made with its missing parents when
// `create`. A NULL or empty path names `parent` itself. Returns its handle (0 for the root) or a
// negative result: -1 bad path, -2 no room, -3 no such node, -4 store unavailable.
int32_t StatusNode(int32_t parent, const char* path, bool create);

// Finds or makes the node and stores the value in one step. Returns its handle or negative.
// `version` receives the node's value version after the store.
int32_t StatusPut(int32_t parent, const char* path, const StatusValue& value,
                  uint64_t* version = nullptr);

// Reads the node's value: 1 with a value, 0 when the node is missing or holds none, negative on
// a failure. `version` receives the value's version (moves with every change).
int StatusRead(int32_t parent, const char* path, StatusValue* value, uint64_t* version = nullptr);

// Stores the value into the node `node` only while its version is still `expected`: 1 stored,
// 0 the value was changed meanwhile, negative on a failure. `version` receives the new version.
int StatusPutIf(int32_t node, uint64_t expected, const StatusValue& value, uint64_t* version);

// Records a MyRegCntrl code: 1 or negative.
int StatusControl(int32_t node, uint32_t code);

// Deletes the node and its subtree (never the root): 1 or negative.
int StatusDelete(int32_t node);

// The subtree at `path` (NULL or empty: the whole tree, without the root), in tree order; empty
// when there is no such node.
std::vector<StatusEntry> StatusList(const char* path);

// Writes the persistent file when something persistent changed since the last save: 1 written,
// 0 nothing to write, negative on failure.
int StatusSave();

// Removes runtime nodes and state codes of processes that have ended, and their entries in the
// table of attached processes.
void StatusSweep();

// Exchanges every bound variable of this process (MyRegCrKey type 0, MyRegSynch) with its node:
// a value written from outside since the last exchange goes into the variable, otherwise a
// changed variable goes into the node. The core's tick calls it once a second.
void SyncBoundValues();

// A text on one line: back-slash, tab, line feed and carriage return written as \\, \t, \n and
// \r (the form of the persistent file and of the operator's listing).
std::string StatusEscape(std::string_view text);

// Live processes attached to the store: (pid, program name).
std::vector<std::pair<int, std::string>> AttachedProcesses();

// Messages posted to the host: appends a record text (cut to 1023 bytes); false when 256
// messages are waiting already. Take removes the oldest into `record`; false when none waits.
bool PutHostMessage(const std::string& record);
bool TakeHostMessage(std::string* record);

// Refresh notices: PutNotice records a code with the sender's process id. ReadNotices gives the
// notices (code, sender) posted after `*seq` and moves `*seq` on; returns false when more than 64
// were posted meanwhile (the older ones are lost: the reader then reloads everything).
void PutNotice(int code);
bool ReadNotices(uint64_t* seq, std::vector<std::pair<int, int>>* notices);
// The sequence number of the newest notice.
uint64_t LastNotice();

// The core's enumerations of its own records (VolmoraEnum hands these kinds here): 2 the
// information record, 4 the messages posted to the host, 5 the site name, 10 the attached
// programs. The number of records given, or -1 for a kind not served here.
int EnumStatusKinds(int (*callback)(const char* record, void* context), int kind, void* context);

}  // namespace vcore
