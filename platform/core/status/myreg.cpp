// The MyReg calls of the core library over the status store, and the variables bound to status
// values (MyRegCrKey type 0, MyRegSynch), exchanged with the store by the core's tick.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "common/base/runtime.h"
#include "common/base/textcode.h"
#include "platform/core/status/status_tree.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

using vcore::StatusValue;

// A variable bound to a node. The variable belongs to the program; the tick reads and writes it
// with single atomic accesses (integers) or one bounded copy (texts).
struct Binding {
  vcore::status::Shared* store;
  MyRegNode node;
  int type;       // 1 text, 2 time mark, 3 integer
  void* var;
  size_t size;    // bytes of a text buffer
  StatusValue last;  // the value last exchanged
  uint64_t version;  // the node's version after that exchange
  const void* thread;  // the binding thread (its ThreadBindings object)
};

std::mutex& BindLock() {
  static std::mutex lock;
  return lock;
}
std::list<Binding>& Bindings() {
  static auto* list = new std::list<Binding>;
  return *list;
}

// Drops the bindings of a thread when it ends: its variables may live on its stack.
struct ThreadBindings {
  ~ThreadBindings() {
    std::lock_guard<std::mutex> guard(BindLock());
    Bindings().remove_if([this](const Binding& b) { return b.thread == this; });
  }
};
thread_local ThreadBindings t_bindings;

StatusValue ReadVariable(int type, void* var, size_t size) {
  StatusValue v;
  v.type = type;
  if (type == 1) {
    const char* text = static_cast<const char*>(var);
    v.text.assign(text, strnlen(text, size > 0 ? size - 1 : 0));
  } else {
    v.number = __atomic_load_n(static_cast<int32_t*>(var), __ATOMIC_RELAXED);
  }
  return v;
}

void WriteVariable(const StatusValue& v, void* var, size_t size) {
  if (v.type == 1) {
    if (size == 0) return;
    std::string_view text = vcommon::CutUtf8(v.text, size - 1);
    char* out = static_cast<char*>(var);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
  } else {
    __atomic_store_n(static_cast<int32_t*>(var), v.number, __ATOMIC_RELAXED);
  }
}

bool SameValue(const StatusValue& a, const StatusValue& b) {
  return a.type == b.type && a.number == b.number && a.text == b.text;
}

void Bind(MyRegNode node, int type, void* var, size_t size, const StatusValue& value,
          uint64_t version) {
  vcore::status::Shared* store = vcore::status::Attach();
  std::lock_guard<std::mutex> guard(BindLock());
  for (Binding& b : Bindings()) {
    if (b.store == store && b.node == node && b.var == var) {
      b = Binding{store, node, type, var, size, value, version, &t_bindings};
      return;
    }
  }
  Bindings().push_back({store, node, type, var, size, value, version, &t_bindings});
}

}  // namespace

MyRegNode MyRegCrKey(MyRegNode parent, const char* name, int type, ...) {
  va_list ap;
  va_start(ap, type);
  StatusValue v;
  int32_t* bound = nullptr;
  bool ok = true;
  switch (type) {
    case 1:
      v.type = 1;
      v.text = vcommon::VFormat(va_arg(ap, const char*), ap);
      break;
    case 2: {
      const uint32_t* mark = va_arg(ap, const uint32_t*);
      ok = mark != nullptr;
      v.type = 2;
      if (ok) v.number = static_cast<int32_t>(*mark);
      break;
    }
    case 3: {
      const int32_t* number = va_arg(ap, const int32_t*);
      ok = number != nullptr;
      v.type = 3;
      if (ok) v.number = *number;
      break;
    }
    case 0:
      bound = va_arg(ap, int32_t*);
      ok = bound != nullptr;
      v.type = 3;
      if (ok) v.number = __atomic_load_n(bound, __ATOMIC_RELAXED);
      break;
    default:
      ok = false;
  }
  va_end(ap);
  if (!ok) return vcore::status::kBadArgument;
  uint64_t version = 0;
  MyRegNode node = vcore::StatusPut(parent, name, v, &version);
  if (node >= 0 && bound != nullptr) Bind(node, 3, bound, sizeof(int32_t), v, version);
  return node;
}

int MyRegGetVal(MyRegNode node, const char* name, void* buffer, int size, int) {
  StatusValue v;
  if (buffer == nullptr || vcore::StatusRead(node, name, &v) != 1) return 0;
  if (v.type == 1) {
    int need = static_cast<int>(v.text.size()) + 1;
    if (size <= 0) return -need;
    WriteVariable(v, buffer, static_cast<size_t>(size));
    return size >= need ? need : -need;
  }
  if (size < 4) return -4;
  std::memcpy(buffer, &v.number, 4);
  return 4;
}

int MyRegCntrl(MyRegNode node, uint32_t code) { return vcore::StatusControl(node, code); }

int MyRegDelKey(MyRegNode node, int) {
  int rc = vcore::StatusDelete(node);
  if (rc == 1) {
    vcore::status::Shared* store = vcore::status::Attach();
    std::lock_guard<std::mutex> guard(BindLock());
    Bindings().remove_if([&](const Binding& b) { return b.store == store && b.node == node; });
  }
  return rc;
}

MyRegNode MyRegSynch(MyRegNode node, const char* name, int type, void* variable, int size) {
  if (variable == nullptr || (type != 1 && type != 2 && type != 3)) {
    return vcore::status::kBadArgument;
  }
  if (type == 1 && size <= 0) return vcore::status::kBadArgument;
  size_t bytes = type == 1 ? static_cast<size_t>(size) : sizeof(int32_t);
  StatusValue stored;
  uint64_t version = 0;
  MyRegNode value_node;
  if (vcore::StatusRead(node, name, &stored) == 1 && stored.type == type) {
    // The stored value wins: an operator's setting survives the program's defaults.
    WriteVariable(stored, variable, bytes);
    value_node = vcore::StatusNode(node, name, false);
    if (value_node >= 0) vcore::StatusRead(value_node, nullptr, &stored, &version);
  } else {
    stored = ReadVariable(type, variable, bytes);
    value_node = vcore::StatusPut(node, name, stored, &version);
  }
  if (value_node >= 0) Bind(value_node, type, variable, bytes, stored, version);
  return value_node;
}

void vcore::SyncBoundValues() {
  vcore::status::Shared* store = vcore::status::Attach();
  std::lock_guard<std::mutex> guard(BindLock());
  for (auto it = Bindings().begin(); it != Bindings().end();) {
    Binding& b = *it;
    if (b.store != store) {
      ++it;
      continue;
    }
    StatusValue stored;
    uint64_t version = 0;
    int rc = vcore::StatusRead(b.node, nullptr, &stored, &version);
    if (rc < 0 || vcore::StatusNode(b.node, nullptr, false) < 0) {
      it = Bindings().erase(it);  // the node was deleted
      continue;
    }
    if (version != b.version) {
      // Changed from outside: the variable follows (a value of another type is not taken).
      if (rc == 1 && stored.type == b.type) {
        WriteVariable(stored, b.var, b.size);
        b.last = stored;
      }
      b.version = version;
    } else {
      StatusValue now = ReadVariable(b.type, b.var, b.size);
      if (!SameValue(now, b.last) && vcore::StatusPutIf(b.node, b.version, now, &version) == 1) {
        b.last = now;
        b.version = version;
      }
    }
    ++it;
  }
}
