#ifndef TAMBREL_NATIVE_API_H
#define TAMBREL_NATIVE_API_H

/* The only public interface of the native library. It compiles as C. */

#include <stdint.h>

#if defined(__GNUC__)
#define TAMBREL_NATIVE_API __attribute__((visibility("default")))
#else
#define TAMBREL_NATIVE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Identifies the function table and the argument and result encodings of this build. A caller
   built against another value must not use the dispatchers. */
#define TAMBREL_NATIVE_CONTENT_HASH 935425091

TAMBREL_NATIVE_API int32_t export_content_hash(void);

#ifdef __cplusplus
}
#endif

#endif /* TAMBREL_NATIVE_API_H */
