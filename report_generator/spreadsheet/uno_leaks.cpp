// For the programs that drive the office and run under the leak checker (calc tests and
// benchmarks): the office's type library keeps its descriptions for the life of the process, so
// its allocations still held at exit are not leaks of ours. Nor is the desktop bus connection that
// Qt's X11 platform keeps for the process (the editor's tests on a display).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libuno_cppu.so\nleak:libuno_cppuhelpergcc3.so\nleak:libuno_sal.so\nleak:libgcc3_uno.so\n"
         "leak:libbinaryurplo.so\nleak:libunoidllo.so\nleak:libreglo.so\nleak:libstorelo.so\n"
         "leak:libdbus-1.so\n";
}
