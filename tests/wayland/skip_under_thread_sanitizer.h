// Registered once per test binary of this folder.
#pragma once

#include <gtest/gtest.h>

#include "../support/thread_sanitizer.h"

namespace nimbrel::testing {

// GDBus, GLib's main contexts and PipeWire hand work between their own threads with
// futex-based locks that ThreadSanitizer cannot see: every portal call would be reported
// as racing. These tests skip there, as the window tests do.
class SkipUnderThreadSanitizer : public ::testing::Environment {
  public:
    void SetUp() override {
        if (UnderThreadSanitizer()) {
            GTEST_SKIP() << "GLib and PipeWire threads are invisible to ThreadSanitizer";
        }
    }
};

}  // namespace nimbrel::testing
