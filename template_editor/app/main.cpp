// Tavrin, the report template editor.
#include "template_editor/window/run_window.h"

int main(int argc, char** argv) { return tavrin::RunTavrinWindow(argc, argv); }
