// The three kinds of session a START can ask for.
#pragma once

#include <cstdint>
#include <memory>

#include "session_context.h"

namespace nimbrel::receiver {

// Cast link: records, decodes, shows and counts the media, plays the input
// script. Sends KEYFRAME_REQUEST as soon as it is built. `hello_capabilities`
// is what the sender's HELLO announced.
std::unique_ptr<ModeHandler> MakeCastHandler(SessionIo& io, std::int64_t started_us,
                                             std::uint64_t hello_capabilities);

// Content: offers, chunks, verdicts, files in the inbox.
std::unique_ptr<ModeHandler> MakeContentHandler(SessionIo& io);

// Screen view: streams the receiver's own screen, records the remote input.
std::unique_ptr<ModeHandler> MakeViewHandler(SessionIo& io);

}  // namespace nimbrel::receiver
