/*
 * Translates a Windows virtual-key code to an X keysym without any state. Codes that run in step
 * with the keysyms, such as digits and letters, are computed by offset; the rest are found by
 * binary search in a table whose order is checked at compile time. A code found in neither way
 * gives 0.
 */
#include "platform/linux/virtual_key_map.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <iterator>

namespace nimbrel {
namespace {

// One table row. virtual_key is the search key and keysym is the result, which must not be 0,
// since 0 is the answer for an unknown code.
struct KeyPair {
    uint16_t virtual_key;
    uint32_t keysym;
};

// Sorted by virtual-key code. Letters, digits, F1-F12 and the numeric pad digits are
// ranges, handled in KeysymForVirtualKey.
constexpr KeyPair kKeys[] = {
    {0x08, XK_BackSpace},
    {0x09, XK_Tab},
    {0x0C, XK_Clear},
    {0x0D, XK_Return},
    {0x10, XK_Shift_L},    // Shift
    {0x11, XK_Control_L},  // Control
    {0x12, XK_Alt_L},      // Alt (Menu)
    {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},
    {0x1B, XK_Escape},
    {0x20, XK_space},
    {0x21, XK_Prior},  // Page Up
    {0x22, XK_Next},   // Page Down
    {0x23, XK_End},
    {0x24, XK_Home},
    {0x25, XK_Left},
    {0x26, XK_Up},
    {0x27, XK_Right},
    {0x28, XK_Down},
    {0x2C, XK_Print},
    {0x2D, XK_Insert},
    {0x2E, XK_Delete},
    {0x2F, XK_Help},
    {0x5B, XK_Super_L},  // left Windows key
    {0x5C, XK_Super_R},  // right Windows key
    {0x5D, XK_Menu},     // Applications
    {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add},
    {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock},
    {0xA0, XK_Shift_L},
    {0xA1, XK_Shift_R},
    {0xA2, XK_Control_L},
    {0xA3, XK_Control_R},
    {0xA4, XK_Alt_L},
    {0xA5, XK_Alt_R},
    {0xA6, XF86XK_Back},
    {0xA7, XF86XK_Forward},
    {0xA8, XF86XK_Refresh},
    {0xA9, XF86XK_Stop},
    {0xAA, XF86XK_Search},
    {0xAB, XF86XK_Favorites},
    {0xAC, XF86XK_HomePage},
    {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume},
    {0xAF, XF86XK_AudioRaiseVolume},
    {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev},
    {0xB2, XF86XK_AudioStop},
    {0xB3, XF86XK_AudioPlay},  // play/pause
    {0xB4, XF86XK_Mail},
    {0xB5, XF86XK_AudioMedia},
    {0xB6, XF86XK_MyComputer},  // launch application 1
    {0xB7, XF86XK_Calculator},  // launch application 2
    {0xBA, XK_semicolon},
    {0xBB, XK_equal},
    {0xBC, XK_comma},
    {0xBD, XK_minus},
    {0xBE, XK_period},
    {0xBF, XK_slash},
    {0xC0, XK_grave},
    {0xDB, XK_bracketleft},
    {0xDC, XK_backslash},
    {0xDD, XK_bracketright},
    {0xDE, XK_apostrophe},
};

// The binary search below needs this order, so a row added in the wrong place stops the build
// instead of making some keys unfindable. Equal neighbours would pass this check, and the search
// would then return the first of them.
static_assert(std::is_sorted(std::begin(kKeys), std::end(kKeys),
                             [](const KeyPair& a, const KeyPair& b) {
                                 return a.virtual_key < b.virtual_key;
                             }));

}  // namespace

// The ranges are tested before the table, so a table row for a code inside one of them would have
// no effect.
uint32_t KeysymForVirtualKey(uint16_t virtual_key) {
    // Virtual-key codes for digits and letters equal their ASCII characters, so character literals
    // can be the bounds.
    if (virtual_key >= '0' && virtual_key <= '9') {
        return XK_0 + (virtual_key - '0');
    }
    // Counting from XK_a gives the lower-case keysym: 0x43 ('C') becomes XK_a + 2, which is XK_c.
    if (virtual_key >= 'A' && virtual_key <= 'Z') {
        return XK_a + (virtual_key - 'A');
    }
    if (virtual_key >= 0x60 && virtual_key <= 0x69) {  // numeric pad 0-9
        return XK_KP_0 + (virtual_key - 0x60);
    }
    // The F keysyms are consecutive too: 0x7B gives XK_F1 + 11, which is XK_F12.
    if (virtual_key >= 0x70 && virtual_key <= 0x7B) {  // F1-F12
        return XK_F1 + (virtual_key - 0x70);
    }
    // lower_bound stops at the first row not below the code, which need not be a match: 0x0A stops
    // at 0x0C and yields 0. A code above the last row gives the end, so that is tested before the
    // row is read.
    const auto* found =
        std::lower_bound(std::begin(kKeys), std::end(kKeys), virtual_key,
                         [](const KeyPair& pair, uint16_t key) { return pair.virtual_key < key; });
    return found != std::end(kKeys) && found->virtual_key == virtual_key ? found->keysym : 0;
}

}  // namespace nimbrel
