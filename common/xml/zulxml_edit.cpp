// The XML document class: reading and changing nodes, text conversion, number and time texts.
#include <libxml/tree.h>
#include <strings.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/runtime.h"
#include "common/memory/mem.h"
#include "common/time/timemod.h"
#include "common/xml/xmlkeyindex.h"
#include "common/xml/xmltime.h"
#include "common/xml/zulxml.h"
#include "common/xml/zulxml_internal.h"

namespace vcommon {

namespace {

// Nodes whose text content can be set: an entity reference, for one, shares its content with the
// entity's declaration.
bool HoldsText(const xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return true;
    default: return false;
  }
}

// Text, comment and other non-element nodes match no name, so the searches can pass it every child
// they meet.
bool NameEquals(const xmlNode* node, const char* name, int flags) {
  if (node->type != XML_ELEMENT_NODE || node->name == nullptr) return false;
  const char* n = reinterpret_cast<const char*>(node->name);
  return (flags & kXmlNoCase) != 0 ? strcasecmp(n, name) == 0 : std::strcmp(n, name) == 0;
}

// The shortest decimal text that reads back to the same double, in plain (not exponent) form;
// then trailing zeros after a '.' and a trailing '.' are dropped.
void FormatNumber(double value, char* out, size_t size) {
  // One byte of the buffer is held back from to_chars, so writing the terminator at `end` stays
  // inside it.
  auto [end, ec] = std::to_chars(out, out + size - 1, value, std::chars_format::fixed);
  if (ec != std::errc()) end = out + std::snprintf(out, size, "%g", value);
  *end = '\0';
  // Without a '.' the zeros at the end are significant: 100 leaves here as "100", while the
  // trimming below would make it "1".
  if (std::strchr(out, '.') == nullptr) return;
  while (end > out && end[-1] == '0') *--end = '\0';
  if (end > out && end[-1] == '.') *--end = '\0';
}

// A number read the way atof reads one (leading blanks, longest numeric prefix, 0 when none),
// independent of the locale.
double ReadNumber(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  // from_chars accepts a leading '-' but not a '+', so the plus sign is skipped by hand.
  if (*text == '+') ++text;
  double value = 0;
  // from_chars leaves `value` alone when it finds no number, so "abc" gives the initial 0, while
  // "12px" gives 12.
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

// U+FFFE and U+FFFF are valid UTF-8 but no XML character.
void ReplaceNonXml(std::string* text) {
  // Compacts in place: the write index `w` never passes the read index `r`. Each three-byte
  // sequence EF BF BE or EF BF BF becomes one '.', so "a", EF BF BF, "b" shrinks from five bytes
  // to the three of "a.b".
  size_t w = 0;
  for (size_t r = 0; r < text->size(); ++r) {
    auto b = [&](size_t k) { return static_cast<unsigned char>((*text)[k]); };
    if (b(r) == 0xEF && r + 2 < text->size() && b(r + 1) == 0xBF &&
        (b(r + 2) == 0xBE || b(r + 2) == 0xBF)) {
      (*text)[w++] = '.';
      r += 2;
    } else {
      (*text)[w++] = (*text)[r];
    }
  }
  text->resize(w);
}

}  // namespace

// ---- Text conversion -------------------------------------------------------------------------

const char* zulxml::Convert(const char* text) {
  // The result is either the caller's own pointer or the conversion buffer, so it must be used
  // before the argument goes away or conv_ changes. The scan stops at the first byte that needs
  // work: 0x80 and above, or a control character other than CR and LF, so even a single tab leads
  // to a conversion.
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (; *p != 0; ++p) {
    if (*p >= 0x80 || (*p < 0x20 && *p != '\r' && *p != '\n')) break;
  }
  if (*p == 0) return text;  // plain ASCII is stored as it is
  std::string own;
  if (text >= conv_.data() && text < conv_.data() + conv_.capacity()) {
    own = text;  // an earlier result of this buffer, which the conversion may move
    text = own.c_str();
  }
  size_t n = std::strlen(text);
  // A text of 4 bytes gets 13 here, room for the worst case and the terminator; the string is then
  // cut back to the length really written.
  conv_.resize(3 * n + 1);  // a CP1251 byte becomes at most 3 bytes of UTF-8
  UTF8(text, conv_.data(), conv_.size());
  conv_.resize(std::strlen(conv_.c_str()));
  ReplaceNonXml(&conv_);
  return conv_.c_str();
}

char* zulxml::ToUTF8(const char* text) {
  if (text == nullptr) return nullptr;
  const char* converted = Convert(text);
  // Convert hands plain ASCII back as the argument itself. It is copied here because the caller is
  // promised the buffer and gets a writable pointer.
  if (converted != conv_.c_str()) conv_.assign(converted);
  return conv_.data();
}

// Shares conv_ with ToUTF8 and the setters, so a later SetPropA with non-ASCII text overwrites the
// result.
char* zulxml::FromUTF8(const char* text) {
  if (text == nullptr) return nullptr;
  conv_.assign(text);
  return conv_.data();
}

// ---- Reading ---------------------------------------------------------------------------------

char* zulxml::GetContent(xmlNodePtr node) {
  return node != nullptr ? reinterpret_cast<char*>(xmlNodeGetContent(node)) : nullptr;
}

xmlNodePtr zulxml::FindChild(xmlNodePtr node, const char* name, int flags) {
  if (node == nullptr || name == nullptr) return nullptr;
  if ((flags & kXmlDeep) == 0) {
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
      if (NameEquals(c, name, flags)) return c;
    }
    return nullptr;
  }
  // Depth first without recursion: each child's subtree before the next sibling.
  xmlNodePtr c = node->children;
  while (c != nullptr) {
    if (NameEquals(c, name, flags)) return c;
    // Only elements are entered. The child pointer of an entity reference leads to the entity's
    // declaration, from where the climb through `parent` would not come back to `node`.
    if (c->type == XML_ELEMENT_NODE && c->children != nullptr) {
      c = c->children;
      continue;
    }
    while (c != node && c->next == nullptr) c = c->parent;
    // The climb has reached the start node, so its subtree is exhausted; the start node's own
    // siblings are not searched. In <a><b><c/></b><d/></a>, a search from a visits b, c, d and
    // ends here.
    if (c == node) return nullptr;
    c = c->next;
  }
  return nullptr;
}

