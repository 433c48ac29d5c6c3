#pragma once

#include <gio/gio.h>

// The resources compiled into the UI library (generated at build time from
// data/quillora.gresource.xml). The 256-pixel logo is at
// "/org/quillora/Quillora/icons/quillora-256.png".
extern "C" GResource* quillora_get_resource(void);
