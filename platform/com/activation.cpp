// The table of classes this process can create by ProgID.
#include "platform/com/activation.h"

#include <map>
#include <mutex>

#include "platform/os/ascii_text.h"

namespace vauto {
namespace {

std::mutex& TableLock() {
  static std::mutex m;
  return m;
}

std::map<std::string, ClassFactory>& Table() {
  static std::map<std::string, ClassFactory> t;
  return t;
}

std::string Key(std::string_view s) { return vos::LowerAscii(s); }

}  // namespace

void RegisterClass(const std::string& prog_id, ClassFactory factory) {
  std::lock_guard<std::mutex> lock(TableLock());
  if (factory) Table()[Key(prog_id)] = std::move(factory);
  else Table().erase(Key(prog_id));
}

std::shared_ptr<IDispatch> CreateObject(const std::string& prog_id) {
  ClassFactory f;
  {
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(Key(prog_id));
    if (it != Table().end()) f = it->second;
  }
  if (!f) throw ComError(CO_E_CLASSSTRING, DescribeResult(CO_E_CLASSSTRING));
  auto object = f();
  if (!object) throw ComError(E_FAIL, DescribeResult(E_FAIL));
  return object;
}

ScopedClass::ScopedClass(std::string prog_id, ClassFactory factory) : prog_id_(std::move(prog_id)) {
  RegisterClass(prog_id_, std::move(factory));
}

ScopedClass::~ScopedClass() { RegisterClass(prog_id_, nullptr); }

}  // namespace vauto
