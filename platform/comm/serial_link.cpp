// Serial line links.
#include "platform/comm/serial_link.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/comm/line_params.h"

namespace vcomm {

namespace {

// Takes all upper or all lower case, so "On" is refused; *on is left unset when the result is
// false.
bool OnOff(const std::string& value, bool* on) {
  if (value == "ON" || value == "on" || value == "1") *on = true;
  else if (value == "OFF" || value == "off" || value == "0") *on = false;
  else return false;
  return true;
}

}  // namespace

int SerialLink::Open() {
  int code = 0;
  std::string why;
  int fd = OpenSerialLine(address_, &code, &why);
  if (fd < 0) return RecordError(code, why);
  // Raising DTR is also the probe: ENOTTY or EINVAL marks a device without modem lines, such as a
  // pseudo-terminal. Other errors leave has_modem_lines_ true.
  int e = vcomm::SetModemLine(fd, TIOCM_DTR, true);
  has_modem_lines_ = !(e == ENOTTY || e == EINVAL);
  if (has_modem_lines_) vcomm::SetModemLine(fd, TIOCM_RTS, true);
  is_tty_ = true;
  SetDataFd(fd);
  if (address_.kind == LinkAddress::kSerial) MarkConnected();  // a modem is up only at CONNECT
  return 1;
}

// The state is stored before the device is tried, so GetLinePar can report it even where there are
// no modem lines; such a device counts as success (0).
int SerialLink::ModemLine(int line, bool on) {
  (line == TIOCM_DTR ? dtr_ : rts_) = on;
  if (!has_modem_lines_) return 0;
  return vcomm::SetModemLine(DataFd(), line, on);
}

void SerialLink::Run() {
  LineUp();
  RunConnected();
}

void SerialLink::HangUp(bool) { ModemLine(TIOCM_DTR, false); }

int SerialLink::SetLinePar(const std::string& name, const std::string& value) {
  int e = 0;
  if (name == "COM.SPEED") {
    int bps = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), bps);
    // The whole value must be a number: "9600x" stops the parse before the end and an empty value
    // yields an error code, so both are refused before the line is touched.
    if (ec != std::errc() || end != value.data() + value.size() || !KnownSpeed(bps))
      return RecordError(kVErrValue, "speed '" + value.substr(0, 32) + "' is not supported");
    e = SetSpeed(DataFd(), bps);
  } else if (name == "COM.FRAME") {
    if (!KnownFrame(value)) return RecordError(kVErrValue, "frame '" + value.substr(0, 32) + "' is not supported");
    e = SetFrame(DataFd(), value);
  } else if (name == "COM.DTR" || name == "COM.RTS") {
    bool on;
    if (!OnOff(value, &on)) return RecordError(kVErrValue, name + " takes ON or OFF");
    e = ModemLine(name == "COM.DTR" ? TIOCM_DTR : TIOCM_RTS, on);
  } else {
    return Link::SetLinePar(name, value);
  }
  // EINVAL means that the device rejects a value which passed the checks above, so it is reported
  // as a bad value; other errors count as system errors.
  if (e == EINVAL) return RecordError(kVErrValue, "the line does not take " + name + "=" + value.substr(0, 32));
  if (e != 0) return RecordError(kVErrSystem, "cannot set " + name + ": " + std::strerror(e));
  return 1;
}

bool SerialLink::GetLinePar(const std::string& name, std::string* value) {
  int fd = DataFd();
  if (name == "COM.SPEED") {
    int bps;
    if (!GetSpeed(fd, &bps)) return false;
    *value = std::to_string(bps);
    return true;
  }
  if (name == "COM.FRAME") return GetFrame(fd, value);
  if (name == "COM.DTR" || name == "COM.RTS") {
    bool is_dtr = name == "COM.DTR";
    bool on = is_dtr ? dtr_.load() : rts_.load();
    int bits = 0;
    // The driver's actual state is preferred; the remembered one serves when there are no modem
    // lines or the query fails.
    if (has_modem_lines_ && ::ioctl(fd, TIOCMGET, &bits) == 0) on = (bits & (is_dtr ? TIOCM_DTR : TIOCM_RTS)) != 0;
    *value = on ? "ON" : "OFF";
    return true;
  }
  return false;
}

}  // namespace vcomm
