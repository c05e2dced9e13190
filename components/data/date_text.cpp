// The operator programs' form of a moment (see date_text.h).
#include "components/data/date_text.h"

namespace vgui {

QString DateTimeText(const QDateTime& local) { return local.toString(QStringLiteral("dd.MM.yyyy hh:mm")); }

QString MarkDateTimeText(uint32_t mark) { return DateTimeText(QDateTime::fromSecsSinceEpoch(mark)); }

}  // namespace vgui
