// The screen-view mode: the receiver streams its own screen (ViewStreamer) and
// records the remote-control input it is sent: VIEW_KEY, VIEW_POINTER, VIEW_TEXT.
#include <memory>
#include <optional>

#include "header_rules.h"
#include "mode_handlers.h"
#include "protocol/identity.h"
#include "protocol/protocol_error.h"
#include "protocol/view_messages.h"
#include "view_streamer.h"

namespace nimbrel::receiver {
namespace {

using protocol::MessageType;

// A key counts as known only when it equals a whole entry of this list; a new key the sender may
// produce has to be added here, or OnKey reports it as a violation.
bool IsKnownKey(protocol::ViewKey key) {
    static const protocol::ViewKey kKeys[] = {
        protocol::kViewKeyUp,         protocol::kViewKeyDown,      protocol::kViewKeyLeft,
        protocol::kViewKeyRight,      protocol::kViewKeyOk,        protocol::kViewKeyBack,
        protocol::kViewKeyHome,       protocol::kViewKeyMenu,      protocol::kViewKeyVolumeUp,
        protocol::kViewKeyVolumeDown, protocol::kViewKeyBackspace, protocol::kViewKeyPageUp,
        protocol::kViewKeyPageDown,
    };
    for (const protocol::ViewKey known : kKeys) {
        if (known == key) {
            return true;
        }
    }
    return false;
}

// Number of UTF-8 characters, or -1 when the text is not valid UTF-8.
int CharacterCount(const std::string& text) {
    if (text.size() <= protocol::kMaxIdentitySize && !protocol::IsValidIdentity(text)) {
        return -1;
    }
    int count = 0;
    for (const char c : text) {
        // Counts the bytes that start a character, skipping continuation bytes of the form
        // 10xxxxxx. For "é", bytes C3 A9, C3 is counted and A9 is not, which gives 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// Checks each input message against the ones before it and writes it out as an event. The streamer
// sends the picture on its own thread meanwhile; the two meet only in RequestKeyFrame, Stop and
// the shared SessionIo.
class ViewHandler final : public ModeHandler {
  public:
    // Creating the streamer starts its thread, so the picture begins to flow with the handler's
    // construction, before any frame has come in.
    explicit ViewHandler(SessionIo& io) : io_(io), streamer_(std::make_unique<ViewStreamer>(io)) {}

    void OnFrame(const protocol::Frame& frame, std::int64_t) override {
        try {
            switch (frame.header.type) {
                case MessageType::kKeyframeRequest:
                    ++keyframe_requests_;
                    // The count covers the whole session: the first request is fine, the second
                    // and later ones are violations.
                    if (keyframe_requests_ > 1) {
                        io_.Violation("more than one KEYFRAME_REQUEST in a screen-view session");
                    }
                    io_.Event(JsonLine("keyframe_request"));
                    // Null once OnEnd has run. The request only sets a flag, which the stream
                    // thread takes up with its next picture.
                    if (streamer_) {
                        streamer_->RequestKeyFrame();
                    }
                    break;
                case MessageType::kViewKey:
                    OnKey(protocol::ParseViewKey(frame.payload));
                    break;
                case MessageType::kViewPointer:
                    OnPointer(protocol::ParseViewPointer(frame.payload));
                    break;
                case MessageType::kViewText:
                    OnText(protocol::ParseViewText(frame.payload));
                    break;
                // Other message types are passed over here without an event or a violation.
                default:
                    break;
            }
        } catch (const protocol::ProtocolError& error) {
            // A payload that does not parse becomes a violation that names its message type,
            // instead of an exception leaving OnFrame.
            io_.Violation(TypeName(protocol::ToWire(frame.header.type)) +
                          " is malformed: " + error.what());
        }
    }

    void OnEnd(SessionEnd /*end*/) override {
        if (streamer_) {
            // Waits for the stream thread to end, as it uses the same SessionIo. The reset after
            // it makes a second OnEnd do nothing.
            streamer_->Stop();
            streamer_.reset();
        }
    }

  private:
    void OnKey(const protocol::ViewKeyMessage& key) {
        const bool press = key.action == protocol::KeyAction::kPress;
        io_.Event(JsonLine("view_key")
                      .Add("group", unsigned{key.key.group})
                      .Add("code", unsigned{key.key.code})
                      .Add("pressed", press));
        // Checked after the event is written, so an unknown key still shows up in the record.
        if (!IsKnownKey(key.key)) {
            io_.Violation("VIEW_KEY " + std::to_string(key.key.group) + "/" +
                          std::to_string(key.key.code) + " is not a key the sender produces");
        }
        if (press) {
            // Runs before the new key is stored, or the earlier press without a release would be
            // overwritten unnoticed.
            CheckNoPendingPress();
            pending_press_ = key.key;
        } else {
            // An empty optional differs from every key, so this catches a release with no press at
            // all as well as one of another key: press Up, release Down.
            if (pending_press_ != key.key) {
                io_.Violation("VIEW_KEY release without the press of the same key before it");
            }
            pending_press_.reset();
        }
    }

    void OnPointer(const protocol::ViewPointerMessage& pointer) {
        // Pointer and text input may not come between a press and its release either.
        CheckNoPendingPress();
        io_.Event(JsonLine("view_pointer")
                      .Add("action", unsigned{static_cast<std::uint8_t>(pointer.action)})
                      .Add("x", unsigned{pointer.x})
                      .Add("y", unsigned{pointer.y}));
    }

    void OnText(const std::string& text) {
        CheckNoPendingPress();
        io_.Event(JsonLine("view_text").Add("text", text));
        // Code points are counted, not what a reader sees as one letter: "e" followed by a
        // combining accent, bytes 65 CC 81, counts as 2 and is a violation.
        if (CharacterCount(text) != 1) {
            io_.Violation("VIEW_TEXT is not one UTF-8 character");
        }
    }

    // A key press is followed at once by its release.
    void CheckNoPendingPress() {
        if (pending_press_) {
            io_.Violation("VIEW_KEY press not followed by its release");
            // Cleared so that the next message does not report the same missing release again.
            pending_press_.reset();
        }
    }

    // Must outlive this handler and the streamer's thread, which both hold it by reference.
    SessionIo& io_;
    std::unique_ptr<ViewStreamer> streamer_;
    int keyframe_requests_ = 0;
    // The key whose release must come next; empty between complete pairs.
    std::optional<protocol::ViewKey> pending_press_;
};

}  // namespace

std::unique_ptr<ModeHandler> MakeViewHandler(SessionIo& io) {
    return std::make_unique<ViewHandler>(io);
}

}  // namespace nimbrel::receiver
