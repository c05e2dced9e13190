// The topic table of one VolmoraRTD object: one record per RTD formula a client connected, keyed
// by the client's topic id and bound to one parameter, the current values of all topics read in
// one batch query, and the query document that lists the devices and parameters behind them.
//
// Every read or change of the records happens under the table's re-entrant lock; the batch
// query itself runs outside it on request records that only the refreshing thread uses.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"

namespace vrtd {

inline constexpr size_t kMaxTopics = 1000;

struct Topic {
  int32_t topic_id = 0;  // the client's id; -1 for a hidden topic of a computed parameter's source
  uint32_t objid = 0;
  int32_t view = 0;      // 1: the value's time; else the value
  int32_t calc = 0;      // SPS.CALC
  int32_t memind = 0;    // SPS.MEMIND
  std::string serial;    // SPS.SERIAL, at most 23 characters
  uint32_t mark = 0;
  double value = 0;
  int32_t attribute = 0;
};

class TopicTable {
 public:
  // Picks the server (the first server record whose FLAG has bit 8: its NAME, and LINK not empty
  // for the link flag) and prepares the database object for it.
  TopicTable();
  ~TopicTable();
  TopicTable(const TopicTable&) = delete;
  TopicTable& operator=(const TopicTable&) = delete;

  // The record of `topic_id` (for -1: the first record of `objid`), appended when there is none
  // and `create` is set and the table has room; its passport keys are read anew, its value
  // cleared and the changed flag set. nullptr when there is no such record and none was made.
  // The pointer is valid while the caller holds Lock().
  Topic* AddTopic(int32_t topic_id, uint32_t objid, bool create);
  // Removes the first record of `topic_id`; sets the changed flag.
  void RemoveTopic(int32_t topic_id);
  // The value a client sees: a real, the value's time as an OLE date for view 1, else the value.
  double TopicValue(const Topic& topic) const;
  size_t TopicCount() const;
  // A copy of record i (nothing beyond the count).
  bool TopicAt(size_t i, Topic* out) const;

  // One refresh tick: the current values of all topics in one batch query (the connection opened
  // first when the link flag is set); a failure is traced, closes the connection and keeps the
  // old values. Then, when the topics changed, the query document is written to `document`.
  void Refresh(const std::string& document);
  // Writes the query document of the topics to `path` when the changed flag is set (computed
  // parameters add hidden topics for their sources valid today); clears the flag.
  void WriteQueryDocument(const std::string& path);
  bool Changed() const;

  std::recursive_mutex& Lock() { return lock_; }
  const std::string& ServerName() const { return server_; }
  bool Linked() const { return link_; }

 private:
  mutable std::recursive_mutex lock_;
  std::vector<Topic> topics_;
  std::vector<qdata> requests_;  // used by the refreshing thread only
  std::string server_;
  bool link_ = false;
  bool changed_ = false;
  vapp::volmora db_;
};

// The query document's place: "<DataPath>/VolmoraRTD.xml".
std::string QueryDocumentPath();

}  // namespace vrtd
