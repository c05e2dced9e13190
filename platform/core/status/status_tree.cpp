// The status tree inside the shared mapping: slots, handles, lookup, values and deletion.
#include "platform/core/status/status_tree.h"

#include <cstring>
#include <vector>

#include "common/base/textcode.h"
#include "platform/os/ascii_text.h"

namespace vcore::status {
namespace {

// Keeps a tree of named values in a fixed array of slots whose links are slot indexes, with -1 for
// none, so they hold at whatever address a process maps the array. InitTree must run first; Walk
// then steps down a path name by name, taking slots from the free chain or, when that is empty,
// from the high-water mark. Handles carry a slot's generation, which Delete moves on so that old
// handles stop matching. A change to a non-runtime node also moves change_gen.
constexpr int32_t kGenMask = 0x7FFF;

bool SameName(const Node& n, std::string_view name) {
  return vos::EqualNoCase(std::string_view(n.name, n.name_len), name);
}

// Children of a top node's "TASKS" node are the live task records of the process that made them.
bool ChildIsRuntime(const Shared* s, int32_t parent) {
  const Node& p = s->nodes[parent];
  if (p.runtime) return true;
  // True only for a parent two levels below the root: under VOLMORAHOST%TASKS a new MainThread is
  // runtime, while TASKS itself is not. Deeper nodes inherit the flag through the test above.
  return parent != 0 && p.parent > 0 && s->nodes[p.parent].parent == 0 && SameName(p, "TASKS");
}

int32_t NewChild(Shared* s, int32_t parent, std::string_view name) {
  int32_t idx;
  if (s->free_head >= 0) {
    idx = s->free_head;
    // The free chain runs through next, so the head must move on before the memset below wipes
    // that link.
    s->free_head = s->nodes[idx].next;
  } else if (s->hwm < kMaxNodes) {
    idx = static_cast<int32_t>(s->hwm++);
  } else {
    return kFull;
  }
  Node& n = s->nodes[idx];
  uint32_t gen = n.gen;
  std::memset(&n, 0, offsetof(Node, text));  // the text area is written only as far as used
  // The generation outlives the wipe; a zeroed one could match a handle given out for an earlier
  // node in this slot.
  n.gen = gen;
  n.parent = parent;
  n.first = n.last = n.next = -1;
  name = vcommon::CutUtf8(name, kNameBytes - 1);
  std::memcpy(n.name, name.data(), name.size());
  n.name[name.size()] = '\0';
  n.name_len = static_cast<uint16_t>(name.size());
  n.text[0] = '\0';
  if (ChildIsRuntime(s, parent)) {
    n.runtime = 1;
    n.owner_pid = SelfPid();
    n.owner_start = SelfStart();
  }
  Node& p = s->nodes[parent];
  n.prev = p.last;
  if (p.last >= 0) s->nodes[p.last].next = idx; else p.first = idx;
  p.last = idx;
  n.used = 1;
  ++s->nodes_used;
  if (!n.runtime) ++s->change_gen;
  return idx;
}

}  // namespace

void InitTree(Shared* s) {
  Node& root = s->nodes[0];
  std::memset(&root, 0, sizeof root);
  root.used = 1;
  root.parent = root.first = root.last = root.next = root.prev = -1;
  s->hwm = 1;
  s->free_head = -1;
  s->nodes_used = 1;
}

// Puts the low 15 bits of the generation above a 16-bit index, which keeps a handle non-negative
// and so apart from the error results: slot 5 in generation 2 gives 0x20005.
int32_t HandleOf(const Shared* s, int32_t idx) {
  if (idx <= 0) return 0;
  return idx | static_cast<int32_t>((s->nodes[idx].gen & kGenMask) << 16);
}

int32_t IndexOf(const Shared* s, int32_t handle) {
  if (handle == 0) return 0;
  if (handle < 0) return -1;
  int32_t idx = handle & 0xFFFF;
  if (idx == 0 || static_cast<uint32_t>(idx) >= s->hwm) return -1;
  const Node& n = s->nodes[idx];
  if (!n.used || static_cast<int32_t>(n.gen & kGenMask) != (handle >> 16)) return -1;
  return idx;
}

int32_t FindChild(const Shared* s, int32_t parent, std::string_view name) {
  // Cuts as NewChild does, so a 200-byte name finds the node stored under its first 127 bytes
  // instead of gaining a twin on each call.
  name = vcommon::CutUtf8(name, kNameBytes - 1);
  for (int32_t c = s->nodes[parent].first; c >= 0; c = s->nodes[c].next) {
    if (SameName(s->nodes[c], name)) return c;
  }
  return -1;
}

int32_t Walk(Shared* s, int32_t from, std::string_view path, bool create) {
  int32_t cur = from;
  while (true) {
    size_t cut = path.find('%');
    std::string_view name = path.substr(0, cut);
    // Catches A%%B, %A and a trailing '%', which leaves an empty rest. Nodes already made for
    // earlier names stay.
    if (name.empty()) return kBadArgument;
    int32_t next = FindChild(s, cur, name);
    if (next < 0) {
      if (!create) return kNoNode;
      next = NewChild(s, cur, name);
      if (next < 0) return next;
    }
    cur = next;
    if (cut == std::string_view::npos) return cur;
    path.remove_prefix(cut + 1);
  }
}

bool SetValue(Shared* s, int32_t idx, uint8_t type, int32_t number, std::string_view text) {
  Node& n = s->nodes[idx];
  if (type == kText) {
    text = vcommon::CutUtf8(text, kTextBytes - 1);
    if (n.type == kText && n.text_len == text.size() &&
        std::memcmp(n.text, text.data(), text.size()) == 0) {
      return false;
    }
    std::memcpy(n.text, text.data(), text.size());
    n.text[text.size()] = '\0';
    n.text_len = static_cast<uint16_t>(text.size());
    n.number = 0;
  } else {
    // The type counts too: an integer 5 stored again as a time 5 is a change.
    if (n.type == type && n.number == number) return false;
    n.number = number;
    n.text[0] = '\0';
    n.text_len = 0;
  }
  n.type = type;
  ++n.version;
  if (!n.runtime) ++s->change_gen;
  return true;
}

void Delete(Shared* s, int32_t idx) {
  if (idx <= 0) return;
  Node& n = s->nodes[idx];
  Node& p = s->nodes[n.parent];
  if (n.prev >= 0) s->nodes[n.prev].next = n.next; else p.first = n.next;
  if (n.next >= 0) s->nodes[n.next].prev = n.prev; else p.last = n.prev;
  if (!n.runtime) ++s->change_gen;
  // Free the subtree without recursion: a depth-first list of slots.
  std::vector<int32_t> pending{idx};
  while (!pending.empty()) {
    int32_t cur = pending.back();
    pending.pop_back();
    // Children are listed while next still joins the siblings; freeing a slot reuses next for the
    // free chain.
    for (int32_t c = s->nodes[cur].first; c >= 0; c = s->nodes[c].next) pending.push_back(c);
    Node& f = s->nodes[cur];
    f.used = 0;
    ++f.gen;
    f.first = f.last = f.prev = -1;
    f.next = s->free_head;
    s->free_head = cur;
    --s->nodes_used;
  }
}

void CopyTree(const Shared* s, TreeCopy* out) {
  // Items keep their slot numbers, so the copied parent, first and next links need no translation;
  // free slots stay default items with used 0.
  out->items.assign(s->hwm, TreeCopy::Item{});
  out->chars.clear();
  out->chars.reserve(static_cast<size_t>(s->nodes_used) * 48);
  for (uint32_t i = 0; i < s->hwm; ++i) {
    const Node& n = s->nodes[i];
    if (!n.used) continue;
    TreeCopy::Item& c = out->items[i];
    c.used = 1;
    c.parent = n.parent;
    c.first = n.first;
    c.next = n.next;
    c.type = n.type;
    c.runtime = n.runtime;
    c.number = n.number;
    c.state = n.state;
    c.mark = n.mark;
    c.name_at = static_cast<uint32_t>(out->chars.size());
    c.name_len = n.name_len;
    out->chars.append(n.name, n.name_len);
    c.text_at = static_cast<uint32_t>(out->chars.size());
    c.text_len = n.type == kText ? n.text_len : 0;
    out->chars.append(n.text, c.text_len);
  }
}

std::string TreeCopy::PathOf(int32_t idx) const {
  std::vector<int32_t> chain;
  for (int32_t cur = idx; cur > 0; cur = items[cur].parent) chain.push_back(cur);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '%';
    path += Name(items[*it]);
  }
  return path;
}

}  // namespace vcore::status
