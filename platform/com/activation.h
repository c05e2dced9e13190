// Activation of automation objects by ProgID. A class can be created only after this process
// registered a factory for it; on this system no other program registers automation classes, so
// a ProgID nobody registered fails as on a machine where that program is not installed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/com/dispatch.h"

namespace vauto {

using ClassFactory = std::function<std::shared_ptr<IDispatch>()>;

// Registers (or with an empty factory removes) the factory of a ProgID; compared without case.
void RegisterClass(const std::string& prog_id, ClassFactory factory);

// Creates the object of a ProgID. Raises ComError CO_E_CLASSSTRING "Invalid class string" when
// no such class is registered.
std::shared_ptr<IDispatch> CreateObject(const std::string& prog_id);

// Registers a factory for the life of the object (tests).
class ScopedClass {
 public:
  ScopedClass(std::string prog_id, ClassFactory factory);
  ~ScopedClass();
  ScopedClass(const ScopedClass&) = delete;
  ScopedClass& operator=(const ScopedClass&) = delete;

 private:
  std::string prog_id_;
};

}  // namespace vauto
