#include "ui/app.h"
#include "ui/pages.h"

namespace nimbrel {

// Drawn by its page module; empty until it lands.
void DrawDiagnostics(App&) {}

}  // namespace nimbrel
