// The conversion of a meter's XML export into a data document of the XML job vocabulary
// (CP1251). The export's blocks:
//   CumulativeData [MeterId] / DataBlock [Status, hexadecimal, optional]
//       / Channel [TypeId, Dim] / Value [DateTime] = value     (load profiles)
//   BillingData [MeterId] / Values | SavedValues [DateTime]
//       / Value [TypeId, Dim] = value                           (billing values)
// Each meter becomes the device "OrrisXML"<MeterId>, each TypeId a measuring point (memind =
// TypeId) named from the type table; a channel's interval value is stored at the start of the
// half-hour that its time ends. DateTime reads "d.m.yyyy h:m:s" (missing time parts 0); a value
// may have a decimal comma. Bit 3 of a DataBlock's Status says summer time (none: the clock
// decides). Other elements inside the blocks are ignored; a document without either block is
// refused, as is one larger than kMaxExportBytes.
#pragma once

#include <cstdint>
#include <string>

namespace orrisdane {

inline constexpr uint64_t kMaxExportBytes = 64u << 20;

// Converts `input` into the document `output` (written also after a failure, with what was
// converted before it and the reason in its log): 1 converted, 0 refused (`error` says why).
int ConvertMetering(const std::string& input, const std::string& output, std::string* error);

}  // namespace orrisdane
