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

#include "platform/core/status_map.h"

namespace core::status {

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

// The '%'-separated path of a node from the root.
std::string PathOf(const Shared* s, int32_t idx);

// The text cut to at most `max` bytes at a UTF-8 character boundary.
std::string_view CutUtf8(std::string_view text, size_t max);

// Reads the persistent file into a mapping being built (status_file.cpp).
void LoadFile(Shared* s, const std::string& file);
// Writes the persistent nodes into "<home>/Settings/status.txt" when they changed since the last
// save: 1 written, 0 nothing to write (or the installation is gone), kUnavailable on failure.
// Takes the lock itself.
int SaveFile(Shared* s, const std::string& home);

}  // namespace core::status
