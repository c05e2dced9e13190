// The multipart form that XMLQUERY reads (the fields Action, Option and file of XMLFORM).
#pragma once

#include <string>

namespace webpages {

inline constexpr size_t kOptionChars = 511;

struct XmlQueryForm {
  int action = 0;         // the XML job operation (0 when absent)
  std::string option;     // the first line of Option (at most 511 characters)
  bool has_file = false;  // a file part whose first line is not empty
  std::string file;       // the uploaded document, its last CR LF included
};

// Reads the body (a text: it ends at its first NUL) with the boundary that follows "boundary="
// in the Content-Type value, taken as it stands (quotes included). Each delimiter's printable
// bytes before it are cleared back to the start of the part they end, never further. False when
// the Content-Type or its boundary is missing, or a part lacks its name or the blank line after
// its head.
bool ReadXmlQueryForm(const char* content_type, std::string body, XmlQueryForm* form);

}  // namespace webpages
