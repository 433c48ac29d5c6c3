#include <windows.h>

#include "app/cast_cli/cast_platform.h"
#include "platform/windows/win_sender_backend.h"

namespace nimbrel::cast_cli {

void PrepareCastProcess() {
    // The status lines are UTF-8 (receiver names, file names).
    ::SetConsoleOutputCP(CP_UTF8);
}

std::unique_ptr<ISenderBackend> CreateCastBackend() {
    return CreateWindowsSenderBackend();
}

}  // namespace nimbrel::cast_cli
