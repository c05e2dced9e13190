// Object kinds and user rights as every windowed program builds and tests them: an object id is
// its kind (top four bits) plus its row id (low 28 bits); a rights mask is the one the core's
// logon returns and TB_User.Rights holds.
#pragma once

#include <cstdint>

#include "platform/core/volmora.h"

namespace vgui {

inline constexpr uint32_t okParameter = 0x00000000;   // TB_Objects.ObjId
inline constexpr uint32_t okDevice = 0x10000000;      // TB_Devices.DevId
inline constexpr uint32_t okConnection = 0x20000000;  // TB_Connections.ConnId
inline constexpr uint32_t okModem = 0x30000000;       // TB_Modems.ModId
inline constexpr uint32_t okReaction = 0x40000000;    // TB_Reactions.ReactId
inline constexpr uint32_t okReport = 0x50000000;      // TB_Reports.RepId (template, folder, paper)
inline constexpr uint32_t okJob = 0x60000000;         // TB_Sheduler.DispId
inline constexpr uint32_t okDimension = 0x70000000;   // TB_Dim.DimId
inline constexpr uint32_t okTariff = 0x80000000;      // TB_Tarif.TarifId
inline constexpr uint32_t ObjectKindMask = 0xF0000000;

// The rights bits, from the core (0x40 down to 0x01).
using ::rtConfig;
using ::rtDataEdit;
using ::rtDeviceWrite;
using ::rtPolling;
using ::rtReports;
using ::rtTemplates;
using ::rtUsers;

// The preprocessor function that takes a free formula text.
inline constexpr int FormulaFunction = 32;

// The kind bits of an object id, and its row id.
inline constexpr uint32_t KindOf(uint32_t oid) { return oid & ObjectKindMask; }
inline constexpr uint32_t RowOf(uint32_t oid) { return oid & ~ObjectKindMask; }

}  // namespace vgui
