#pragma once

namespace nimbrel {

struct App;

// Each page draws itself from the App and the controller's snapshots and
// registers its click targets.
void DrawHome(App& app);
void DrawHistory(App& app);
void DrawSettings(App& app);
void DrawDiagnostics(App& app);
void DrawAbout(App& app);

}  // namespace nimbrel
