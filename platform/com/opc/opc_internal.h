// Inside the toolkit: the service's tags and cache, its clients and their groups, and the
// thread that tells groups of changed values.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/com/opc/opc_toolkit.h"

namespace vopc {

class ClientObject;
class GroupObject;

struct Tag {
  std::string item_id;
  void* driver_handle = nullptr;
  unsigned rights = 0;
  vauto::VarType type = vauto::VT_EMPTY;  // the item's own type
  loTagValue cache;
  uint64_t seq = 1;                        // moves with every change of the cached value
  int subscriptions = 0;
  bool properties = false;                 // a property list is assigned
};

}  // namespace vopc

struct vopc::loServiceImpl {
  loDriver driver;
  loCaller caller;
  unsigned tag_limit = 0;

  std::mutex mu;                           // tags, cache, clients, groups
  std::vector<Tag> tags;                   // tag id i + 1 at index i
  std::map<std::string, loTagId> by_id;
  std::set<ClientObject*> clients;
  std::set<GroupObject*> groups;

  // The notifier: tells advised groups their changes.
  std::condition_variable wake;
  bool stop = false;
  bool pending = false;                    // something changed since the notifier last looked
  std::thread notifier;

  const Tag* Find(loTagId ti) const { return ti >= 1 && ti <= tags.size() ? &tags[ti - 1] : nullptr; }
  Tag* Find(loTagId ti) { return ti >= 1 && ti <= tags.size() ? &tags[ti - 1] : nullptr; }
  // Subscriptions of tags begin (+1) or end (-1); the driver hears of firsts and lasts (called
  // without the lock).
  void Subscribe(const std::vector<loTagId>& tis, int change);
  // The cache values of tags, converted to the requested types by the driver (under no lock).
  void Values(const std::vector<loTagId>& tis, const std::vector<vauto::VarType>& types, std::vector<loTagValue>* out);
  // Wakes the notifier (called without the lock).
  void Notify();
};

namespace vopc {

// The shape of a tag list for the driver.
std::vector<loTagPair> PairsOf(loService s, const std::vector<loTagId>& tis);

}  // namespace vopc
