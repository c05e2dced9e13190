// The status store's operations for the core: values by handle or path, lists, saving, the
// sweep of ended processes, host messages and refresh notices, each under the store's lock.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "common/base/textcode.h"
#include "platform/core/status/status_map.h"
#include "platform/core/status/status_tree.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"

using namespace vcommon;

namespace vcore {
namespace {

using namespace vcore::status;

// Covers every home this process has attached to, not just the current one. ForEachAttachment
// takes a plain function pointer, so the lambda must stay without captures.
void SaveAtExit() {
  ForEachAttachment([](Shared* s, const std::string& home) { SaveFile(s, home); });
}

// The current installation's mapping; the first use also arranges the save at exit.
Shared* Store() {
  // Registered before Attach, even if attaching then fails; with no attachments the exit handler
  // simply has nothing to loop over.
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(SaveAtExit); });
  return Attach();
}

std::string_view PathView(const char* path) {
  return path == nullptr ? std::string_view() : std::string_view(path);
}

// The node below `parent` (a handle) at `path`; lock held.
int32_t Locate(Shared* s, int32_t parent, std::string_view path, bool create) {
  // Any handle that IndexOf rejects becomes kNoNode, so callers see a stale parent and a missing
  // node alike. The index returned here is good only while the lock is held.
  int32_t from = IndexOf(s, parent);
  if (from < 0) return kNoNode;
  if (path.empty()) return from;
  return Walk(s, from, path, create);
}

// A full tree is told to the operator once per process; the callers get -2.
int32_t Checked(int32_t result, std::string_view path) {
  static std::atomic<bool> told{false};
  // The exchange runs only for kFull, so other failures pass through without using up the single
  // report.
  if (result == kFull && !told.exchange(true)) {
    std::string text = "@2status store: all " + std::to_string(kMaxNodes) +
                       " nodes are in use, \"" + std::string(path) + "\" not made";
    Log(2, text.c_str());
  }
  return result;
}

StatusValue ValueOf(const Node& n) {
  StatusValue v;
  v.type = n.type;
  v.number = n.number;
  // Copies exactly text_len bytes into a string of its own, so the value stays valid after the
  // lock is released.
  if (n.type == kText) v.text.assign(n.text, n.text_len);
  return v;
}

}  // namespace

int32_t StatusNode(int32_t parent, const char* path, bool create) {
  Shared* s = Store();
  if (s == nullptr) return kUnavailable;
  Locked lock(s);
  int32_t idx = Locate(s, parent, PathView(path), create);
  return idx < 0 ? Checked(idx, PathView(path)) : HandleOf(s, idx);
}

int32_t StatusPut(int32_t parent, const char* path, const StatusValue& value, uint64_t* version) {
  // Type 0 is refused along with unknown types, so a put cannot turn a node back into one without
  // a value.
  if (value.type < kText || value.type > kInt) return kBadArgument;
  Shared* s = Store();
  if (s == nullptr) return kUnavailable;
  Locked lock(s);
  int32_t idx = Locate(s, parent, PathView(path), true);
  if (idx < 0) return Checked(idx, PathView(path));
  SetValue(s, idx, static_cast<uint8_t>(value.type), value.number, value.text);
  if (version != nullptr) *version = s->nodes[idx].version;
  return HandleOf(s, idx);
}

int StatusRead(int32_t parent, const char* path, StatusValue* value, uint64_t* version) {
  Shared* s = Store();
  if (s == nullptr) return kUnavailable;
  Locked lock(s);
  int32_t idx = Locate(s, parent, PathView(path), false);
  if (idx == kNoNode) return 0;
  if (idx < 0) return idx;
  const Node& n = s->nodes[idx];
  if (version != nullptr) *version = n.version;
  // The version has already been handed out here, so a caller learns it even for a node that holds
  // no value.
  if (n.type == kNone) return 0;
  if (value != nullptr) *value = ValueOf(n);
  return 1;
}

int StatusPutIf(int32_t node, uint64_t expected, const StatusValue& value, uint64_t* version) {
  if (value.type < kText || value.type > kInt) return kBadArgument;
  Shared* s = Store();
  if (s == nullptr) return kUnavailable;
  Locked lock(s);
  int32_t idx = IndexOf(s, node);
  if (idx < 0) return kNoNode;
  // Comparing and storing under one hold of the lock makes this a compare-and-set across
  // processes. If two writers both read version 7 and the first changes the value, the second gets
  // 0 and its `version` output stays untouched.
  if (s->nodes[idx].version != expected) return 0;
  SetValue(s, idx, static_cast<uint8_t>(value.type), value.number, value.text);
  if (version != nullptr) *version = s->nodes[idx].version;
  return 1;
}

