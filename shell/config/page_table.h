// The configurator's page table: one row per page of the page control (table, name column, key
// column), the object kind of each page's records, the name prefix of a new record and the
// columns of other tables that hold a page's keys (checked before a record is deleted).
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace stavlin::config {

enum Page { kObjects = 0, kDevices, kConnections, kTariffs, kUnits, kModems, kJobs, kReactions, kPageCount };

struct PageRow {
  int page = 0;
  const char* table = "";
  const char* name_column = "";
  const char* id_column = "";
  int list_index = 0;  // the record to select when the list is filled
};

// The static row of a page (0..7); page 0 holds the object tree and has no record list.
const PageRow& ShTbl(int page);
// The caption of the page's tab.
QString PageCaption(int page);
// The object kind of the page's records (okDevice ... okReaction).
uint32_t PageObjectKind(int page);
// The name of a new record: the page's prefix followed by its key.
QString NewRecordName(int page, int id);

// A column of another table that holds the key of a page's records.
struct Reference {
  const char* table;      // the referencing table
  const char* column;     // its column compared with the key
  const char* id_column;  // its own key column
  const char* name_column;  // the column its rows are named by in the message
};
// Every reference to a page's records (none for jobs).
const std::vector<Reference>& ReferencesTo(int page);

}  // namespace stavlin::config
