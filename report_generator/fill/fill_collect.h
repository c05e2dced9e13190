// The first stage of a report fill: every comment of every sheet is read through the facade,
// parsed with the parameter-string splitter (keys upper-cased, so "oid=" is a parameter link
// here) and stored in the fill's tables; then every parameter link is bound to the parameter
// that its device serial number (or device number) and MEMIND name on the chosen server, so one
// template serves servers whose ObjIds differ.
#pragma once

#include <string>

#include "appbase/db/volmora_db.h"
#include "report_generator/fill/fill_run.h"
#include "report_generator/fill/fill_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// Walks the sheets' comments and stores the links; *current_sheet is the sheet selected last.
// Throws vapp::DbError when the configuration database fails, and the facade's errors.
void CollectLinks(vsheet::Spreadsheet& book, FillTables& tables, FillLog& log, int* current_sheet);

// Stores one comment of sheet `sheet` in its table: 1 stored, 0 not (no link, no item, a full
// table, a write-back link without its parameter or with a key other than NROW). `cnf` is open
// on the configuration database of the run's server. Throws vapp::DbError.
int VerifLinks(FillTables& tables, FillLog& log, vapp::volmora& cnf, int sheet, const std::string& rc,
               const std::string& comment, const std::string& a1);

// Binds every parameter link to the parameter of the chosen server; a link without one gets
// its error text. 1. Throws vapp::DbError.
int ResolveLinks(FillTables& tables, FillLog& log);

// Opens a database object on `dsn` of the run's server. Throws vapp::DbError.
void OpenOnServer(vapp::volmora& db, const FillSettings& settings, const char* dsn);

}  // namespace kalvor
