// Thread names: every thread of a program carries the name of its task, so that `top -H`, `ps -L`
// and a debugger tell them apart (the system keeps at most 15 bytes of it).
#pragma once

#include <string>
#include <string_view>

namespace vos {

// The name cut to the system's 15 bytes, never in the middle of a UTF-8 character.
std::string ThreadName(std::string_view name);
// Names the calling thread (ThreadName of `name`); false when the system refuses.
bool NameThisThread(std::string_view name);

}  // namespace vos
