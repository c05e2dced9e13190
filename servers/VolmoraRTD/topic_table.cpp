// The topic table: records, the batch refresh and the query document.
#include "servers/VolmoraRTD/topic_table.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "common/base/thread_log.h"
#include "common/xml/zulxml.h"
#include "platform/core/volmora.h"

namespace vrtd {
namespace {

constexpr size_t kServerMax = 127;
// Room for 23 characters and the closing zero; AddTopic passes it on as the size of its serial
// buffer.
constexpr size_t kSerialSize = 24;

// A trace line of at most 511 bytes.
__attribute__((format(printf, 1, 2))) void Trace(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line goes through "%s", so a percent sign inside an error text is not read as a
  // format a second time.
  vcommon::DebugMsg("%s", line);
}

// Result slot that PickServer fills through its context pointer. While `found` is false the
// constructor leaves the table's server name and link flag at their defaults.
struct ServerPick {
  std::string name;
  bool link = false;
  bool found = false;
};

// Callback of VolmoraEnum: 1 passes over a record, 0 ends the search once a server is taken. FLAG
// is tested as a bit mask, so 12 (8 + 4) matches and 7 does not.
int PickServer(const char* record, void* context) {
  auto* pick = static_cast<ServerPick*>(context);
  char value[256] = "";
  if (StrGetKey(record, "FLAG", value, sizeof value) == 0 || (std::atoi(value) & 8) == 0) return 1;
  // The buffer still holds the text of FLAG; emptying it before each lookup keeps old text from
  // passing for a NAME or LINK that the record lacks.
  value[0] = '\0';
  StrGetKey(record, "NAME", value, sizeof value);
  pick->name = std::string(value).substr(0, kServerMax);
  value[0] = '\0';
  StrGetKey(record, "LINK", value, sizeof value);
  pick->link = value[0] != '\0';
  pick->found = true;
  return 0;
}

// Context of AddSource while WriteQueryDocument walks `table`. `today` is computed once, so the
// sources of one document are judged against the same moment.
struct SourcePass {
  TopicTable* table;
  uint32_t today;
};

// One source of a computed parameter: a hidden topic when it is valid today.
int AddSource(const char* record, void* context) {
  auto* pass = static_cast<SourcePass*>(context);
  char value[64] = "";
  if (StrGetKey(record, "PARENTID", value, sizeof value) == 0) return 1;
  const auto parent = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
  char from[64] = "", to[64] = "";
  // A record without bounds has no interval to be valid in.
  if (StrGetKey(record, "FROM", from, sizeof from) == 0 || StrGetKey(record, "TO", to, sizeof to) == 0) return 1;
  const auto start = static_cast<uint32_t>(std::strtoul(from, nullptr, 10));
  const auto end = static_cast<uint32_t>(std::strtoul(to, nullptr, 10));
  // Both ends count as valid: with FROM 100 and TO 200 a source is taken at 100 and at 200, but
  // not at 201.
  if (start <= pass->today && pass->today <= end) pass->table->AddTopic(-1, parent, true);
  // Unlike in PickServer a match does not end the enumeration, since a parameter may have several
  // sources.
  return 1;
}

}  // namespace

std::string QueryDocumentPath() {
  char data[1024] = "";
  RgGet("DataPath", data, sizeof data);
  return std::string(data) + "/VolmoraRTD.xml";
}

TopicTable::TopicTable() {
  // Sized once for the fullest table: AddTopic stops at kMaxTopics records, so Refresh can index
  // the requests by topic without growing them.
  requests_.resize(kMaxTopics);
  ServerPick pick;
  VolmoraEnum(PickServer, 0, &pick);
  if (pick.found) {
    server_ = pick.name;
    link_ = pick.link;
  }
  db_.SetServer(server_.c_str());
}

TopicTable::~TopicTable() {
  std::lock_guard guard(lock_);
  db_.Close();
}

// Finds or appends a record, then reloads it in either case. Appending may move the vector's
// storage, which invalidates pointers from earlier calls.
Topic* TopicTable::AddTopic(int32_t topic_id, uint32_t objid, bool create) {
  std::lock_guard guard(lock_);
  Topic* found = nullptr;
  for (auto& t : topics_) {
    if (topic_id == -1 ? t.objid == objid : t.topic_id == topic_id) {
      found = &t;
      break;
    }
  }
  if (found == nullptr) {
    if (!create || topics_.size() >= kMaxTopics) return nullptr;
    topics_.push_back(Topic{});
    found = &topics_.back();
    found->topic_id = topic_id;
    found->objid = objid;
  }
  uint32_t calc = 0, memind = 0;
  char serial[kSerialSize] = "";
  vapp::GetSPS_key(found->objid, "SPS.CALC", 'I', &calc);
  vapp::GetSPS_key(found->objid, "SPS.MEMIND", 'I', &memind);
  vapp::GetSPS_key(found->objid, "SPS.SERIAL", 'S', serial, sizeof serial);
  found->calc = static_cast<int32_t>(calc);
  found->memind = static_cast<int32_t>(memind);
  found->serial = serial;
  found->mark = 0;
  found->value = 0;
  found->attribute = 0;
  changed_ = true;
  return found;
}

void TopicTable::RemoveTopic(int32_t topic_id) {
  std::lock_guard guard(lock_);
  for (auto it = topics_.begin(); it != topics_.end(); ++it) {
    if (it->topic_id == topic_id) {
      // Erasing invalidates the iterator, so the loop has to end here.
      topics_.erase(it);
      changed_ = true;
      return;
    }
  }
}

// Takes no lock: the caller passes a copy from TopicAt or holds Lock() meanwhile.
double TopicTable::TopicValue(const Topic& topic) const {
  return topic.view == 1 ? Second2OleDate(topic.mark) : topic.value;
}

size_t TopicTable::TopicCount() const {
  std::lock_guard guard(lock_);
  return topics_.size();
}

// The table may shrink between TopicCount and this call, so a loop over the records must check the
// result; on false `out` is untouched.
bool TopicTable::TopicAt(size_t i, Topic* out) const {
  std::lock_guard guard(lock_);
  if (i >= topics_.size()) return false;
  *out = topics_[i];
  return true;
}

bool TopicTable::Changed() const {
  std::lock_guard guard(lock_);
  return changed_;
}

// Copies the requests under the lock, queries without it and copies the answers back under it.
// Topics may come and go during the query, so answers are matched by objid and not by position.
void TopicTable::Refresh(const std::string& document) {
  int n = 0;
  {
    std::lock_guard guard(lock_);
    n = static_cast<int>(topics_.size());
    for (int i = 0; i < n; ++i) {
      requests_[static_cast<size_t>(i)] = qdata{topics_[static_cast<size_t>(i)].objid, 0,
                                                 topics_[static_cast<size_t>(i)].attribute, 0.0};
    }
  }
  int r = 0;
  try {
    if (link_) db_.Open("Volmora");
    r = db_.OrderData(&n, static_cast<int>(kMaxTopics), requests_.data());
    Trace("OrderData(%d) return %d", n, r);
    if (r != 0) {
      std::lock_guard guard(lock_);
      for (auto& t : topics_) {
        for (int j = 0; j < n; ++j) {
          const qdata& q = requests_[static_cast<size_t>(j)];
          // Topics sharing an objid all get its answer; an answer whose topics were removed
          // meanwhile matches nothing and is dropped.
          if (q.ObjId != t.objid) continue;
          t.attribute = q.Attribute;
          t.mark = q.Mark;
          t.value = q.Value;
        }
      }
    }
  } catch (const vapp::Error& e) {
    Trace("VolmoraRTD.Refresh(): %s", e.what());
    r = 0;
  } catch (...) {
    Trace("VolmoraRTD.Refresh(): exception!");
    r = 0;
  }
  if (r == 0) db_.Close();
  // Stands apart from the query's try block, so a failed query does not hold back the document.
  try {
    if (Changed()) WriteQueryDocument(document);
  } catch (const std::exception& e) {
    Trace("VolmoraRTD: %s", e.what());
  }
}

void TopicTable::WriteQueryDocument(const std::string& path) {
  vcommon::zulxml doc;
  doc.SetCP("CP1251");
  xmlNodePtr query = doc.NodeCreate(doc.Root(), "query", 0);
  doc.SetPropA(query, "from", "DAY0");
  doc.SetPropA(query, "to", "CURRENT");
  xmlNodePtr select = doc.NodeCreate(query, "select", 0);
  {
    std::lock_guard guard(lock_);
    SourcePass pass{this, ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, 0)};
    // The count is read anew on every step: hidden topics appended here are visited too.
    for (size_t i = 0; i < topics_.size(); ++i) {
      // A copy, because AddSource may append to the vector and move the element a reference would
      // point to.
      const Topic t = topics_[i];
      if (t.calc == 0) {
        xmlNodePtr device = doc.CreateChildByKey(select, "device", "serialnumb", t.serial.c_str());
        // The cast undoes the signed storage: 3000000000 is kept as -1294967296 and written as
        // 3000000000 again.
        doc.CreateChildByKey(device, "par", "memind", std::to_string(static_cast<uint32_t>(t.memind)).c_str());
      } else if (t.calc != 5) {
        // AddSource takes the lock again through AddTopic, hence the re-entrant mutex. Looking
        // hidden topics up by objid also ends cycles: two parameters computed from each other are
        // added once each.
        VolmoraEnum2(AddSource, 8, reinterpret_cast<void*>(static_cast<uintptr_t>(t.objid)), &pass);
      }
    }
    // Cleared after the walk, because AddTopic sets the flag for the hidden topics too.
    changed_ = false;
  }
  if (doc.Save2File(path.c_str(), "UTF-8") != 1) Trace("VolmoraRTD: %s", doc.ErrorText());
}

}  // namespace vrtd