const char* zulxml::GetPropA(xmlNodePtr node, const char* name) {
  // prop_ is lent as working space for a value in several pieces, so a later read may overwrite an
  // earlier result.
  return XmlAttrValue(node, name, &prop_);
}

int zulxml::GetPropA(xmlNodePtr node, const char* name, double* value) {
  const char* text = GetPropA(node, name);
  // On 0 `*value` is untouched, so a default the caller put there survives.
  if (text == nullptr || *text == '\0' || value == nullptr) return 0;
  *value = ReadNumber(text);
  return 1;
}

const char* zulxml::GetPropUp(xmlNodePtr node, const char* name) {
  // Starts with the node itself and stops at the document node, which is no element and has no
  // attributes. Only a NULL result moves on to the parent.
  for (xmlNodePtr n = node; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent) {
    if (const char* value = GetPropA(n, name)) return value;
  }
  return nullptr;
}

xmlNodePtr zulxml::FindChildByKey(xmlNodePtr node, const char* name, const char* key,
                                  const char* value) {
  if (node == nullptr || name == nullptr || key == nullptr || value == nullptr) return nullptr;
  // The value is converted first because it is compared with stored text. The index has to hear of
  // changes to the tree: removing and moving nodes clears it, and SetText and DelProp report the
  // attribute beforehand.
  return index_->Find(node, name, key, Convert(value));
}

xmlNodePtr zulxml::FindChildByKey(xmlNodePtr node, const char* name, const char* key, int value) {
  // The longest int, "-2147483648", takes 11 characters and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return FindChildByKey(node, name, key, text);
}

// ---- Changing --------------------------------------------------------------------------------

void zulxml::Touch() {
  if (modified_ == 0) {
    modified_ = TickCount();
    // 0 means unchanged, so a tick count that happens to be 0 is recorded as 1.
    if (modified_ == 0) modified_ = 1;
  }
}

