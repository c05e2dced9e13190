// The one form in which the operator programs show a moment: the short date and time of the
// system's language ("16.12.2026 20:18"), whatever locale the machine has.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace vgui {

// A local date and time.
QString DateTimeText(const QDateTime& local);
// A time mark as local date and time.
QString MarkDateTimeText(uint32_t mark);

}  // namespace vgui
