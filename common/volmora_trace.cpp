// The database class: the trace of archive values into a data document.
#include "common/volmora_db.h"

int volmora::Trace2XML(const char*) { return FailF(0, "Trace2XML(): no XML documents in this build"); }
int volmora::Trace2XML(mem*) { return FailF(0, "Trace2XML(): no XML documents in this build"); }
void volmora::SaveTrace() {}
void volmora::TraceRow() {}
void volmora::TraceParameter(uint32_t) {}