xmlNodePtr zulxml::NodeCreate(xmlNodePtr parent, const char* name, int flags) {
  ZulxmlErrorScope scope(this);
  if ((flags & kXmlAppend) == 0) {
    if (xmlNodePtr found = FindChild(parent, name, flags)) {
      // Finding an existing child also marks the document modified, even if the caller then
      // changes nothing.
      if ((flags & kXmlRenew) == 0) {
        Touch();
        return found;
      }
      // The index is cleared before the node is freed, so that it keeps no pointer into the freed
      // subtree. With kXmlDeep the removed element may lie deeper down, while its replacement
      // becomes a direct child of `parent`.
      index_->Clear();
      xmlUnlinkNode(found);
      xmlFreeNode(found);
    }
  }
  xmlNodePtr node = parent != nullptr && name != nullptr
                        ? xmlNewChild(parent, nullptr, BAD_CAST name, nullptr)
                        : nullptr;
  // Comes before the NULL test, so that an out-of-memory report is thrown as such and not as the
  // general text below.
  scope.Finish();
  if (node == nullptr) {
    std::string text = std::string("NodeCreate(") + (name != nullptr ? name : "NULL") +
                       "): the element cannot be made\n";
    // The text is appended to what libxml2 reported, and the whole collected error text is thrown.
    AddError(text.c_str());
    ThrowXmlText(error_);
  }
  Touch();
  return node;
}

xmlNodePtr zulxml::CreateChildByKey(xmlNodePtr parent, const char* name, const char* key,
                                    const char* value) {
  if (key == nullptr) return NodeCreate(parent, name, kXmlAppend);
  if (parent == nullptr || name == nullptr) return NodeCreate(parent, name, kXmlAppend);  // throws
  const char* stored = Convert(value != nullptr ? value : "(null)");
  // A child found here is returned without marking the document modified, unlike in NodeCreate.
  if (xmlNodePtr found = index_->Find(parent, name, key, stored)) return found;
  xmlNodePtr node = NodeCreate(parent, name, kXmlAppend);
  // `stored` may point into conv_; it is still valid because NodeCreate converts no text.
  SetText(node, key, stored);
  return node;
}

// The common path of every attribute setter. Callers have already ruled out a NULL node or name
// and pass text in its stored form.
int zulxml::SetText(xmlNodePtr node, const char* name, const char* utf8) {
  // libxml2 frees the old value before it copies the new one, so a value read from this very
  // attribute is copied first.
  std::string own;
  // The old value is read with a local buffer and not with prop_, because `utf8` may itself be a
  // GetPropA result held in prop_.
  const char* old_value = XmlAttrValue(node, name, &own);
  // The range includes the terminator, so a pointer to the very end of the old value, an empty
  // text, is copied too. SetPropA(n, "a", GetPropA(n, "a") + 2) can arrive here with such a
  // pointer, since Convert returns plain ASCII unchanged.
  if (old_value != nullptr && utf8 >= old_value && utf8 <= old_value + std::strlen(old_value)) {
    own = utf8;
    utf8 = own.c_str();
  }
  ZulxmlErrorScope scope(this);
  // Told while the old value is still in place.
  index_->AttributeChanging(node, name);
  xmlAttrPtr attr = xmlSetProp(node, BAD_CAST name, BAD_CAST utf8);
  // Marked before Finish, which may throw, so the document counts as modified even then.
  Touch();
  scope.Finish();
  return attr != nullptr ? 1 : 0;
}

int zulxml::SetPropA(xmlNodePtr node, const char* name, const char* text) {
  if (node == nullptr || name == nullptr) return 0;
  return SetText(node, name, Convert(text != nullptr ? text : "(null)"));
}

int zulxml::SetPropA(xmlNodePtr node, const char* name, int value) {
  if (node == nullptr || name == nullptr) return 0;
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  // Digits and a sign are plain ASCII, so Convert is not needed.
  return SetText(node, name, text);
}

int zulxml::SetPropA(xmlNodePtr node, const char* name, unsigned value) {
  if (node == nullptr || name == nullptr) return 0;
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  return SetText(node, name, text);
}

int zulxml::SetPropA(xmlNodePtr node, const char* name, double value) {
  if (node == nullptr || name == nullptr) return 0;
  char text[400];  // the longest plain form of a double is about 330 characters
  FormatNumber(value, text, sizeof text);
  return SetText(node, name, text);
}

int zulxml::SetTimeProp(xmlNodePtr node, const char* name, uint32_t mark, int) {
  if (node == nullptr || name == nullptr) return 0;
  char text[kXmlTimeTextSize];
  // The test is case-sensitive: a name with a capital 'H' gets the time text. For "h1" a mark of
  // 255 is written "ff" and 0 is written "0".
  if (name[0] == 'h' || name[0] == 'o') {
    std::snprintf(text, sizeof text, "%x", mark);
  } else {
    FormatXmlTime(mark, text, sizeof text);
  }
  return SetText(node, name, text);
}

