// Keyed child lookup with an index per large parent.
#include "common/xml/xmlkeyindex.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/os/ascii_text.h"

namespace vcommon {

namespace {

// Parents with at least this many children get an index after a linear search.
constexpr size_t kIndexFrom = 32;
// Must stay a power of two: probing wraps with size - 1 as a bit mask, and Insert only ever
// doubles a table from this start.
constexpr size_t kFirstSlots = 64;

// `text` equals `lower` without regard to ASCII case.
bool EqualsLower(const char* text, const std::string& lower) {
  size_t i = 0;
  for (; text[i] != '\0' && i < lower.size(); ++i) {
    if (vos::LowerAscii(text[i]) != lower[i]) return false;
  }
  return text[i] == '\0' && i == lower.size();
}

size_t Hash(std::string_view value) { return std::hash<std::string_view>()(value); }

// The child's attribute holds exactly `value`.
bool HasValue(const xmlNode* child, const std::string& key, std::string_view value) {
  std::string scratch;
  const char* v = XmlAttrValue(child, key.c_str(), &scratch);
  return v != nullptr && value == v;
}

}  // namespace

const char* XmlAttrValue(const xmlNode* node, const char* key, std::string* scratch) {
  if (node == nullptr || key == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (std::strcmp(reinterpret_cast<const char*>(a->name), key) != 0) continue;
    const xmlNode* c = a->children;
    // An attribute without content gives an empty text, so callers can tell it from an absent one,
    // which gives NULL.
    if (c == nullptr) return "";
    // The common case costs no copy, but the pointer leads into the tree and is good only until
    // the attribute is changed or its node freed.
    if (c->next == nullptr && c->type == XML_TEXT_NODE && c->content != nullptr) {
      return reinterpret_cast<const char*>(c->content);
    }
    // Several text nodes or entity references are joined into a new string that the caller of
    // libxml2 owns; it is copied to `scratch` so that it can be freed here.
    xmlChar* joined = xmlNodeListGetString(node->doc, c, 1);
    scratch->assign(joined != nullptr ? reinterpret_cast<const char*>(joined) : "");
    xmlFree(joined);
    return scratch->c_str();
  }
  return nullptr;
}

// Marks an erased slot by its address alone, which no node of a document can share. Its fields
// mean nothing, so each walk over the slots compares with Gone() before it reads a node.
xmlNodePtr XmlKeyIndex::Gone() {
  static xmlNode gone;
  return &gone;
}

bool XmlKeyIndex::NameMatches(const xmlNode* node, const std::string& lower_name) {
  return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
         EqualsLower(reinterpret_cast<const char*>(node->name), lower_name);
}

xmlNodePtr XmlKeyIndex::Probe(const Entry& entry, std::string_view value, size_t hash) {
  if (entry.slots.empty()) return nullptr;
  size_t mask = entry.slots.size() - 1;
  // Ends only at a match or an empty slot. Insert keeps at least half of the slots empty, so the
  // walk cannot circle for ever. The stored hash is compared first, and the attribute is read only
  // when it agrees, since different values can share a hash.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = entry.slots[i];
    if (s.node == nullptr) return nullptr;
    if (s.node != Gone() && s.hash == hash && HasValue(s.node, entry.key, value)) return s.node;
  }
}

void XmlKeyIndex::Insert(Entry* entry, xmlNodePtr child, std::string_view value) {
  size_t hash = Hash(value);
  // Children arrive in document order, so leaving the present holder in place is what makes Find
  // answer with the first child.
  if (Probe(*entry, value, hash) != nullptr) return;  // an earlier child holds the value
  // Erased slots count as used because they lengthen the probe walks just as live ones do. With 64
  // slots, 32 used ones pass and trigger the rebuild, as 33 * 2 > 64.
  if ((entry->used + 1) * 2 > entry->slots.size()) {
    std::vector<Slot> old;
    old.swap(entry->slots);
    size_t live = 0;
    for (const Slot& s : old) live += s.node != nullptr && s.node != Gone() ? 1 : 0;
    // Erased slots are dropped, so a table that mostly held erased slots keeps its size.
    size_t size = std::max(kFirstSlots, old.size());
    // For example, 64 slots with 32 live ones double to 128 (33 * 4 > 64), while 64 slots with 10
    // live ones stay at 64 (11 * 4 = 44).
    if ((live + 1) * 4 > size) size *= 2;
    entry->slots.assign(size, Slot{0, nullptr});
    entry->used = 0;
    size_t mask = entry->slots.size() - 1;
    for (const Slot& s : old) {
      if (s.node == nullptr || s.node == Gone()) continue;
      // The stored hash places the slot again without reading the attribute, and no values are
      // compared, because the old table held each value once.
      size_t i = s.hash & mask;
      while (entry->slots[i].node != nullptr) i = (i + 1) & mask;
      entry->slots[i] = s;
      ++entry->used;
    }
  }
  size_t mask = entry->slots.size() - 1;
  size_t i = hash & mask;
  while (entry->slots[i].node != nullptr && entry->slots[i].node != Gone()) i = (i + 1) & mask;
  // An erased slot taken over is already counted in `used`; only an empty one adds to it.
  if (entry->slots[i].node == nullptr) ++entry->used;
  entry->slots[i] = Slot{hash, child};
}

