// The editor's storage bound to the template rows of the configuration database and to the
// report generation.
#pragma once

#include "template_editor/window/editor_window.h"

namespace tavrin {

EditorStorage DatabaseStorage();

}  // namespace tavrin
