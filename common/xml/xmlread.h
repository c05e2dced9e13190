// Reading XML documents from outside (files, buffers, peers' texts) with one set of parser
// options: no network access, no entity expansion, no external DTD, blank text between elements
// dropped, short texts kept inside their nodes (fewer allocations; libxml2's tree functions know
// such nodes), and libxml2's own limits on names, texts and nesting left on. Errors are reported
// to the calling thread's libxml2 error handler.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>

namespace vcommon {

// The parser options used for every document we read.
int XmlReadOptions();

// The document held in `size` bytes at `data`; NULL when it is not well-formed or larger than
// libxml2 can take (2 GiB), with `error` set for the size case.
xmlDocPtr XmlParseMemory(const char* data, size_t size, std::string* error);

// The document in the file `path`; NULL when the file cannot be opened (`error` says why) or is
// not well-formed.
xmlDocPtr XmlParseFile(const char* path, std::string* error);

}  // namespace vcommon
