// Lookup of a child element by the value of one of its attributes ("the device whose serialnumb
// is ...", "the value whose t is ...") for the XML document class. The answer is always the one
// a linear search over the children gives: the first child whose name equals the name without
// regard to ASCII case and whose attribute has exactly the value. Parents with many children
// get an index from value to first child, so building a document of n keyed children costs
// O(n) rather than O(n^2).
//
// The index follows the tree through the owner's notices: children appended at the end are
// picked up by the next lookup; an attribute change goes through AttributeChanging; removals and
// moves go through Clear. The tree must not be changed behind the owner's back.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vcommon {

// The value of the attribute `key` of an element (namespace not considered), NULL when absent.
// A value held in one text node is returned in place; any other is put together in `scratch`.
const char* XmlAttrValue(const xmlNode* node, const char* key, std::string* scratch);

class XmlKeyIndex {
 public:
  // The first child of `parent` named `name` (ASCII case ignored) whose attribute `key` equals
  // `value` (UTF-8, compared exactly); NULL when none.
  xmlNodePtr Find(xmlNodePtr parent, const char* name, const char* key, std::string_view value);

  // The attribute `key` of `node` is about to be set or removed.
  void AttributeChanging(xmlNodePtr node, const char* key);

  // Nodes were removed or moved: forget every index.
  void Clear();

 private:
  // An open-addressing table from a value's hash to the first child holding the value. Values are
  // not copied: a slot is checked against the child's attribute itself.
  struct Slot {
    size_t hash;
    xmlNodePtr node;  // NULL: empty; Gone(): erased
  };
  struct Entry {
    std::string name;  // element name, lower case
    std::string key;   // attribute name
    xmlNodePtr last;   // last child taken into the table (NULL: none yet)
    std::vector<Slot> slots;
    size_t used = 0;  // slots that are not empty (erased ones included)
  };

  static xmlNodePtr Gone();
  static bool NameMatches(const xmlNode* node, const std::string& lower_name);
  static xmlNodePtr Probe(const Entry& entry, std::string_view value, size_t hash);
  static void Insert(Entry* entry, xmlNodePtr child, std::string_view value);
  static void Erase(Entry* entry, xmlNodePtr child, std::string_view value);
  static void Take(Entry* entry, xmlNodePtr child);
  static void CatchUp(Entry* entry, xmlNodePtr parent);
  Entry* Lookup(xmlNodePtr parent, const char* name, const char* key);

  std::unordered_map<xmlNodePtr, std::vector<std::unique_ptr<Entry>>> entries_;
  std::vector<std::string> keys_;  // attribute names that some entry indexes
  Entry* recent_ = nullptr;        // the entry of the last lookup
  xmlNodePtr recent_parent_ = nullptr;
};

}  // namespace vcommon
