// Writing the documents of the XML jobs as a stream, element by element, so that an export of any
// size needs little memory: the writer keeps the open elements' names and a buffer, nothing else.
// Texts are UTF-8 (other bytes are read as CP1251), control characters other than tab, CR and LF
// become '.', and the output is indented by two blanks per level.
//
// Targets: a file, written to a temporary file beside it that replaces it when the document is
// complete (a failed job leaves the old file), or a `mem`, to which the document is appended (and
// which is cut back to what it held when the document is not completed).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/memory/mem.h"

class XmlStream {
 public:
  // Where the bytes go; false when they could not be written.
  using Sink = std::function<bool(const char* bytes, size_t n)>;
  // `indent`: the depth at which the stream's first elements stand (for a part of a document).
  explicit XmlStream(Sink sink, size_t indent = 0);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // <?xml version="1.0" encoding="UTF-8"?>
  void Declaration();
  // Starts an element; attributes follow until its content or its first child.
  void Open(std::string_view name);
  void Attr(std::string_view name, std::string_view value);
  void Attr(std::string_view name, int64_t value);
  // The shortest decimal text that reads back as the same double, without an exponent.
  void AttrDouble(std::string_view name, double value);
  // An element without content, written in one step (the export's values): the same bytes as
  // Open, Attr for each pair and Close.
  using Attribute = std::pair<std::string_view, std::string_view>;
  void Leaf(std::string_view name, std::span<const Attribute> attributes);
  // The text AttrDouble writes, into `out` (at least kDoubleTextSize bytes); its length.
  static constexpr size_t kDoubleTextSize = 400;
  static size_t DoubleText(double value, char* out);
  // Content of the open element.
  void Text(std::string_view text);
  // Ends the innermost open element.
  void Close();
  // Bytes written as they are (a part written by another XmlStream), at the current depth.
  void Raw(std::string_view bytes);
  // Nesting of the open elements.
  size_t depth() const { return names_.size(); }
  // Writes what is buffered; false when any write failed.
  bool Flush();
  bool ok() const { return ok_; }

 private:
  void Put(std::string_view s);
  void Escaped(std::string_view s, bool attribute);
  void EndTag();
  void Indent(size_t depth);

  Sink sink_;
  std::string buffer_;
  std::vector<std::string> names_;
  std::vector<bool> has_children_;
  size_t indent_;
  bool tag_open_ = false;
  bool ok_ = true;
  std::string scratch_;
};

// The target of a job's document (a file path or a `mem`) while it is written.
class XmlTarget {
 public:
  explicit XmlTarget(vcommon::FileOrMem target);
  ~XmlTarget();
  XmlTarget(const XmlTarget&) = delete;
  XmlTarget& operator=(const XmlTarget&) = delete;

  // Prepares the target (the temporary file of a file target): false with the reason.
  bool Open(std::string* error);
  XmlStream::Sink Sink();
  // Puts a complete document in place: false with the reason (the old file then stays).
  bool Commit(std::string* error);

 private:
  vcommon::FileOrMem target_;
  std::string path_, temp_;
  FILE* file_ = nullptr;
  bool failed_ = false;
  bool committed_ = false;
  uint32_t mem_start_ = 0;
};

// A scratch file for a part of a document that is written before the part that precedes it;
// removed when the object goes.
class XmlSpill {
 public:
  XmlSpill();
  ~XmlSpill();
  XmlSpill(const XmlSpill&) = delete;
  XmlSpill& operator=(const XmlSpill&) = delete;
  bool ok() const { return file_ != nullptr && !failed_; }
  XmlStream::Sink Sink();
  // Hands everything written to `out` in pieces; false when it cannot be read back.
  bool CopyTo(XmlStream& out);

 private:
  FILE* file_;
  bool failed_ = false;
};
