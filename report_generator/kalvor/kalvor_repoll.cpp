// The re-poll step: the job document, the question, the poll and recalculation, the attempts.
#include "report_generator/kalvor/kalvor_repoll.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <utility>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "common/xml/xmljob.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/run_log.h"
#include "report_generator/kalvor/kalvor_args.h"

using namespace vcommon;
using namespace vapp;

namespace kalvor {

using vapp::GetKey;
using vapp::GetSPS_key;

namespace {

// Computed parameters expand into their sources; a cycle among them must end.
constexpr int kMaxExpansions = 10000;

int attempts = 0;

bool AskOnTerminal(const std::string& title, const std::string& question) {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) {
    LogMessage(1, "%s: nobody can answer here, the data are not re-polled", title.c_str());
    return false;
  }
  std::cerr << "\n" << title << "\n" << question << " [y/N] " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y' || answer.rfind("д", 0) == 0 ||
                             answer.rfind("Д", 0) == 0);
}

AskFn& Ask() {
  static AskFn ask = AskOnTerminal;
  return ask;
}

using Gaps = std::vector<std::pair<uint32_t, uint32_t>>;

// The union of two sets of stretches [start, end), each sorted and merged where they touch.
Gaps Union(const Gaps& a, const Gaps& b) {
  Gaps all(a);
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  Gaps out;
  for (const auto& g : all) {
    if (!out.empty() && g.first <= out.back().second) {
      out.back().second = std::max(out.back().second, g.second);
    } else {
      out.push_back(g);
    }
  }
  return out;
}

// A parameter to poll: what identifies it (the link it came from, or a computed parameter's
// source) and the union of the stretches its links lack.
struct Wanted {
  celldef link;
  Gaps gaps;
};
using RepollMap = std::map<uint32_t, Wanted>;

void Add(RepollMap& map, const celldef& link, const Gaps& gaps) {
  if (gaps.empty()) return;
  auto [it, fresh] = map.try_emplace(link.ObjId, Wanted{link, {}});
  it->second.gaps = Union(it->second.gaps, gaps);
}

struct Expansion {
  RepollMap* map;
  const Wanted* wanted;
};

// The sources of a computed parameter, each for the part of the gaps within its validity.
int AddSourceLinks(const char* record, void* context) {
  auto* x = static_cast<Expansion*>(context);
  uint32_t parent = 0, from = 0, to = 0;
  if (GetKey(record, "PARENTID", 'I', &parent) != 0) return 1;
  GetKey(record, "FROM", 'I', &from);
  GetKey(record, "TO", 'I', &to);
  Gaps within;
  const uint64_t valid_end = uint64_t{to} + 1;  // TO is the last moment of the validity
  for (const auto& [start, end] : x->wanted->gaps) {
    const uint64_t a = std::max<uint64_t>(start, from), b = std::min<uint64_t>(end, valid_end);
    if (a < b) within.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(std::min<uint64_t>(b, UINT32_MAX)));
  }
  if (within.empty()) return 1;
  celldef copy = x->wanted->link;
  copy.ObjId = parent;
  char serial[128] = "";
  uint32_t period = 0, calc = 0, devid = 0, memind = 0;
  GetSPS_key(parent, "SPS.SERIAL", 'S', serial, sizeof serial);
  GetSPS_key(parent, "SPS.PERIOD", 'I', &period);
  GetSPS_key(parent, "SPS.CALC", 'I', &calc);
  GetSPS_key(parent, "SPS.DEVID", 'I', &devid);
  GetSPS_key(parent, "SPS.MEMIND", 'I', &memind);
  copy.SN = serial;
  copy.Period = static_cast<int>(period);
  copy.Calc = static_cast<int>(calc);
  copy.DevId = static_cast<int>(devid);
  copy.MemInd = static_cast<int>(memind);
  Add(*x->map, copy, within);
  return 1;
}

// Progress of the poll: state texts on the status line, the rest into the log.
int RepollProgress(const char* text) {
  if (text == nullptr || *text == '\0' || std::string(text) == "\n" || std::string(text) == "\n\r") return 0;
  if (std::strncmp(text, "STATE=", 6) == 0) {
    StatusText(text + 6);
  } else {
    LogMessage(0, "%s", text);
  }
  return 0;
}

std::string TempFile(const std::string& folder, const char* prefix) {
  std::string name = folder + "/" + prefix + "XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

}  // namespace

void SetRepollAsk(AskFn ask) { Ask() = ask ? std::move(ask) : AskFn(AskOnTerminal); }
int RepollAttempts() { return attempts; }
void ResetRepolls() { attempts = 0; }

