// The export dialog's choices turned into the option string of the data export and its output
// file, or into the text of the inconsistency that keeps the dialog from accepting them.
//
//   ACTION=10 FINFO=<0|1> FALLPAR=<mask> LIMIT=<values> FROM=DAY<n> TO=CURRENT|DAY<n>
//
// FALLPAR is 0 for the job's own list, else 1 plus 2 (the listed devices), 4 (periodic),
// 8 (non-periodic), 16 (source), 32 (computed); plus 64 for the simplified format in both cases.
// DAY<n> counts the days back from today by the core's day index (local days).
#pragma once

#include <QDate>
#include <QString>

namespace volmoraxml {

struct ExportChoice {
  bool by_mask = false;         // "по маске" (else "согласно XML-задания")
  bool listed_devices = false;  // "указанные устройства"
  bool periodic = true;         // "периодичные"
  bool non_periodic = true;     // "НЕпериодичные"
  bool source = true;           // "исходные"
  bool computed = false;        // "вычисляемые"
  QDate from, to;               // "c", "по"
  bool up_to_now = true;        // "текущ.момент": TO=CURRENT
  QString folder;               // "папка для результата"
  int limit_thousands = 200;    // "Лимит, тыс.элементов:" (1 ... 10000)
  bool descriptions = false;    // "добавлять описание"
  bool simplified = false;      // "упрощенный формат данных"
};

struct ExportSetting {
  QString error;    // the inconsistency; empty when the choice is accepted
  QString options;  // the option string (when accepted)
  QString output;   // the export's output file (when accepted)
};

// The choice's defaults as the dialog opens: the folder given, two days ago up to now.
ExportChoice DefaultExportChoice(const QString& folder, const QDate& today);

// The setting for `choice` on `today`. The choice is checked only with selection by mask.
ExportSetting BuildExportSetting(const ExportChoice& choice, const QDate& today);

// The core's index of the local day that holds the date's midnight.
int DayIndex(const QDate& date);

}  // namespace volmoraxml
