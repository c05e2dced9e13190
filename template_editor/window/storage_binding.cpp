// The storage callbacks of the main window over the template store and the generator.
#include "template_editor/window/storage_binding.h"

namespace tavrin {

EditorStorage DatabaseStorage() { return {}; }

}  // namespace tavrin
