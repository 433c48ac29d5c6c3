#pragma once

#include <string>

namespace nimbrel {

// One cast to one receiver, created idle by ISenderBackend::CreateSession and
// used for exactly one start. The controller creates a new session for every
// start and every reconnection attempt.
class ISenderSession {
  public:
    virtual ~ISenderSession() = default;

    // Blocks until the link is up and the media run, or throws the reason of the
    // failure. May run on one thread while Stop is called on another; Stop then
    // makes it fail rather than leave a session that looks running.
    virtual void Start() = 0;
    // Ends the media and the link without calling the ended callback. Safe at
    // any time, repeatedly, and concurrently with Start.
    virtual void Stop() = 0;
    // True while the link is connected and Stop has not been called.
    virtual bool IsRunning() const = 0;
    // Short text appended to the "Casting to" line (security and capture path).
    virtual std::string Description() const = 0;
};

}  // namespace nimbrel
