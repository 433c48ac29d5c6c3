#include "platform/windows/win_sender_session.h"

#include <stdexcept>
#include <utility>

#include "platform/windows/schannel_transport.h"
#include "platform/windows/win_plain_transport.h"
#include "sender/screen_sharing_error.h"

namespace nimbrel {
namespace {

constexpr std::int32_t kFingerprintProbeTimeoutMs = 2500;
constexpr std::int32_t kLinkConnectTimeoutMs = 5000;

}  // namespace

WindowsSenderSession::WindowsSenderSession(LinkTarget target, std::shared_ptr<KnownReceivers> store)
    : target_(std::move(target)), store_(std::move(store)) {}

void WindowsSenderSession::Start() {
    const LinkSecurity security =
        store_->Resolve(target_, MakeTlsFingerprintProbe(kFingerprintProbeTimeoutMs));
    const std::unique_ptr<StreamTransport> link =
        security.use_tls
            ? OpenSchannelTransport(target_.host, security.port, security.pinned_fingerprint,
                                    kLinkConnectTimeoutMs)
            : OpenWinPlainTransport(target_.host, security.port, kLinkConnectTimeoutMs);
    link->Close();
    if (stopped_.load()) {
        throw std::runtime_error("session stopped");
    }
    throw ScreenSharingError(kWindowsEncoderMissingText);
}

}  // namespace nimbrel
