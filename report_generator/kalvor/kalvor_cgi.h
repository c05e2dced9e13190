// The web pages of the report generator, written as the answer of a CGI run: the frameset, the
// tree of report templates, the list of a folder, the form of a template's time markers and the
// result of a generation with links to its workbook and page under the web root's Temp folder.
// Every text from the database or the request is escaped where it lands in the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvor {

// The page for the request values (UTF-8 text; the entry writes it in CP1251). The result: 1, or
// the code of the report run when a report was generated.
int HtmlMaker(int oid, int rid, int html5, int body, std::string& page);

// The name of a generated report's files: "Rp" day, hour, minute, second (two digits each) and
// the millisecond (four digits) of the local time.
std::string ReportFileName(int64_t unix_ms);

// The text of one option of a marker's list: the mark's local time by the marker's TYPE.
std::string MarkerOptionText(int type, uint32_t mark);

}  // namespace kalvor