int StatusControl(int32_t node, uint32_t code) {
  Shared* s = Store();
  if (s == nullptr) return kUnavailable;
  Locked lock(s);
  int32_t idx = IndexOf(s, node);
  if (idx < 0) return kNoNode;
  Node& n = s->nodes[idx];
  // The top byte picks the field: 0x01000005 is a state code, 0x02000001 a mark. A state is stored
  // with pid and start time so that StatusSweep can clear it later, and it leaves change_gen alone
  // because states are not saved.
  if ((code & 0xFF000000u) == 0x01000000u) {
    n.state = code;
    n.state_pid = SelfPid();
    n.state_start = SelfStart();
  } else if (n.mark != code) {
    n.mark = code;
    // Only a changed mark on a persistent node counts as something to save; repeating the same
    // code causes no new write.
    if (!n.runtime) ++s->change_gen;
  }
  return 1;
}

int StatusDelete(int32_t node) {
  Shared* s = Store();
  if (s == nullptr) return kUnavailable;
  Locked lock(s);
  int32_t idx = IndexOf(s, node);
  if (idx < 0) return kNoNode;
  if (idx == 0) return kBadArgument;
  Delete(s, idx);
  return 1;
}

std::vector<StatusEntry> StatusList(const char* path) {
  std::vector<StatusEntry> out;
  Shared* s = Store();
  if (s == nullptr) return out;
  TreeCopy copy;
  int32_t top;
  {
    Locked lock(s);
    top = Locate(s, 0, PathView(path), false);
    if (top < 0) return out;
    CopyTree(s, &copy);
  }
  // Depth-first in sibling order; each entry's path is its parent's plus its name.
  struct Item {
    int32_t idx;
    int depth;
    std::string path;
  };
  // An explicit stack replaces recursion. Children A, B, C are pushed as C, B, A, so A is popped
  // first and its own children are listed before B.
  std::vector<Item> pending;
  std::vector<int32_t> children;
  auto push_children = [&](int32_t parent, int depth, const std::string& prefix) {
    children.clear();
    for (int32_t c = copy.items[parent].first; c >= 0; c = copy.items[c].next)
      children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      std::string name(copy.Name(copy.items[*it]));
      pending.push_back({*it, depth, prefix.empty() ? name : prefix + "%" + name});
    }
  };
  if (top == 0) {
    push_children(0, 1, "");
  } else {
    int depth = 0;
    // Counts the steps up to the root, so a top node gets depth 1 and its child depth 2, matching
    // a listing of the whole tree.
    for (int32_t p = top; p > 0; p = copy.items[p].parent) ++depth;
    pending.push_back({top, depth, copy.PathOf(top)});
  }
  while (!pending.empty()) {
    // Moved out before the pop because push_children grows `pending` while still reading
    // item.path.
    Item item = std::move(pending.back());
    pending.pop_back();
    const TreeCopy::Item& n = copy.items[item.idx];
    StatusValue v;
    v.type = n.type;
    v.number = n.number;
    v.text = copy.Text(n);
    out.push_back({item.path, item.depth, std::move(v), n.state, n.mark, n.runtime != 0});
    push_children(item.idx, item.depth + 1, item.path);
  }
  return out;
}

int StatusSave() {
  Shared* s = Store();
  if (s == nullptr) return kUnavailable;
  return SaveFile(s, vos::VolmoraHome());
}

