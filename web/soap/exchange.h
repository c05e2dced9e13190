// The exchange service's one operation TransferEMCOSData: the envelope names a function
// (REQCFG: the points and measurements that can be exchanged; REQML: archived values of points
// and measurements; REQDS: archived values of the data series of the settings file), the first
// attachment is the data packet of the request, and the answer is an envelope with an error code
// and result text plus an attachment with the data packet of the answer.
//
// Only callers whose userid is in the list of the settings file (and, when the file names them,
// from one of the listed client addresses) are served. Values of the request reach the
// database only as bound parameters.
#pragma once

#include "web/soap/mime.h"

namespace vsoap {

// The settings file of the service: "<DataPath>/Settings/WebService.xml".
std::string SettingsFile();

// Runs a call: the request's parts in, the answer's two parts out; returns 2. Throws Failure (or
// a database or XML error text, `const char*`) when the call cannot be understood, is not
// allowed, or a database cannot be opened; failures while the answer is made are reported in
// the answer itself (ErrCode 1).
int SOAP_ExchWebService(soapblk* request, int count, soapblk* answer, const char* client_address);

}  // namespace vsoap
