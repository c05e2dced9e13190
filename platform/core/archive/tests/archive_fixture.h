// The archive tests run on the two-engine database fixture; the core's own connections (handle
// 0, the configuration cache) are closed before each test's databases go.
#pragma once

#include <string>
#include <vector>

#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"

namespace dbtest {

class ArchiveTest : public DbTest {
 protected:
  void TearDown() override {
    vcore::CloseDefaultArchive();
    vcore::RefreshPassports(0);
    DbTest::TearDown();
  }

  // The rows of the handle's current result, each value as text (see DbTest::Query).
  std::vector<Row> Rows(int handle) {
    std::vector<Row> rows;
    int count = 0, cell = 4;
    int columns = ODBC_GetData(handle, 0, &cell, &count);
    short r;
    while ((r = ODBC_Fetch(handle)) == 0) {
      Row row;
      for (int c = 1; c <= columns; ++c) {
        int length = 0;
        ODBC_GetData(handle, c, &length, nullptr);
        std::string value(static_cast<size_t>(length) + 1, '\0');
        EXPECT_EQ(ODBC_GetData(handle, c, &length, value.data()), 0) << Error(handle);
        value.resize(static_cast<size_t>(length));
        row.push_back(value);
      }
      rows.push_back(row);
    }
    EXPECT_EQ(r, 100) << Error(handle);
    return rows;
  }

  // The archive rows of [from, to) as "time value attr" texts.
  std::vector<std::string> Trend(int handle, uint32_t oid, uint32_t from, uint32_t to, uint32_t after = 0) {
    std::vector<std::string> out;
    if (ODBC_TrendPrepare(handle, oid, from, to, after) != 1) {
      ADD_FAILURE() << Error(handle);
      return out;
    }
    for (const Row& r : Rows(handle)) out.push_back(r[0] + " " + r[1] + " " + r[2]);
    return out;
  }
};

}  // namespace dbtest
