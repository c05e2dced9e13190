// termios settings of serial lines.
#include "platform/comm/line_params.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/comm/comm.h"

namespace vcomm {

namespace {

// Translates between plain values, bits per second and a three-character frame text, and the
// termios settings of a descriptor, and opens and locks a serial device with them. Setters check
// their arguments first, read the current termios, change only their own part and hand the result
// to Apply, which reads it back to see that it took hold. Getters decode a fresh tcgetattr. No
// settings are cached here, so the calls depend on nothing but the state of the descriptor.
struct SpeedCode {
  int bps;
  speed_t code;
};

// Searched both ways, by bps in SpeedCodeOf and by code in GetSpeed, so a new speed needs only a
// row here.
constexpr SpeedCode kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Matches exactly, so 9601 is refused rather than rounded to 9600; *code is left unset on false.
bool SpeedCodeOf(int bps, speed_t* code) {
  for (const auto& s : kSpeeds)
    if (s.bps == bps) {
      *code = s.code;
      return true;
    }
  return false;
}

// Applies a frame to the control flags; false when the text is not a frame.
bool ApplyFrame(std::string_view frame, tcflag_t* cflag) {
  // This check keeps the index into kSizes within 0..3.
  if (!KnownFrame(frame)) return false;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Old frame bits must go first because the new ones are only ORed in: going from 7E2 to 8N1
  // would otherwise keep parity and the second stop bit.
  tcflag_t c = *cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  // For "7E2", '7' - '5' is 2, which selects CS7.
  c |= kSizes[frame[0] - '5'];
  // Clearing bit 0x20 turns a lower-case letter into upper case: 'e' (0x65) becomes 'E' (0x45).
  // 'N' adds no bits.
  switch (frame[1] & ~0x20) {
    case 'E': c |= PARENB; break;
    case 'O': c |= PARENB | PARODD; break;
    case 'M': c |= PARENB | CMSPAR | PARODD; break;
    case 'S': c |= PARENB | CMSPAR; break;
    default: break;
  }
  if (frame[2] == '2') c |= CSTOPB;
  *cflag = c;
  return true;
}

// Sets the attributes and reads them back: a driver may keep what it cannot do (a
// pseudo-terminal stays 8 bits without parity), which is then EINVAL, as stty reports it, and
// the line gets its previous settings back.
int Apply(int fd, const termios& t) {
  termios before, now;
  if (::tcgetattr(fd, &before) != 0) return errno;
  // tcsetattr succeeds when it could make any of the changes, so a 0 here does not prove that the
  // frame and speed were taken.
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return errno;
  if (::tcgetattr(fd, &now) != 0) return errno;
  constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  if ((now.c_cflag & kFrame) != (t.c_cflag & kFrame) || ::cfgetospeed(&now) != ::cfgetospeed(&t)) {
    ::tcsetattr(fd, TCSANOW, &before);
    return EINVAL;
  }
  return 0;
}

}  // namespace

bool KnownSpeed(int bps) {
  speed_t code;
  return SpeedCodeOf(bps, &code);
}

bool KnownFrame(std::string_view frame) {
  // The exact length makes the three index accesses below valid.
  if (frame.size() != 3) return false;
  if (frame[0] < '5' || frame[0] > '8') return false;
  if (std::string_view("NEOMSneoms").find(frame[1]) == std::string_view::npos) return false;
  return frame[2] == '1' || frame[2] == '2';
}

int SetupLine(int fd, int bps, std::string_view frame) {
  speed_t code;
  termios t;
  if (!SpeedCodeOf(bps, &code) || !KnownFrame(frame)) return EINVAL;
  if (::tcgetattr(fd, &t) != 0) return errno;
  ::cfmakeraw(&t);
  // cfmakeraw clears IXON but leaves IXOFF and IXANY alone.
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cflag &= ~CRTSCTS;
  t.c_cflag |= CREAD | CLOCAL | HUPCL;
  // With VMIN at 1 a non-blocking read of an idle line gives EAGAIN; with 0 it would return 0
  // bytes, which Link::DataLoop takes for the end of the line.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ApplyFrame(frame, &t.c_cflag);
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
  return Apply(fd, t);
}

int SetSpeed(int fd, int bps) {
  speed_t code;
  termios t;
  if (!SpeedCodeOf(bps, &code)) return EINVAL;
  if (::tcgetattr(fd, &t) != 0) return errno;
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
  return Apply(fd, t);
}

int SetFrame(int fd, std::string_view frame) {
  termios t;
  if (!KnownFrame(frame)) return EINVAL;
  if (::tcgetattr(fd, &t) != 0) return errno;
  ApplyFrame(frame, &t.c_cflag);
  return Apply(fd, t);
}

// Also false when the line runs at a speed that kSpeeds does not list; *bps is then unchanged.
bool GetSpeed(int fd, int* bps) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return false;
  speed_t code = ::cfgetospeed(&t);
  for (const auto& s : kSpeeds)
    if (s.code == code) {
      *bps = s.bps;
      return true;
    }
  return false;
}

bool GetFrame(int fd, std::string* frame) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return false;
  char text[4] = {'8', 'N', '1', 0};
  switch (t.c_cflag & CSIZE) {
    case CS5: text[0] = '5'; break;
    case CS6: text[0] = '6'; break;
    case CS7: text[0] = '7'; break;
    default: text[0] = '8'; break;
  }
  if (t.c_cflag & PARENB) {
    bool odd = (t.c_cflag & PARODD) != 0;
    if (t.c_cflag & CMSPAR) text[1] = odd ? 'M' : 'S';
    else text[1] = odd ? 'O' : 'E';
  }
  text[2] = (t.c_cflag & CSTOPB) ? '2' : '1';
  *frame = text;
  return true;
}

// *code is set ahead of each group of checks and still holds kVErrSystem on success, so only the
// return value tells the outcome.
int OpenSerialLine(const LinkAddress& address, int* code, std::string* why) {
  std::string path = address.device.empty() ? ComDevice(address.com) : address.device;
  *code = kVErrValue;
  if (!KnownSpeed(address.speed)) {
    *why = "speed " + std::to_string(address.speed) + " is not supported";
    return -1;
  }
  if (!KnownFrame(address.frame)) {
    *why = "frame '" + address.frame + "' is not supported";
    return -1;
  }
  *code = kVErrSystem;
  // O_NONBLOCK also keeps open itself from waiting for a carrier.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  // The lock comes before SetupLine so that a line in use by another link keeps its settings. Each
  // failing branch falls through to the close, which also gives up the lock.
  if (!::isatty(fd)) {
    *why = path + " is not a serial line";
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *why = path + " is in use by another link";
  } else if (int e = SetupLine(fd, address.speed, address.frame); e == EINVAL) {
    *why = path + " does not take speed " + std::to_string(address.speed) + " with frame " + address.frame;
  } else if (e != 0) {
    *why = "cannot set up " + path + ": " + std::strerror(e);
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

int SetModemLine(int fd, int line, bool on) {
  // These requests change only the bits given in `line`; the other modem lines keep their state.
  return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0 ? 0 : errno;
}

int WatchCarrier(int fd, bool watch) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return errno;
  if (watch) t.c_cflag &= ~CLOCAL;
  else t.c_cflag |= CLOCAL;
  return Apply(fd, t);
}

}  // namespace vcomm
