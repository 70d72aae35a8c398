#include "tambrel_native/api.h"

extern "C" int32_t export_content_hash(void) { return TAMBREL_NATIVE_CONTENT_HASH; }
