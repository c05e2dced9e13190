// VolmoraOPC: the system's parameters as items of a data-access server (opc_program.h).
#include "servers/VolmoraOPC/opc_program.h"

int main(int argc, char** argv) { return vopcserver::ProgramMain(argc, argv); }
