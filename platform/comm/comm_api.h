// The one symbol that the shared library exports: a table of its operations, which the loader
// fetches once. The version changes whenever the table's layout does, so an old library file is
// refused instead of being called through the wrong slots.
#pragma once

#include "platform/comm/comm.h"

namespace vcomm {

inline constexpr int kApiVersion = 1;
inline constexpr const char* kApiSymbol = "VolmoraCommApi";

struct Api {
  int version;
  int (*open)(const char* link);
  int (*close)(int handle);
  int (*read)(int handle, void* buffer, int size);
  int (*write)(int handle, const void* buffer, int length);
  int (*getpar)(int handle, const char* name, char* value);
  int (*setpar)(int handle, const char* parameter);
  int (*ctl)(int handle, int code, int value);
  int (*stat)(int handle, int code);
  int (*setevent)(int handle, int mask, VEventProc proc, void* context);
  int (*error)(int handle, char* text);
};

}  // namespace vcomm

// Returns the table; `version` is the caller's kApiVersion (null when the library has another).
extern "C" const vcomm::Api* VolmoraCommApi(int version);
