// The three kinds of session a START can ask for.
#pragma once

#include <cstdint>
#include <memory>

#include "session_context.h"

namespace nimbrel::receiver {

// Cast link: records, decodes and counts the media, plays the input script.
// Sends KEYFRAME_REQUEST as soon as it is built.
std::unique_ptr<ModeHandler> MakeCastHandler(SessionIo& io, std::int64_t started_us);

// Content: offers, chunks, verdicts, files in the inbox.
std::unique_ptr<ModeHandler> MakeContentHandler(SessionIo& io);

// Screen view: streams the receiver's own screen, records the remote input.
std::unique_ptr<ModeHandler> MakeViewHandler(SessionIo& io);

}  // namespace nimbrel::receiver
