// The frames of IEC 62056-21 (the optical and current-loop port of electricity meters) in mode C
// as the readout driver speaks them: the sign-on, the meter's identification, the
// acknowledgement with the baud-rate character, the data message with its block check
// character, and the programming-mode messages that set the meter's clock. Pure functions: the
// driver (driver_iec62056.cpp) moves the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vcore::iec62056 {

inline constexpr char kSoh = 0x01;
inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;

// Longest identification line and data message the driver accepts.
inline constexpr size_t kIdentMax = 64;
inline constexpr size_t kMessageMax = 64 * 1024;

// "/?" address "!" CR LF. The address may be empty; false when it holds other characters than
// letters, digits and blanks or is longer than 32 characters.
bool SignOn(std::string_view address, std::string* out);

struct Identification {
  std::string manufacturer;  // three characters
  char baud = '0';           // the baud-rate character Z
  std::string ident;         // the rest of the line, an enhanced "\W" included
};
// Reads an identification line "/XXXZ<ident>" ended by LF (CR before it optional; the line is
// given without them). false when it is not one.
bool ParseIdentification(std::string_view line, Identification* out);

// The line speed of a mode C baud-rate character ('0' 300 .. '6' 19200), 0 for another.
int BaudOf(char z);

// The acknowledgement ACK '0' Z Y CR LF: Y '0' data readout, '1' programming mode.
std::string Acknowledgement(char z, bool programming);

// The block check character: XOR of the bytes.
uint8_t Bcc(std::string_view bytes);

// A data message STX <block> ETX BCC, or a programming message SOH ... ETX BCC. Checks the
// frame in `message` (which must end with the BCC): true with the block between STX and ETX
// (for SOH messages: the command, e.g. "P0", in `command` and the data after STX, if any).
// false with the reason in `why`.
bool ParseMessage(std::string_view message, std::string* command, std::string* block, std::string* why);
// The length of the first complete message at the start of `bytes` (ETX and the BCC after it
// included), or 0 when none is complete yet.
size_t MessageLength(std::string_view bytes);

// Programming messages: SOH <command> STX <data> ETX BCC (data empty: SOH <command> ETX BCC).
std::string CommandMessage(std::string_view command, std::string_view data);

// One data set of a readout: "address(value*unit)" or "address(v1)(v2)"; `values` holds the
// texts between the brackets in order.
struct DataSet {
  std::string address;
  std::vector<std::string> values;
};
// Splits a data block into its data sets (lines ended by CR LF or LF; the closing "!" line and
// empty lines skipped). A line that is not a data set is left out and counted in `bad`.
std::vector<DataSet> ParseDataBlock(std::string_view block, int* bad);

// The number at the start of a value text ("00498.019*kWh" -> 498.019, "   0*Deg" -> 0): true
// when the text up to a '*' (or its end) is one decimal number.
bool ValueNumber(std::string_view text, double* out);

// "hh:mm:ss" (or "hhmmss") and "YY-MM-DD" (or "YYMMDD") -> the fields; false when not such texts.
bool ClockTime(std::string_view text, int* hour, int* minute, int* second);
bool ClockDate(std::string_view text, int* year, int* month, int* day);
// The time of a billing reset as meters write it: "YY-MM-DD hh:mm[:ss]", "YYYY-MM-DD hh:mm[:ss]",
// "DD.MM.YY[YY] hh:mm[:ss]", "YYMMDDhhmm[ss]", or one of these dates alone (midnight). false
// when the text is none of them or no valid calendar time.
struct Stamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool StampText(std::string_view text, Stamp* out);
// The forms StampText reads, for messages.
inline constexpr const char* kStampForms = "YY-MM-DD hh:mm[:ss], YYYY-MM-DD hh:mm, DD.MM.YY hh:mm, YYMMDDhhmm[ss]";

}  // namespace vcore::iec62056