void XmlKeyIndex::Erase(Entry* entry, xmlNodePtr child, std::string_view value) {
  if (entry->slots.empty()) return;
  size_t hash = Hash(value);
  size_t mask = entry->slots.size() - 1;
  // Looks for the child itself, not its value: a child passed over as a duplicate has no slot, and
  // the walk then ends at an empty one. The slot is marked erased rather than emptied, since an
  // empty slot would cut off entries placed beyond it.
  for (size_t i = hash & mask; entry->slots[i].node != nullptr; i = (i + 1) & mask) {
    if (entry->slots[i].node == child) {
      entry->slots[i].node = Gone();
      return;
    }
  }
}

void XmlKeyIndex::Take(Entry* entry, xmlNodePtr child) {
  if (!NameMatches(child, entry->name)) return;
  std::string scratch;
  const char* v = XmlAttrValue(child, entry->key.c_str(), &scratch);
  if (v != nullptr) Insert(entry, child, v);
}

void XmlKeyIndex::CatchUp(Entry* entry, xmlNodePtr parent) {
  // Starts after the last child taken, or at the first child for a new or reset entry. `last`
  // moves on past children that Take skips too, so no child is looked at twice.
  for (xmlNodePtr n = entry->last != nullptr ? entry->last->next : parent->children; n != nullptr;
       n = n->next) {
    Take(entry, n);
    entry->last = n;
  }
}

XmlKeyIndex::Entry* XmlKeyIndex::Lookup(xmlNodePtr parent, const char* name, const char* key) {
  // Shortcut for runs of lookups under one parent. `recent_` may be kept because entries live
  // behind unique_ptr and do not move when their list grows.
  if (recent_ != nullptr && recent_parent_ == parent && recent_->key == key &&
      EqualsLower(name, recent_->name)) {
    return recent_;
  }
  auto it = entries_.find(parent);
  if (it == entries_.end()) return nullptr;
  for (auto& e : it->second) {
    if (e->key == key && EqualsLower(name, e->name)) {
      recent_ = e.get();
      recent_parent_ = parent;
      return recent_;
    }
  }
  return nullptr;
}

xmlNodePtr XmlKeyIndex::Find(xmlNodePtr parent, const char* name, const char* key,
                             std::string_view value) {
  if (parent == nullptr || name == nullptr || key == nullptr) return nullptr;
  if (Entry* e = Lookup(parent, name, key)) {
    if (e->last != nullptr && e->last->parent != parent) {  // moved away: take it all again
      e->slots.clear();
      e->used = 0;
      e->last = nullptr;
    }
    CatchUp(e, parent);
    return Probe(*e, value, Hash(value));
  }

  std::string lower = vos::LowerAscii(name);
  std::string scratch;
  size_t count = 0;
  xmlNodePtr found = nullptr;
  for (xmlNodePtr n = parent->children; n != nullptr; n = n->next) {
    // Counts the children walked, of whatever name or type, and stops at the match. A hit on the
    // tenth of a thousand children builds no index; a miss there, or a hit at the 32nd or later,
    // does.
    ++count;
    if (!NameMatches(n, lower)) continue;
    const char* v = XmlAttrValue(n, key, &scratch);
    if (v != nullptr && value == v) {
      found = n;
      break;
    }
  }
  if (count >= kIndexFrom) {
    auto& list = entries_[parent];
    list.push_back(std::make_unique<Entry>(Entry{lower, key, nullptr, {}, 0}));
    CatchUp(list.back().get(), parent);
    if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.emplace_back(key);
  }
  return found;
}

void XmlKeyIndex::AttributeChanging(xmlNodePtr node, const char* key) {
  // Has to run while the old value is still in the tree, since Erase finds the slot through that
  // value's hash.
  if (node == nullptr || key == nullptr || node->parent == nullptr) return;
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) return;
  auto it = entries_.find(node->parent);
  if (it == entries_.end()) return;
  auto& list = it->second;
  for (size_t i = 0; i < list.size();) {
    Entry& e = *list[i];
    if (e.key != key || !NameMatches(node, e.name) || e.last == nullptr) {
      ++i;
    } else if (node == e.last) {
      // The newest child taken: forget its value and take it again at the next lookup.
      std::string scratch;
      if (const char* v = XmlAttrValue(node, key, &scratch)) Erase(&e, node, v);
      // Stepping back one child makes CatchUp take this node again with its new value; with no
      // previous sibling it starts over at the first child, which is this node. No later child has
      // been taken, so none waits to inherit the erased value.
      e.last = node->prev;
      ++i;
    } else if (node->next == nullptr) {
      ++i;  // appended after the last lookup: not taken yet
    } else {
      // The whole entry goes, because a later child with the old value may now be the first, or
      // this one may now precede a holder of the new value. The next Find searches linearly and
      // may build the index anew. `recent_` is reset first so that it does not point at a freed
      // entry.
      if (recent_ == &e) recent_ = nullptr;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));  // somewhere in the middle
    }
  }
  if (list.empty()) entries_.erase(it);
}

void XmlKeyIndex::Clear() {
  entries_.clear();
  keys_.clear();
  recent_ = nullptr;
  recent_parent_ = nullptr;
}

}  // namespace vcommon
