// Helpers shared by the image library's own files; not for other libraries.
#pragma once

#include "platform/images/VuoImage.h"

// A new image at count 0 with `source`'s size and attributes that shares its pixels
// (the new image holds a reference to `source` until it is freed). Null for null.
VuoImage kesu_images_makeSharingPixels(VuoImage source);
