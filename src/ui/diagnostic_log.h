#pragma once

#include <filesystem>
#include <string>

namespace nimbrel {

struct App;

// The folder the log goes to: the XDG documents folder + "Quillora/Logs",
// else the data folder's "Logs".
std::filesystem::path DiagnosticLogFolder();
// The log's text (lines ended by CR LF) for the App's current state.
std::string DiagnosticLogText(const App& app);
// Writes the log, sets app.export_message, and asks the shell to reveal the file.
void ExportDiagnosticLog(App& app);

}  // namespace nimbrel
