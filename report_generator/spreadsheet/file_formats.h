// Which workbook format a file holds (by its first bytes) and which one its name asks for (by its
// extension), in the numbers of SaveAs (FileFormat).
#pragma once

#include <string>
#include <string_view>

namespace vsheet {

// kFormatXls (compound file), kFormatOds (a zip whose first entry names the OpenDocument
// spreadsheet type), kFormatXlsx (any other zip); 0 when the bytes are none of these.
int FileFormatOfBytes(std::string_view head);
int FileFormatOfFile(const std::string& path);
// kFormatXlsx for ".xlsx", kFormatOds for ".ods", kFormatXls for any other name (any case).
int FileFormatOfName(std::string_view path);

}  // namespace vsheet
