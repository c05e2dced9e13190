// The completeness checker's command line: every argument is searched for FROM=<date expression>
// (DAY30, 2024/3/1, ...); a value sets the depth to the days from that date to today.
#pragma once

#include <QStringList>
#include <cstdint>
#include <optional>

namespace quendal {

// The depth the arguments ask for (the last FROM= with a value), as of `now`; nothing without one.
std::optional<int> DepthFromArguments(const QStringList& args, uint32_t now);

}  // namespace quendal
