/* A library that exports the content-hash entry point with another build's value: the
   application must refuse it before it binds anything else. */
#include <stdint.h>

#include "tambrel_native/api.h"

TAMBREL_NATIVE_API int32_t export_content_hash(void) { return TAMBREL_NATIVE_CONTENT_HASH + 1; }
