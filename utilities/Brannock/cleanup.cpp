// Brannock's cleanup (see cleanup.h).
#include "utilities/Brannock/cleanup.h"

#include <algorithm>
#include <cstdarg>
#include <exception>
#include <new>
#include <string>

#include "appbase/configuration/config_objects.h"
#include "platform/os/run_lock.h"

namespace brannock {

// Flushes after each piece, so that a progress text without a line end is visible while the
// database step after it runs.
void Cleanup::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
  std::fflush(out_);
}

// Appends to ids without emptying it; Work clears the list before the call.
void Cleanup::ReadIds(const char* sql, std::vector<int>* ids) {
  db_.Execute(sql);
  while (db_.Fetch() == 0) ids->push_back(db_.GetInt(1));
}

// Compares the table's ids with existing_, which the caller must have filled with ids of the same
// kind; if it is empty, every id found counts as unused. Leaves db_ open on "Volmora". The ids are
// all read before the question and the deletes, because those deletes run through the same db_.
void Cleanup::CleanTable(const char* table, const char* column) {
  db_.Open("Volmora");
  Print("%s: Поиск..  ", table);
  std::vector<int> found, unused;
  // The table and column names are the fixed ones of Work.
  db_.Execute((std::string("SELECT DISTINCT ") + column + " FROM " + table).c_str());
  while (db_.Fetch() == 0) found.push_back(db_.GetInt(1));
  std::sort(found.begin(), found.end());  // the same order on every database
  std::vector<int> sorted = existing_;
  std::sort(sorted.begin(), sorted.end());
  for (int id : found) {
    // With 11 in existing_ and 11, 12, 99 in the table, 12 and 99 are collected.
    if (!std::binary_search(sorted.begin(), sorted.end(), id)) unused.push_back(id);
  }
  if (unused.empty()) {
    Print("удалять ничего не нужно\n");
    return;
  }
  Print("Обнаружено %zu неиспользуемых идентификаторов\n", unused.size());
  // N spares this table only: Work carries on with the next one.
  if (!answers_.AskYesNo("Выполнить удаление")) return;
  const std::string remove = std::string("DELETE FROM ") + table + " WHERE " + column + "=?";
  for (int id : unused) {
    Print("Удаление %s.%s=%d..", table, column, id);
    db_.Execute(remove.c_str(), id);
    Print("OK\n");
  }
}

int Cleanup::Work() {
  db_.Open("VolmoraCNF");
  Print("Чтение списка существующих параметров..");
  for (const vapp::config::Object& o : vapp::config::Objects(db_)) {
    // Objects whose type is 0 or less are left out, so data stored under their ids is treated as
    // orphaned.
    if (o.type > 0) existing_.push_back(static_cast<int>(o.id));
  }
  Print("OK, %zu параметров\n", existing_.size());
  CleanTable("Trend2", "ObjId");
  CleanTable("Trend", "ObjId");
  CleanTable("Current", "ObjId");
  // CleanTable switched db_ to the data database, and TB_Devices is read from the configuration
  // one.
  db_.Open("VolmoraCNF");
  Print("Чтение списка существующих устройств..");
  // Without this, a DevId in DevLogs that equals some parameter's ObjId would pass as an existing
  // device.
  existing_.clear();
  ReadIds("SELECT DISTINCT DevId FROM TB_Devices", &existing_);
  Print("OK, %zu устройств\n", existing_.size());
  CleanTable("DevLogs", "DevId");
  db_.Close();
  if (answers_.AskYesNo("Выполнить команду Vacuum (только для СУБД SQLite")) {
    db_.Open("VolmoraCNF");
    Print("Vacuum VolmoraCNF..");
    db_.Execute("VACUUM");
    Print("OK\n");
    db_.Open("Volmora");
    Print("Vacuum Volmora..");
    db_.Execute("VACUUM");
    Print("OK\n");
  }
  db_.Close();
  // Refused tables or a refused VACUUM still count as a full run.
  return 1;
}

int Cleanup::Run() {
  Print("*********************************\n");
  Print("*   Утилита чистки БД Volmora   *\n");
  Print("*********************************\n");
  Print("Удаление данных несуществующих параметров и устройств\n");
  Print("ВНИМАНИЕ! Перед выполнением чистки сделайте резервную копию БД!\n");
  vos::RunLock host("VolmoraHostMutex");
  if (host.Lock() != 1) {
    Print("Полностью остановите систему, после чего снова запустите Brannock\n");
    Print("Нажмите любую клавишу..");
    answers_.WaitKey();
    Print("\n");
    return 0;
  }
  if (!answers_.AskYesNo("Начать выполнение")) return 0;
  // The messages below start with an arrow because they continue the progress line that the failed
  // step left open. bad_alloc is caught first, as the handler for std::exception would take it
  // too.
  try {
    return Work();
  } catch (const std::bad_alloc&) {
    Print(" <-- Ошибка выделения памяти\n");
  } catch (const std::exception& e) {
    if (e.what()[0] != '\0') {
      Print(" <-- %s\n", e.what());
    } else {
      Print(" <-- Неизвестная ошибка!\n");
    }
  }
  db_.Close();
  return 0;
}

}  // namespace brannock
