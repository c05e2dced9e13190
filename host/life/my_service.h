// The host's service: the service framework with the host's start parameters and the user
// control code that saves its current status.
#pragma once

#include <cstdint>

#include "host/life/ntservice.h"

namespace vhost {

// The service's description (the unit's Description=).
inline constexpr const char* kServiceDescription = "Серверная компонента системы Вольмора";

class CMyService : public CNTService {
 public:
  CMyService();
  ~CMyService() override;

  void Run() override;
  int OnInit() override;
  int OnUserControl(uint32_t opcode) override;
  void SaveStatus();

  uint32_t m_iStartParam = 0;
  uint32_t m_iIncParam = 1;
  uint32_t m_iState = 0;
};

// Where the service keeps its values in the key store.
inline constexpr const char* kServiceParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\VolmoraHost\\Parameters";
inline constexpr const char* kServiceStatusKey =
    "SYSTEM\\CurrentControlSet\\Services\\VolmoraHost\\Status";

}  // namespace vhost
