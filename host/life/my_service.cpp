// The host's service class.
#include "host/life/my_service.h"

#include "host/life/host.h"
#include "platform/os/keystore.h"

namespace vhost {

// Fits the host into the service framework. The constructor points ppIsRunning at this object's
// running flag, and the destructor points it back to the global IsRunning before the flag goes
// away. OnInit loads the start parameters, Run stays in RunVolmoraHost and keeps its result as the
// exit code, and control code 128 saves m_iState to the key store.
CMyService::CMyService() : CNTService("VolmoraHost") {
  m_pDescription = kServiceDescription;
  ppIsRunning = &m_bIsRunning;  // the flag that a stop clears, from the first stop request on
}

CMyService::~CMyService() {
  ppIsRunning = &IsRunning;
  DebugMsg("CMyService::~CMyService()");
}

int CMyService::OnInit() {
  auto store = vos::InstallationKeyStore();
  // A value that is absent or not a DWORD leaves the default: 0 for Start, 1 for Inc.
  if (auto v = store.Get(kServiceParametersKey, "Start"); v && v->type == vos::RegValue::kDword) {
    m_iStartParam = v->dword;
  }
  if (auto v = store.Get(kServiceParametersKey, "Inc"); v && v->type == vos::RegValue::kDword) {
    m_iIncParam = v->dword;
  }
  m_iState = m_iStartParam;
  return 1;
}

void CMyService::Run() {
  m_Status.dwWin32ExitCode = RunVolmoraHost(0, nullptr, &m_bIsRunning, 1);
}

int CMyService::OnUserControl(uint32_t opcode) {
  if (opcode != 128) return 0;
  SaveStatus();
  return 1;
}

void CMyService::SaveStatus() {
  DebugMsg("Saving current status");
  DebugMsg("Creating key: %s", kServiceStatusKey);
  auto store = vos::InstallationKeyStore();
  if (!store.CreateKey(kServiceStatusKey)) {
    DebugMsg("Failed to create Status key (%s)", store.LastError().c_str());
    return;
  }
  DebugMsg("Saving 'Current' as %ld", static_cast<long>(m_iState));
  store.Set(kServiceStatusKey, "Current", vos::RegValue::Dword(m_iState));
}

}  // namespace vhost
