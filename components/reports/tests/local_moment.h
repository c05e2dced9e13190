// A local calendar reading as the core's SYSTEMTIME, for the tests of dates and report rows.
#pragma once

#include <cstdint>

#include "common/time/timemod.h"

namespace vgui::reports::testkit {

inline vcommon::SYSTEMTIME Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  vcommon::SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  return t;
}

}  // namespace vgui::reports::testkit
