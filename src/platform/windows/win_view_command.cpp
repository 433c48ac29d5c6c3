// quillora-cast view on Windows: the receiver's pictures need a picture
// decoder, which the Windows edition does not have yet.
#include "app/cast_cli/cli_run.h"

namespace nimbrel::cast_cli {

int RunView(const CliOptions&, CliRun& run) {
    run.printer().Print("view is not available in the Windows edition yet");
    return kExitFailed;
}

}  // namespace nimbrel::cast_cli
