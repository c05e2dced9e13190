// The frame traces: the controlled station's one-line form of a frame ("<< [NS=4 NR=2] T036
// ASDU=0102 Cause=01 Obj=1201 ..."), the controlling station's lines ("<<< I(NS=%d,NR=%d)" and
// the bytes), the time prefix of trace lines and the per-day trace file
// "<DataPath>/Logs/<task>_YYYY_MM_DD.LOG". Send and receive numbers are shown as the sequence
// numbers they stand for (half the control-field value), as protocol analysers show them.
#pragma once

#include <cstdint>
#include <string>

namespace iec104 {

// "<direction> " followed by S(NR=%d), U(0x%02X) or the I-frame's fields and elements as far as
// the frame holds them. Time tags are shown in local time.
std::string FormatFrame(const char* direction, const uint8_t* apdu, int size);

// The controlling station's lines of a frame: received "<<< I(NS=%d,NR=%d)" and "<<<" with the
// bytes, "<<< S(NR=%d)", "<<< U(0x%02X)"; sent ">>> I(NS=%d,NR=%d,Len=%d)" and ">>>" with the
// bytes, ">>> U(0x%02X)", ">>> S(NR=%d)". Lines are separated by '\n'.
std::string FormatControlling(bool received, const uint8_t* apdu, int size);

// "[hh:mm:ss.mmm] " of the local time now.
std::string TimePrefix();

// Appends "[hh:mm:ss.mmm] <text>\n" to "<data_path>/Logs/<task>_YYYY_MM_DD.LOG" of today, opened
// for append and closed again. False when it cannot be written.
bool AppendDayLog(const std::string& data_path, const char* task, const std::string& text);

}  // namespace iec104
