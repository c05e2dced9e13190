// The streaming document writer, its targets and its scratch files (see xml_stream.h).
#include "platform/core/xmljob/xml_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/memory/mem.h"
#include "platform/os/file_io.h"

using namespace vcommon;

namespace {

constexpr size_t kBuffer = 64 * 1024;

// The bytes that an attribute value cannot hold as they are: control characters, bytes of
// multi-byte characters (checked and converted the general way), & < > and ". Text content may
// hold '"'.
constexpr auto kNotPlain = [] {
  std::array<bool, 256> t{};
  for (size_t b = 0; b < t.size(); ++b) t[b] = b < 0x20 || b >= 0x80 || b == '&' || b == '<' || b == '>' || b == '"';
  return t;
}();

// The cast matters where char is signed: a byte such as 0xD0 would otherwise become a negative
// index.
bool NotPlain(char c) { return kNotPlain[static_cast<unsigned char>(c)]; }

// The lead byte's high bits give the sequence length, and each following byte must look like
// 10xxxxxx. 0xD0 0x96 passes as a pair; a lone 0xC6 at the end fails because its second byte is
// absent. 0xC0 and 0xC1 are refused, since they could only encode ASCII in two bytes.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

XmlStream::XmlStream(Sink sink, size_t indent) : sink_(std::move(sink)), indent_(indent) { buffer_.reserve(kBuffer + 1024); }

XmlStream::~XmlStream() = default;

// The limit is checked after appending, so a long piece may take the buffer past kBuffer before it
// is handed on.
void XmlStream::Put(std::string_view s) {
  buffer_.append(s);
  if (buffer_.size() >= kBuffer) Flush();
}

// The first sink failure is permanent: later bytes are dropped without calling the sink, yet the
// buffer is still emptied, so a writer that carries on does not pile up memory.
bool XmlStream::Flush() {
  if (!buffer_.empty()) {
    if (ok_ && !sink_(buffer_.data(), buffer_.size())) ok_ = false;
    buffer_.clear();
  }
  return ok_;
}

// A value with nothing to escape is copied whole. Otherwise the encoding is settled first, for the
// entire value, and then the special characters are replaced.
void XmlStream::Escaped(std::string_view s, bool attribute) {
  bool plain = true;
  for (char c : s) {
    if (NotPlain(c) && (attribute || c != '"')) {
      plain = false;
      break;
    }
  }
  if (plain) {
    Put(s);
    return;
  }
  if (!ValidUtf8(s)) {
    // Bytes that are not UTF-8 are CP1251: at most three bytes each in UTF-8.
    scratch_.assign(s.size() * 3 + 1, '\0');
    std::string copy(s);
    UTF8(copy.c_str(), scratch_.data(), scratch_.size());
    scratch_.resize(std::strlen(scratch_.c_str()));
    s = scratch_;
  }
  // `run` is the start of the bytes not yet copied. For "a<b", the '<' at index 1 flushes "a",
  // appends "&lt;" and moves `run` to 2; the final flush adds "b".
  size_t run = 0;
  auto flush_run = [&](size_t end) {
    if (end > run) buffer_.append(s.substr(run, end - run));
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    const char* with = nullptr;
    // A parser turns a literal tab or line feed in an attribute into a blank, and a literal
    // carriage return anywhere into a line feed, so these go out as character references. XML 1.0
    // forbids the other control characters even as references, hence the dot.
    switch (c) {
      case '&': with = "&amp;"; break;
      case '<': with = "&lt;"; break;
      case '>': with = "&gt;"; break;
      case '"': with = attribute ? "&quot;" : nullptr; break;
      case '\t': with = attribute ? "&#9;" : nullptr; break;
      case '\n': with = attribute ? "&#10;" : nullptr; break;
      case '\r': with = "&#13;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) with = ".";
    }
    if (with == nullptr) continue;
    flush_run(i);
    buffer_.append(with);
    run = i + 1;
  }
  flush_run(s.size());
  if (buffer_.size() >= kBuffer) Flush();
}

void XmlStream::Indent(size_t depth) {
  buffer_.push_back('\n');
  buffer_.append((indent_ + depth) * 2, ' ');
}

// A start tag stays open after Open so that attributes can follow; the first child, text or raw
// piece ends it here.
void XmlStream::EndTag() {
  if (!tag_open_) return;
  Put(">");
  tag_open_ = false;
}

void XmlStream::Declaration() { Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); }

// The parent is marked as having children before the new name is pushed, while back() still refers
// to it. That mark later puts the parent's end tag on a line of its own.
void XmlStream::Open(std::string_view name) {
  EndTag();
  if (!has_children_.empty()) has_children_.back() = true;
  Indent(names_.size());
  Put("<");
  Put(name);
  names_.emplace_back(name);
  has_children_.push_back(false);
  tag_open_ = true;
}

// An attribute that arrives after the element's text or first child is silently dropped.
void XmlStream::Attr(std::string_view name, std::string_view value) {
  if (!tag_open_) return;
  Put(" ");
  Put(name);
  Put("=\"");
  Escaped(value, true);
  Put("\"");
}

