// Mailslots: one-way, message-oriented channels by name, on this system AF_UNIX datagram sockets
// at <folder>/<name>, where the folder is $XDG_RUNTIME_DIR/volmora/mailslot (the user's private
// runtime folder), else the installation's run folder + "/mailslot". The reader creates the
// mailslot by binding the socket; a writer sends each message as one datagram without waiting,
// and a message to a mailslot nobody reads is dropped silently, as on Windows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vos {

// The folder of the mailslots (not created here).
std::string MailslotFolder();
// The socket path of mailslot `name`; "" when the name is not one path component (empty, ".",
// "..", a '/' or a NUL) or the path would not fit a socket address.
std::string MailslotPath(std::string_view name);

// Sends `message` (its bytes as given) to mailslot `name` as one datagram. True when it was
// delivered to a reader; false (and nothing else) when no reader exists, the reader's queue is
// full or the name is not valid.
bool MailslotWrite(std::string_view name, std::string_view message);

// The reading end of a mailslot: creates it (and its folder, private to the user) and removes
// it when destroyed.
class MailslotReader {
 public:
  // Creates mailslot `name`; Ok() false with Error() when it cannot (a reader that exists already
  // keeps it).
  explicit MailslotReader(std::string_view name);
  ~MailslotReader();
  MailslotReader(const MailslotReader&) = delete;
  MailslotReader& operator=(const MailslotReader&) = delete;

  bool Ok() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }
  const std::string& Path() const { return path_; }
  // The next message (at most 64 KiB), waiting up to `timeout`; nullopt when none came in time.
  std::optional<std::string> Read(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  std::string path_, error_;
};

}  // namespace vos