int zulxml::SetContent(xmlNodePtr node, const char* text) {
  if (node == nullptr || !HoldsText(node)) return 0;
  ZulxmlErrorScope scope(this);
  // Setting an element's content frees all its children, elements included, so the index must let
  // go of them first.
  if (node->type == XML_ELEMENT_NODE && node->children != nullptr) index_->Clear();
  // Emptied first and then added to, because libxml2's setter would read '&' as an entity.
  xmlNodeSetContent(node, nullptr);
  xmlNodeAddContent(node, BAD_CAST Convert(text != nullptr ? text : ""));
  Touch();
  scope.Finish();
  return 1;
}

int zulxml::AddContent(xmlNodePtr node, const char* text) {
  if (node == nullptr || !HoldsText(node)) return 0;
  ZulxmlErrorScope scope(this);
  // Nothing is removed from the tree here, so the index is not cleared.
  xmlNodeAddContent(node, BAD_CAST Convert(text != nullptr ? text : ""));
  Touch();
  scope.Finish();
  return 1;
}

int zulxml::SetCDATA(xmlNodePtr node, const void* bytes, size_t length) {
  // libxml2 takes the length as an int, so a longer block is refused. NULL bytes are accepted with
  // length 0 and give an empty section.
  if (node == nullptr || (bytes == nullptr && length > 0) ||
      length > static_cast<size_t>(INT_MAX)) {
    return 0;
  }
  ZulxmlErrorScope scope(this);
  xmlNodePtr cdata =
      xmlNewCDataBlock(doc_, static_cast<const xmlChar*>(bytes), static_cast<int>(length));
  if (cdata != nullptr && xmlAddChild(node, cdata) == nullptr) xmlFreeNode(cdata);
  Touch();
  scope.Finish();
  return cdata != nullptr ? 1 : 0;
}

xmlNodePtr zulxml::AddMessage(xmlNodePtr node, const char* name, const char* format, ...) {
  if (node == nullptr) return nullptr;
  va_list ap;
  va_start(ap, format);
  std::string text = VFormat(format, ap);
  va_end(ap);
  // CR and LF are replaced too, although Convert would keep them, so a message stays on one line.
  // The unsigned cast keeps bytes from 0x80 up, which would be negative as signed char, from being
  // replaced.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  char tick[32];
  // A tick count of 12345 ms gives "12.3" and two blanks.
  std::snprintf(tick, sizeof tick, "%.1f  ", TickCount() / 1000.0);
  // Each message gets its own element after the earlier ones; a NULL name makes NodeCreate throw.
  xmlNodePtr message = NodeCreate(node, name, kXmlAppend);
  AddContent(message, (tick + text).c_str());
  return message;
}

// ---- Removing and moving ---------------------------------------------------------------------

int zulxml::NodeDelete(xmlNodePtr node) {
  // The root and the document itself stay: the object holds them to the end.
  if (node == nullptr || node == root_ || node->type == XML_DOCUMENT_NODE) return 0;
  // Cleared first, as the index may refer to nodes of this subtree. Touch is not called, so a
  // removal alone does not make Save(ms) write; the caller has to use Save() to keep it.
  index_->Clear();
  xmlUnlinkNode(node);
  xmlFreeNode(node);
  return 1;
}

int zulxml::NodeMove(xmlNodePtr parent, xmlNodePtr node) {
  if (parent == nullptr || node == nullptr || node == root_ || node->type == XML_DOCUMENT_NODE) {
    return 0;
  }
  // The climb begins at `parent` itself, so moving a node into itself is refused as well as moving
  // it below a descendant.
  for (xmlNodePtr p = parent; p != nullptr; p = p->parent) {
    if (p == node) return 0;  // would make the node its own ancestor
  }
  index_->Clear();
  xmlUnlinkNode(node);
  // libxml2 may merge a text node into a text node already last in `parent` and free it, so `node`
  // must not be used after moving text.
  xmlAddChild(parent, node);
  return 1;
}

int zulxml::DelProp(xmlNodePtr node, const char* name) {
  if (node == nullptr || name == nullptr) return -1;
  // Reported before the removal, as in SetText, but the document is not marked modified.
  index_->AttributeChanging(node, name);
  return xmlUnsetProp(node, BAD_CAST name);
}

}  // namespace vcommon