void StatusSweep() {
  Shared* s = Store();
  if (s == nullptr) return;
  // Which processes are named is read under the lock; whether they live is asked outside it.
  std::set<std::pair<int, uint64_t>> named;
  {
    Locked lock(s);
    for (const Proc& p : s->procs) {
      if (p.pid != 0) named.insert({p.pid, p.start});
    }
    for (uint32_t i = 1; i < s->hwm; ++i) {
      const Node& n = s->nodes[i];
      if (!n.used) continue;
      if (n.runtime) named.insert({n.owner_pid, n.owner_start});
      if (n.state != 0) named.insert({n.state_pid, n.state_start});
    }
  }
  std::set<std::pair<int, uint64_t>> ended;
  for (const auto& p : named) {
    if (!Alive(p.first, p.second)) ended.insert(p);
  }
  if (ended.empty()) return;
  // The tree may have changed while the lock was free, so this pass scans it again and matches
  // recorded owners instead of relying on remembered slots.
  Locked lock(s);
  for (Proc& p : s->procs) {
    // Clearing pid to 0 marks the slot free, so Register can hand it to another process.
    if (p.pid != 0 && ended.count({p.pid, p.start}) != 0) p = Proc{};
  }
  for (uint32_t i = 1; i < s->hwm; ++i) {
    Node& n = s->nodes[i];
    if (!n.used) continue;
    if (n.state != 0 && ended.count({n.state_pid, n.state_start}) != 0) n.state = 0;
    // A runtime node whose parent is persistent heads the subtree of its owner.
    if (n.runtime && !s->nodes[n.parent].runtime &&
        ended.count({n.owner_pid, n.owner_start}) != 0) {
      Delete(s, static_cast<int32_t>(i));
    }
  }
}

std::vector<std::pair<int, std::string>> AttachedProcesses() {
  std::vector<std::pair<int, std::string>> out;
  Shared* s = Store();
  if (s == nullptr) return out;
  // Entries are copied so that Alive, which reads /proc, runs without the lock. Ended processes
  // are left out even before a sweep removes them.
  std::vector<Proc> procs;
  {
    Locked lock(s);
    for (const Proc& p : s->procs) {
      if (p.pid != 0) procs.push_back(p);
    }
  }
  for (const Proc& p : procs) {
    if (Alive(p.pid, p.start))
      out.emplace_back(p.pid, std::string(p.name, strnlen(p.name, sizeof p.name)));
  }
  return out;
}

bool PutHostMessage(const std::string& record) {
  Shared* s = Store();
  if (s == nullptr) return false;
  // One byte is kept back for the NUL written below.
  std::string_view text = vcommon::CutUtf8(record, kMessageBytes - 1);
  Locked lock(s);
  // A full ring refuses the new message, since the next slot would be the oldest waiting one. With
  // head 250 and count 10 the text goes into slot 260 % 256 = 4.
  if (s->msg_count >= kMaxMessages) return false;
  char* slot = s->messages[(s->msg_head + s->msg_count) % kMaxMessages];
  std::memcpy(slot, text.data(), text.size());
  slot[text.size()] = '\0';
  ++s->msg_count;
  return true;
}

bool TakeHostMessage(std::string* record) {
  Shared* s = Store();
  if (s == nullptr) return false;
  Locked lock(s);
  if (s->msg_count == 0) return false;
  const char* slot = s->messages[s->msg_head];
  record->assign(slot, strnlen(slot, kMessageBytes - 1));
  s->msg_head = (s->msg_head + 1) % kMaxMessages;
  --s->msg_count;
  return true;
}

void PutNotice(int code) {
  Shared* s = Store();
  if (s == nullptr) return;
  Locked lock(s);
  // Numbering starts at 1, so 0 means nothing was posted. Notice 65 overwrites notice 1 in slot 1.
  uint64_t seq = ++s->notice_seq;
  s->notices[seq % kMaxNotices] = Notice{seq, code, SelfPid()};
}

bool ReadNotices(uint64_t* seq, std::vector<std::pair<int, int>>* notices) {
  Shared* s = Store();
  // Reports complete and leaves `*seq` alone, so an unavailable store does not make the reader
  // reload everything.
  if (s == nullptr) return true;
  Locked lock(s);
  uint64_t last = s->notice_seq;
  bool complete = true;
  uint64_t from = *seq + 1;
  // With last = 100, notices 37 to 100 are still held. A reader at 20 wants 21, so it starts at 37
  // and gets false; a reader at 36 misses nothing. Testing `last` first keeps the unsigned
  // subtraction from wrapping.
  if (last >= kMaxNotices && from <= last - kMaxNotices) {
    complete = false;
    from = last - kMaxNotices + 1;
  }
  // Appends to `notices` without clearing it; a reader already at `last` gets nothing added.
  for (uint64_t i = from; i <= last; ++i) {
    const Notice& n = s->notices[i % kMaxNotices];
    notices->emplace_back(n.code, n.pid);
  }
  *seq = last;
  return complete;
}

// Gives a new reader a starting `*seq` for ReadNotices that skips everything posted earlier.
uint64_t LastNotice() {
  Shared* s = Store();
  if (s == nullptr) return 0;
  Locked lock(s);
  return s->notice_seq;
}

}  // namespace vcore
