// Report-template cell links: the kinds, the limits every reader relies on, and the small text
// rules that the composers and parsers of each kind share (keys read the editor's way, strict
// numbers, upper-casing of ASCII letters, counting and cutting UTF-8 characters).
//
// A link is the whole text of a cell's hidden comment: KEY=VALUE items separated by single
// blanks, the first item naming the kind. Texts are UTF-8 here; limits are in characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vlinks {

// The kind of a comment, decided by its first characters compared exactly in this order:
// "DATE=", "PROP=", "DSN=", "WRITEOID=", "OID=" (so "WRITEOID=" is never a parameter link, and
// "oid=" is no link for the editor). Anything else is no link.
enum class LinkKind { kNone, kTimeMarker, kProperty, kQuery, kWriteBack, kParameter };
LinkKind KindOf(std::string_view comment);

// A writer replaces the cell's comments with one hidden comment holding the link; parameter,
// query and write-back links get a comment 150 points high, the others the default height.
inline constexpr double kTallCommentPoints = 150;
inline bool IsTallComment(LinkKind kind) {
  return kind == LinkKind::kParameter || kind == LinkKind::kQuery || kind == LinkKind::kWriteBack;
}

// Bounds of the format: the report generator's buffers hold no more, so writers stay inside.
inline constexpr size_t kMaxLinkChars = 519;      // one link text
inline constexpr size_t kMaxLinkItems = 64;       // items of one link
inline constexpr size_t kMaxParamNameChars = 127; // NAME of a parameter link
inline constexpr size_t kMaxShortChars = 63;      // SN, IFNOTXT, FROM/TO marker names, marker NAME
inline constexpr size_t kMaxQuestionChars = 127;  // QUERY of a time marker
inline constexpr size_t kMaxPropChars = 31;       // PROP and SN of a property link
inline constexpr size_t kMaxSheetNameChars = 31;
inline constexpr int kMaxMarkerNumber = 99;       // DT1..DT99
// Per template, as the report generator counts them.
inline constexpr size_t kMaxParamLinks = 3000, kMaxMarkers = 100, kMaxQueryLinks = 200,
                        kMaxWriteLinks = 1000, kMaxPropLinks = 200;

// The value of one key as the template editor reads it (the core's StrGetKey, keys without
// regard to case, a 4096-byte value buffer): "" when the key is absent; a longer value is cut
// at a character boundary.
std::string KeyValue(std::string_view text, const char* key);

// Strict decimal numbers: optional sign, digits, nothing else (no blanks). False when the text
// is no such number or out of range.
bool ParseInt(std::string_view text, int64_t* value);
bool ParseInt32(std::string_view text, int* value);
bool ParseUint32(std::string_view text, uint32_t* value);
// A floating number written with a point whatever the locale; finite values only.
bool ParseDouble(std::string_view text, double* value);
// The general floating format ("%g": six significant digits) with a point whatever the locale.
std::string FormatDouble(double value);
// The leading decimal digits of at most `width` characters of `text` (0 when there are none).
int LeadingDigits(std::string_view text, size_t width);

// Characters of a UTF-8 text (bytes that do not start a sequence are not counted).
size_t CharCount(std::string_view text);
// The first `chars` characters of a UTF-8 text.
std::string_view FirstChars(std::string_view text, size_t chars);

}  // namespace vlinks
