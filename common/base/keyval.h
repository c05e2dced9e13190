// Parameter strings (KEY=VALUE items) and header lines (Name: value), parsed in place.
//
// A parameter string is a list of KEY=VALUE items separated by blanks, tabs, '&' or ','; a ';'
// where a key would begin ends the list. A value may be quoted with '"' (or the CP1251 closing
// quotation mark 0x94). Keys are upper-cased; values stay as they are. Service start strings,
// command lines, job options and web queries all use it.
#pragma once

#include <cstddef>

namespace vcommon {

struct keyval {
  char* key;  // NULL ends a parsed list
  char* val;
};

// Splits `text` in place into `items` (room for `capacity` items, the terminating one
// included). Returns the number of items, or -1 when an item has no '=' or the list does not fit;
// the items parsed so far stay in the array, which always ends with a NULL key. NULL text: 0.
int Syntax(char* text, keyval* items, size_t capacity);
template <size_t N>
int Syntax(char* text, keyval (&items)[N]) { return Syntax(text, items, N); }

// Splits header lines ("Name: value" ended by CR LF) in place; names are upper-cased. A value
// ends at the first byte outside 0x20..0x7F, and what follows it on that line is dropped.
// Returns the number of lines, or -1 when a line has no ':' or the list does not fit.
int SyntaxHttp(char* text, keyval* items, size_t capacity);
template <size_t N>
int SyntaxHttp(char* text, keyval (&items)[N]) { return SyntaxHttp(text, items, N); }

// The value of the first item whose key equals `key` without regard to ASCII case; NULL when
// there is none.
char* GetPar(const keyval* items, const char* key);

}  // namespace vcommon
