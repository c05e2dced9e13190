// Kalvor, the report generator: one report per run from a template of TB_Reports (or a file),
// started with KEY=VALUE arguments or as a CGI program of the web server.
#include "report_generator/kalvor/kalvor_main.h"

int main(int argc, char** argv) { return kalvor::KalvorMain(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// The office's type library keeps its descriptions for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libuno_cppu.so\nleak:libuno_cppuhelpergcc3.so\nleak:libuno_sal.so\nleak:libgcc3_uno.so\n"
         "leak:libbinaryurplo.so\nleak:libunoidllo.so\nleak:libreglo.so\nleak:libstorelo.so\n";
}
#endif
