// The two exports of the listed parameters merged by time (at most the first 64 parameters): the
// CSV file and a new workbook of the spreadsheet facade.
//
// The CSV file, in CP1251 with lines ended by CR LF: one line "(n) name" per parameter, the header
// "Дата;1;2;...", then one line per distinct time "yyyy/mm/dd hh:mm:ss;v1;v2;..." with ','
// decimals and an empty field where a parameter has no value at that time.
// The workbook: column A 13 characters wide, B:Z 11 and right-aligned, both shrinking to fit; row
// 1 from column B on holds each parameter's "(device)\n[oid] name" turned upwards, then one row
// per distinct time: the time text in column A, the values as numbers.
#pragma once

#include <QString>
#include <vector>

#include "tools/Quarvis/listed_parameters.h"

namespace vsheet {
class Spreadsheet;
struct OfficeOptions;
}

namespace quarvis {

class ArchiveConnections;

// How many listed parameters an export takes.
inline constexpr size_t kExportLimit = 64;

// The default name of an export file: "Data_yyyy_mm_dd hh nn" with `extension`.
QString ExportFileName(const QString& extension);

// Writes the CSV file (replaced when present). A file that cannot be written throws
// std::runtime_error with the operator's text (naming the folder when that is missing, else the
// file and its error); a database failure throws the component's DbError.
void WriteCsv(const QString& file, const std::vector<objinf>& parameters, ArchiveConnections& archive);

// Fills a new workbook of `book` (the facade's calls raise its SpreadsheetError; the database's
// DbError). The number of value rows written.
int WriteWorkbook(vsheet::Spreadsheet& book, const std::vector<objinf>& parameters, ArchiveConnections& archive);

// Shows the saved workbook `file` to the operator in the office's own window (an office of the
// user's that outlives the viewer; this process reaps it when it ends), when there is a display
// and the office has windows. `shown` gets the office's process id (0 when not shown). The text
// the operator is told: "" when the workbook was shown, else where it was saved (and why it was
// not shown).
QString ShowWorkbook(const QString& file, const vsheet::OfficeOptions& options, int* shown = nullptr);

}  // namespace quarvis
