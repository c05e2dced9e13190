// Inside the core: a record of the configuration cache (CurCashGet), which lives as long as the
// process: a modem's (kind kCashModem, its row and use) or a parameter's (kind 0, its object id),
// and the modem cache's look-up that CurCashGet hands modem records to.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/core/volmora.h"

struct CashRecord {
  uint32_t kind = kCashModem;
  int id = 0;
  bool present = false;  // the row exists in the table read last
  ModemRecord row;       // a modem's
  int name = 0;          // StrCash index
  std::atomic<int> in_use{0};
  std::atomic<uint16_t> idle{0}, longest{0};
};

namespace vcore {

// The cache record of the modem `id`, or nullptr for an unknown modem or a folder row.
CashRecord* ModemCashGet(int id);

}  // namespace vcore