int BuildRepollJob(zulxml& job, const FillTables& t) {
  job.SetCP("CP1251");
  xmlNodePtr select = job.NodeCreate(job.NodeCreate(job.Root(), kJobQuery, 0), kJobSelect, 0);
  // Every link adds what it lacks: two links of one parameter (a half-hour one and an hourly
  // aggregate, say) ask for both their gaps, each in its own period's slots.
  RepollMap map;
  for (const celldef& link : t.cells) Add(map, link, link.Gaps);
  // The stretches to poll by device and MemInd, in the order the devices come.
  struct Target {
    celldef link;
    std::map<int, Gaps> pars;
  };
  std::vector<Target> targets;
  int expansions = 0;
  while (!map.empty()) {
    Wanted wanted = map.begin()->second;
    map.erase(map.begin());
    const celldef& link = wanted.link;
    if (link.Calc >= 2 && link.Calc <= 4) {
      if (++expansions > kMaxExpansions) {
        LogMessage(1, "Re-poll: the sources of computed parameters do not end (ObjId=%u)", link.ObjId);
        break;
      }
      Expansion x{&map, &wanted};
      VolmoraEnum2(AddSourceLinks, 8, reinterpret_cast<void*>(static_cast<uintptr_t>(link.ObjId)), &x);
      continue;
    }
    if (link.Calc != 0 || link.Period == 0) continue;
    auto target = std::find_if(targets.begin(), targets.end(), [&](const Target& d) { return d.link.SN == link.SN; });
    if (target == targets.end()) target = targets.insert(targets.end(), Target{link, {}});
    Gaps& pars = target->pars[link.MemInd];
    pars = Union(pars, wanted.gaps);
  }
  int pars = 0;
  for (const Target& target : targets) {
    xmlNodePtr device = job.CreateChildByKey(select, kJobDevice, kJobSerial, target.link.SN.c_str());
    char name[512] = "";
    if (GetSPS_key(static_cast<uint32_t>(target.link.DevId), "ADSU.NAME", 'S', name, sizeof name) == 0 &&
        *name != '\0') {
      job.SetPropA(device, "name", name);
    }
    for (const auto& [memind, gaps] : target.pars) {
      const std::string text = std::to_string(static_cast<unsigned>(memind));
      // One par element for each stretch: the poll reads the parameter's intervals that begin in
      // one of them, and none between them, so a value already stored is never asked for again.
      for (const auto& [from, to] : gaps) {
        xmlNodePtr par = job.NodeCreate(device, kJobPar, kXmlAppend);
        job.SetPropA(par, kJobMemInd, text.c_str());
        job.SetTimeProp(par, "from", from);
        job.SetTimeProp(par, "to", to);
        ++pars;
      }
    }
  }
  return pars;
}

bool RepollStep(FillTables& t) {
  RunArgs& args = Args();
  if (args.repoll_mode == 0) return false;
  LogMessage(0, "Формируем XML-задание на довычитывание данных");
  char folder_buffer[1024] = "";
  RgGet("PattPath", folder_buffer, sizeof folder_buffer);
  std::string folder = folder_buffer;
  std::string job_file = TempFile(folder, "JOB"), result_file = TempFile(folder, "JOBREZ");
  auto drop_files = [&] {
    if (!job_file.empty()) ::unlink(job_file.c_str());
    if (!result_file.empty()) ::unlink(result_file.c_str());
  };
  if (job_file.empty() || result_file.empty()) {
    LogMessage(2, "Re-poll: no temporary files in '%s'", folder.c_str());
    drop_files();
    args.repoll_mode = 0;
    return false;
  }
  int pars = 0;
  try {
    zulxml job;
    pars = BuildRepollJob(job, t);
    if (pars == 0) args.repoll_mode = 0;
    if (args.repoll_mode == 1) {
      std::string question = "Для генерации отчета необходимо доопросить устройства:\n";
      xmlNodePtr select = zulxml::FindChild(zulxml::FindChild(job.Root(), kJobQuery, 0), kJobSelect, 0);
      for (xmlNodePtr d = zulxml::Children(select); d != nullptr; d = zulxml::Next(d)) {
        if (d->type != XML_ELEMENT_NODE) continue;
        const char* serial = job.GetPropA(d, kJobSerial);
        const char* name = job.GetPropA(d, "name");
        question += std::string("Сер.номер ") + (serial ? serial : "") + " (" +
                    (name != nullptr ? job.FromUTF8(name) : "неизв.имя") + ")\n";
      }
      question += "Выполнять доопрос?";
      std::string title = "Kalvor: Автоопрос, попытка №" + std::to_string(attempts + 1);
      if (!Ask()(title, question)) args.repoll_mode = 0;
    }
    if (args.repoll_mode != 0 && job.Save2File(job_file.c_str()) != 1) {
      LogMessage(2, "Re-poll: the job could not be written: %s", job.ErrorText());
      args.repoll_mode = 0;
    }
  } catch (const std::runtime_error& e) {
    LogMessage(2, "Re-poll: %s", e.what());
    args.repoll_mode = 0;
  }
  if (args.repoll_mode == 0) {
    drop_files();
    return false;
  }
  LogMessage(0, "Довычитывание данных");
  std::string options = args.server.empty() ? std::string() : "SERVER=" + args.server;
  int code = VolmoraXML(5, job_file.c_str(), result_file.c_str(), RepollProgress, options.c_str());
  LogMessage(0, "Код завершения %d", code);
  VolmoraXML(6, job_file.c_str(), result_file.c_str(), RepollProgress, options.c_str());
  drop_files();
  if (++attempts >= kMaxRepolls) {
    args.repoll_mode = 0;
    if (args.noxls_guard != 0) {
      args.noxls_guard = 2;
      LogMessage(0, "Неудачное довычитывание, XLS-файл не генерируется");
    }
  }
  return true;
}

}  // namespace kalvor
