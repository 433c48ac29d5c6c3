// What quillora-cast takes from the platform it runs on; one implementation
// per platform, linked into the program only.
#pragma once

#include <memory>

#include "sender/sender_backend.h"

namespace nimbrel::cast_cli {

// Process-wide settings, made once before any thread starts.
void PrepareCastProcess();
// The platform's backend, keeping pins in the default store.
std::unique_ptr<ISenderBackend> CreateCastBackend();

}  // namespace nimbrel::cast_cli