void XmlStream::Attr(std::string_view name, int64_t value) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  Attr(name, std::string_view(text, static_cast<size_t>(end - text)));
}

// Returns the length; the text is not zero-terminated in general, so callers must use that length.
// For 12.5, d = 0 finds no match, then d = 1 gives n = 125 with 125 / 10 == 12.5, and the point
// goes in after two digits.
size_t XmlStream::DoubleText(double value, char* out) {
  // The document class's form: the shortest text that reads back the same, never in exponent
  // form (a double's longest plain form has about 330 characters). Most archive values have a
  // few decimals: the integer n with value == n / 10^d for the smallest d, when it is the only
  // such integer, is that text (n and 10^d are exact doubles, so the division is the correctly
  // rounded reading of the text); the general conversion serves the rest.
  static constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  constexpr double kExact = 9007199254740992.0;  // 2^53
  // Zero takes the general way because an integer cannot carry the sign of -0.0.
  if (value != 0 && std::fabs(value) < 1e15) {
    for (int d = 0; d < 10; ++d) {
      const double scale = kPow10[d];
      const double scaled = value * scale;
      // The margin of 2 keeps n - 1, n and n + 1 all exactly representable. The neighbours are
      // tried because the product is itself rounded, so n may be one off.
      if (std::fabs(scaled) >= kExact - 2) break;
      const double n = std::nearbyint(scaled);
      const bool mid = n / scale == value;
      const bool below = (n - 1) / scale == value, above = (n + 1) / scale == value;
      if (!mid && !below && !above) continue;
      if (mid + below + above != 1) break;  // more than one text of this length: the general way
      auto digits = static_cast<int64_t>(below ? n - 1 : above ? n + 1 : n);
      char* p = out;
      if (digits < 0) {
        *p++ = '-';
        digits = -digits;
      }
      char text[24];
      auto [end, ec] = std::to_chars(text, text + sizeof text, digits);
      auto len = static_cast<size_t>(end - text);
      // With no digit left for the whole part, zeros fill the gap: 0.05 has digits 5 and d = 2, so
      // one zero goes between "0." and "5".
      if (len <= static_cast<size_t>(d)) {  // 0.0..0digits
        *p++ = '0';
        *p++ = '.';
        for (size_t z = len; z < static_cast<size_t>(d); ++z) *p++ = '0';
        std::memcpy(p, text, len);
        p += len;
      } else {
        size_t whole = len - static_cast<size_t>(d);
        std::memcpy(p, text, whole);
        p += whole;
        if (d > 0) {
          *p++ = '.';
          std::memcpy(p, text + whole, static_cast<size_t>(d));
          p += d;
        }
      }
      return static_cast<size_t>(p - out);
    }
  }
  auto [end, ec] = std::to_chars(out, out + kDoubleTextSize, value, std::chars_format::fixed);
  if (ec != std::errc()) end = out + std::snprintf(out, kDoubleTextSize, "%g", value);
  return static_cast<size_t>(end - out);
}

void XmlStream::AttrDouble(std::string_view name, double value) {
  char text[kDoubleTextSize];
  Attr(name, std::string_view(text, DoubleText(value, text)));
}

// Writes a childless element in one step, with the same result as Open, Attr and Close. All values
// are scanned before anything is written, so falling back to those calls leaves no half-written
// element.
void XmlStream::Leaf(std::string_view name, std::span<const Attribute> attributes) {
  // The 4 covers the line break, '<', '/' and '>'; the 4 per attribute covers the blank, '=' and
  // two quotes. With one blank pair, name "v" and a="1" this is 1 + 4 + 2 + 1 + 1 + 4 = 13 bytes.
  size_t size = name.size() + 4 + (indent_ + names_.size()) * 2;
  for (const Attribute& a : attributes) {
    for (char c : a.second) {
      if (NotPlain(c)) {
        // A value to escape: the general way.
        Open(name);
        for (const Attribute& each : attributes) Attr(each.first, each.second);
        Close();
        return;
      }
    }
    size += a.first.size() + a.second.size() + 4;
  }
  EndTag();
  if (!has_children_.empty()) has_children_.back() = true;
  // Must be taken after EndTag, whose Put may flush and empty the buffer.
  size_t at = buffer_.size();
  buffer_.resize(at + size + 1);
  char* p = buffer_.data() + at;
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  *p++ = '\n';
  const size_t blanks = (indent_ + names_.size()) * 2;
  std::memset(p, ' ', blanks);
  p += blanks;
  *p++ = '<';
  put(name);
  for (const Attribute& a : attributes) {
    *p++ = ' ';
    put(a.first);
    *p++ = '=';
    *p++ = '"';
    put(a.second);
    *p++ = '"';
  }
  *p++ = '/';
  *p++ = '>';
  if (names_.empty() && indent_ == 0) *p++ = '\n';
  buffer_.resize(static_cast<size_t>(p - buffer_.data()));
  if (buffer_.size() >= kBuffer) Flush();
}

