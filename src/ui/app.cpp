#include "ui/app.h"

#include <algorithm>

namespace nimbrel {

namespace {
constexpr float kMaxContentRightDips = 1116;
constexpr float kContentMarginDips = 28;
}  // namespace

App::App() = default;

// Members go in reverse order of declaration: the worker is joined before
// the controller its tasks call is destroyed.
App::~App() = default;

float ContentRight(const App& app) {
    return std::min(kMaxContentRightDips, ClientWidthDips(app) - kContentMarginDips);
}

}  // namespace nimbrel
