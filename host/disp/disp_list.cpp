// The scheduler's job list: the records loaded from TB_Sheduler and their status nodes under the
// service's node ("jb%04d" for a job, the name for a folder row), made parents first so that
// every row's node lies under its folder's.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "common/base/thread_log.h"
#include "host/disp/disp.h"

using namespace vcommon;
using namespace vapp;

namespace vhost {

using vapp::volmora;

namespace {

constexpr char kJobSql[] = "SELECT * FROM TB_Sheduler WHERE DispId>0 ORDER BY Parent,ShName";

// Empties a record for the next load: waits for the thread of its last run (which has ended:
// records are deleted only while no job runs), frees its buffers and texts.
void ClearRecord(disp* d) {
  if (d->thread.joinable()) d->thread.join();
  MemFree(&d->doc);
  MemFree(&d->result);
  MemFree(&d->joblog);
  d->id = d->active = d->startmode = d->repeat = d->retry = d->retry_delay = 0;
  d->period = 1;
  d->limit = 0;
  d->start_day = d->start_second = d->stop_day = d->stop_second = 0;
  d->react1 = d->react0 = d->action = 0;
  std::string().swap(d->shname);
  std::string().swap(d->name);
  std::string().swap(d->option);
  std::string().swap(d->exclude);
  d->running = d->warned = d->forced = 0;
  d->lastcode = 0;
  d->next_start = d->last_start = 0;
  d->thread_id = 0;
  d->retries_left = d->node = d->parent = d->folder = 0;
}

// The whole text of a column (the database class keeps only 511 bytes of a text): a command is
// never cut.
std::string LongText(volmora& db, const char* column) {
  int n = db.Name2Num(column);
  int cell = 0;
  if (ODBC_GetData(db.Connection(), n, &cell, nullptr) < 0 || cell <= 0) return "";
  std::string text(static_cast<size_t>(cell) + 1, '\0');
  int size = cell + 1;
  if (ODBC_GetData(db.Connection(), n, &size, text.data()) < 0) return "";
  text.resize(strnlen(text.c_str(), static_cast<size_t>(cell)));
  return text;
}

// Minutes of a column as seconds, kept within a month (the shell allows up to an hour).
int32_t Minutes(int value) { return std::clamp(value, 0, 31 * 1440) * 60; }

void FillRecord(volmora& db, disp* d) {
  ClearRecord(d);
  d->id = db.GetInt("DispId");
  d->parent = db.GetInt("Parent");
  d->folder = db.GetInt("IsBranch");
  d->startmode = db.GetInt("StartMode");
  d->period = d->startmode == 1 ? 5 : d->startmode == 2 ? 2 : 1;
  d->name = db.GetString("Name");
  d->shname = db.GetString("ShName");
  d->active = db.GetInt("IsActive");
  d->retry = db.GetInt("TryRetry");
  d->retry_delay = Minutes(db.GetInt("TryAfter"));
  d->limit = kDefaultTimeLimit;
  d->react0 = db.GetInt("ReactId0");
  d->react1 = db.GetInt("ReactId1");
  d->action = db.GetInt("XmlAction");
  d->option = LongText(db, "XmlOption");
  SetJobWindow(d, static_cast<uint32_t>(db.GetInt("StartTime")),
               static_cast<uint32_t>(db.GetInt("StopTime")));
  d->repeat = Minutes(db.GetInt("TryEvery"));
}

// The name of a folder's node: a '%' would make a path of it.
std::string FolderNodeName(const disp& d) {
  if (d.name.empty()) {
    char name[16];
    std::snprintf(name, sizeof name, "jb%04d", d.id);
    return name;
  }
  std::string name = d.name;
  std::replace(name.begin(), name.end(), '%', '#');
  return name;
}

void MakeNode(disp* d, MyRegNode parent) {
  if (d->folder) {
    d->node = MyRegCrKey(parent, FolderNodeName(*d).c_str(), 1, "%s", "");
    MyRegCntrl(d->node, kDispFolder);
    return;
  }
  char name[16];
  std::snprintf(name, sizeof name, "jb%04d", d->id);
  d->node = MyRegCrKey(parent, name, 1, "[%s] %s", d->shname.c_str(), d->name.c_str());
  if (!d->active) {
    MyRegCntrl(d->node, kDispOff);
    return;
  }
  MyRegCntrl(d->node, kDispIdle);
  d->retries_left = d->retry;
  d->next_start = CalcStart(d);
  uint32_t next = d->next_start;
  MyRegCrKey(d->node, "NextStart", 2, &next);
  if (next == 0) Log(2, ("@2 Задание '" + d->shname + "' не имеет времени запуска").c_str());
}

// Makes the nodes parents first: a row whose folder was loaded goes under the folder's node,
// every other row (top level, a folder that was not loaded, a loop of folders) under the
// service's node.
void MakeNodes(MyRegNode service) {
  std::vector<bool> made(static_cast<size_t>(nDisp), false);
  auto index_of = [](int32_t id) {
    for (int j = 0; j < nDisp; ++j) {
      if (DispTbl[j].id == id) return j;
    }
    return -1;
  };
  for (bool progress = true; progress;) {
    progress = false;
    for (int i = 0; i < nDisp; ++i) {
      if (made[static_cast<size_t>(i)]) continue;
      disp* d = &DispTbl[i];
      int p = d->parent != 0 && d->parent != d->id ? index_of(d->parent) : -1;
      if (p >= 0 && !made[static_cast<size_t>(p)]) continue;  // its folder first
      MakeNode(d, p >= 0 ? DispTbl[p].node : service);
      made[static_cast<size_t>(i)] = progress = true;
    }
  }
  for (int i = 0; i < nDisp; ++i) {
    if (!made[static_cast<size_t>(i)]) MakeNode(&DispTbl[i], service);
  }
}

}  // namespace

disp DispTbl[kMaxJobs];
int nDisp = 0;

disp::disp() {
  MemInit(&doc);
  MemInit(&result);
  MemInit(&joblog);
}

disp::~disp() {
  if (thread.joinable()) thread.detach();  // at exit only; a stopped service joined it
  MemFree(&doc);
  MemFree(&result);
  MemFree(&joblog);
}

void DeleteJobList() {
  for (int i = 0; i < nDisp; ++i) {
    if (DispTbl[i].node > 0) MyRegDelKey(DispTbl[i].node, 0);
    ClearRecord(&DispTbl[i]);
  }
  nDisp = 0;
}

int LoadJobList(sriserv* row) {
  // A database that stays down is retried every pass; its failure is logged once, not every pass.
  static std::string last_failure;
  DeleteJobList();
  std::string failure;
  {
    volmora db;
    try {
      db.Open("VolmoraCNF");
      db.Execute(kJobSql);
      int skipped = 0;
      while (db.Fetch() == 0) {
        if (nDisp == kMaxJobs) {
          ++skipped;
          continue;
        }
        FillRecord(db, &DispTbl[nDisp]);
        ++nDisp;
      }
      if (skipped > 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "LoadJobList() - в TB_Sheduler больше %d заданий: %d не загружено", kMaxJobs,
                      skipped);
        Log(2, text);
      }
      for (int i = 0; i < nDisp; ++i) {
        db.GetFile("SELECT DocInput FROM TB_Sheduler WHERE DispId=?", &DispTbl[i].doc, DispTbl[i].id);
      }
      db.Close();
    } catch (const vapp::Error& e) {
      failure = std::string("LoadJobList() - ") + e.what();
    } catch (...) {
      failure = "LoadJobList() - ошибка";
    }
  }
  if (!failure.empty()) {
    DeleteJobList();
    if (failure != last_failure) Log(2, failure.c_str());
    DebugMsg("%s", failure.c_str());
    last_failure = failure;
    return 0;
  }
  last_failure.clear();
  MakeNodes(row->node);
  row->reload = 0;
  return 1;
}

}  // namespace vhost