// Text does not mark the element as having children, so Close adds no line break or blanks that
// would become part of the content.
void XmlStream::Text(std::string_view text) {
  EndTag();
  Escaped(text, false);
}

// A surplus call is ignored. An element whose start tag is still open becomes an empty-element
// tag.
void XmlStream::Close() {
  if (names_.empty()) return;
  if (tag_open_) {
    Put("/>");
    tag_open_ = false;
  } else {
    if (has_children_.back()) Indent(names_.size() - 1);
    Put("</");
    Put(names_.back());
    Put(">");
  }
  names_.pop_back();
  has_children_.pop_back();
  if (names_.empty() && indent_ == 0) Put("\n");
}

// The bytes are neither checked nor escaped: the caller must supply well-formed content, already
// indented.
void XmlStream::Raw(std::string_view bytes) {
  EndTag();
  if (!has_children_.empty() && !bytes.empty()) has_children_.back() = true;
  Put(bytes);
}

// ---- Targets ------------------------------------------------------------------------------------

XmlTarget::XmlTarget(FileOrMem target) : target_(target) {}

// Without a successful Commit this undoes the output: the temporary file is removed, or the memory
// block's length goes back to what it was at Open, keeping earlier content.
XmlTarget::~XmlTarget() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (mem* m = target_.target(); !committed_ && m != nullptr) {
    if (m->length > mem_start_) m->length = mem_start_;
  }
}

bool XmlTarget::Open(std::string* error) {
  if (target_.empty() || (target_.is_mem() && target_.target() == nullptr)) {
    *error = "нет выходного документа";
    return false;
  }
  if (const mem* m = target_.target()) {
    mem_start_ = m->length;
    return true;
  }
  path_ = target_.path();
  size_t slash = path_.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  // The temporary file lies beside the target: "/a/b.xml" gives "/a/.xmljob-XXXXXX" and plain
  // "b.xml" gives "./.xmljob-XXXXXX". mkstemp replaces the X's in place, so `name` holds the real
  // path afterwards.
  std::string name = folder + (slash == std::string::npos ? "/" : "") + ".xmljob-XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0 || (file_ = ::fdopen(fd, "wb")) == nullptr) {
    if (fd >= 0) ::close(fd);
    *error = "файл '" + path_ + "' не создаётся: " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0644);
  temp_ = name;
  return true;
}

// The returned function keeps `this`, so the target must outlive the stream that writes to it. A
// failure is remembered for Commit.
XmlStream::Sink XmlTarget::Sink() {
  if (mem* m = target_.target()) {
    return [this, m](const char* bytes, size_t n) {
      if (MemAdd(m, bytes, n) == 1) return true;
      failed_ = true;
      return false;
    };
  }
  return [this](const char* bytes, size_t n) {
    if (file_ != nullptr && std::fwrite(bytes, 1, n, file_) == n) return true;
    failed_ = true;
    return false;
  };
}

// Flush the stream before calling this, as bytes still in its buffer are unknown here. After a
// failed write the existing file is left untouched instead of being replaced by a partial
// document.
bool XmlTarget::Commit(std::string* error) {
  if (failed_) {
    *error = target_.is_mem() ? "буфер не вмещает документ" : "запись в '" + path_ + "' не удалась";
    return false;
  }
  if (file_ == nullptr) {
    committed_ = true;
    return true;
  }
  // The stream's buffer goes to the file; the file is then committed through a descriptor of
  // its own.
  bool ok = std::fflush(file_) == 0;
  int fd = ok ? ::dup(::fileno(file_)) : -1;
  // fclose stands first so that it runs even when the flush or dup failed; its own result counts
  // too, since closing can report a late write error.
  ok = std::fclose(file_) == 0 && ok && fd >= 0;
  file_ = nullptr;
  int err = errno;
  if (ok) {
    err = vos::CommitReplacement(fd, temp_, path_);
    if (err == 0) {
      // Cleared so that the destructor does not try to unlink the path.
      temp_.clear();
      committed_ = true;
      return true;
    }
  } else if (fd >= 0) {
    ::close(fd);
  }
  *error = "файл '" + path_ + "' не записан: " + std::strerror(err);
  return false;
}

// ---- Scratch files ------------------------------------------------------------------------------

XmlSpill::XmlSpill() : file_(std::tmpfile()) {}

XmlSpill::~XmlSpill() {
  if (file_ != nullptr) std::fclose(file_);
}

XmlStream::Sink XmlSpill::Sink() {
  return [this](const char* bytes, size_t n) {
    if (file_ != nullptr && std::fwrite(bytes, 1, n, file_) == n) return true;
    failed_ = true;
    return false;
  };
}

// The stream that filled the scratch file must be flushed beforehand. Pieces may split a tag or a
// character, which is harmless because Raw passes bytes through unexamined. The result covers
// reading only; write failures stay with `out`.
bool XmlSpill::CopyTo(XmlStream& out) {
  if (!ok() || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  std::string piece(kBuffer, '\0');
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), file_)) > 0) out.Raw(std::string_view(piece.data(), n));
  return !std::ferror(file_);
}
