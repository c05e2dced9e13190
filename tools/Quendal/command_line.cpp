// The command line's depth (see command_line.h).
#include "tools/Quendal/command_line.h"

#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"

namespace quendal {

std::optional<int> DepthFromArguments(const QStringList& args, uint32_t now) {
  std::optional<int> depth;
  for (const QString& a : args) {
    const QString from = vgui::GetKeyValue(a, QStringLiteral("FROM"));
    // Day numbers are subtracted, not seconds, so the time of day doesn't count: 1 March seen from
    // 5 March gives 4. A later date gives a negative depth.
    if (!from.isEmpty()) depth = Second2Ind(now, 1) - Second2Ind(vgui::ScanDateStr(from), 1);
  }
  return depth;
}

}  // namespace quendal
