// Operations on the status tree inside the shared mapping, by slot index. Private to the core;
// the caller holds the store's lock (status_map.h Locked), except while a new mapping is built.
//
// Names compare without regard to ASCII case; a path is names joined by '%' (a name can never
// hold one). Names longer than 127 bytes and texts longer than 1023 bytes are cut at a UTF-8
// character boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/status/status_map.h"

namespace vcore::status {

// Results of the tree operations (also the negative results of the MyReg calls).
inline constexpr int kBadArgument = -1;  // no path, an empty name, a bad type
inline constexpr int kFull = -2;         // no free node slot
inline constexpr int kNoNode = -3;       // the node does not exist (or was deleted)
inline constexpr int kUnavailable = -4;  // the store cannot be opened

// Sets up the root of an empty mapping.
void InitTree(Shared* s);

// The handle of a slot (index plus the slot's generation; the root is 0), and back: the slot of
// a handle, or -1 when the node it named is gone.
int32_t HandleOf(const Shared* s, int32_t idx);
int32_t IndexOf(const Shared* s, int32_t handle);

int32_t FindChild(const Shared* s, int32_t parent, std::string_view name);

// Follows `path` from slot `from`; with `create`, missing nodes are made (without a value).
// Returns the slot, or a negative result.
int32_t Walk(Shared* s, int32_t from, std::string_view path, bool create);

// Stores a value; returns true when it differs from the one held (the version then moves).
bool SetValue(Shared* s, int32_t idx, uint8_t type, int32_t number, std::string_view text);

// Deletes the node and everything below it (not the root).
void Delete(Shared* s, int32_t idx);

// A copy of the tree taken under the lock in one quick pass, read after the lock is released, so
// that listing or saving a large tree never holds up the writers for long.
struct TreeCopy {
  struct Item {
    int32_t parent = -1, first = -1, next = -1;
    uint8_t used = 0, type = 0, runtime = 0;
    int32_t number = 0;
    uint32_t state = 0, mark = 0;
    uint32_t name_at = 0, name_len = 0, text_at = 0, text_len = 0;
  };
  std::vector<Item> items;  // by slot
  std::string chars;        // the names and texts
  std::string_view Name(const Item& i) const {
    return std::string_view(chars).substr(i.name_at, i.name_len);
  }
  std::string_view Text(const Item& i) const {
    return std::string_view(chars).substr(i.text_at, i.text_len);
  }
  // The '%'-separated path of slot `idx` from the root.
  std::string PathOf(int32_t idx) const;
};
void CopyTree(const Shared* s, TreeCopy* out);

// Reads the persistent file into a mapping being built (status_file.cpp).
void LoadFile(Shared* s, const std::string& file);
// Writes the persistent nodes into "<home>/Settings/status.txt" when they changed since the last
// save: 1 written, 0 nothing to write (or the installation is gone), kUnavailable on failure.
// Takes the lock itself.
int SaveFile(Shared* s, const std::string& home);

}  // namespace vcore::status
