#ifndef TAMBREL_NATIVE_API_H
#define TAMBREL_NATIVE_API_H

/* The only public interface of the native library. It compiles as C.

   The application loads the library at run time, checks export_content_hash() against the value
   it was built with, registers its reply callback and then calls functions by id through the two
   dispatchers. Arguments cross as one buffer obtained from tambrel_buffer_new() (and grown with
   tambrel_buffer_resize()), filled with the little-endian value encoding of the function's
   arguments; the dispatchers take the buffer over and free it, also when reading fails.

   Value encoding (every multi-byte integer little-endian, values back to back, no tags):
     u8, bool (1 byte; any non-zero byte reads as true), u16, u32, u64 (their widths);
     bytes and string: signed 32-bit length, then the bytes (a string's bytes are UTF-8);
     list: signed 32-bit count, then the items; optional: byte 0 (absent) or 1 and the value.
   A result buffer is one result-code byte (TAMBREL_RESULT_*) followed by the payload: the
   function's value for SUCCESS, a string (the message) for ERROR and PANIC. */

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

/* Result codes, the first byte of every result buffer. Value 2 is never produced. */
#define TAMBREL_RESULT_SUCCESS 0
#define TAMBREL_RESULT_ERROR 1
#define TAMBREL_RESULT_PANIC 3

/* Function ids, each served by one dispatcher (A: export_dispatch_primary, S: dispatch_sync),
   with its arguments in buffer order -> its SUCCESS payload.
   LanServerInfo: u16 port, list of string urls, string public_key_hex, string device_name,
   optional string mdns_error. LanPeer: string device_name, string public_key_hex, list of
   string urls. */
// clang-format off
enum TambrelFunctionId {
    TAMBREL_FN_CRYPTO_OP            = 1,  /* A  u8 op, bytes a, bytes b, u64 g, bool h -> bytes   */
    TAMBREL_FN_CRYPTO_OP_SYNC       = 2,  /* S  as id 1, on the calling thread -> bytes           */
    TAMBREL_FN_ED25519_BATCH_SIGN   = 3,  /* A  bytes seed, bytes messages,                       */
                                          /*    list of u32 message_lens -> bytes (64 each)       */
    TAMBREL_FN_ED25519_BATCH_VERIFY = 4,  /* A  bytes messages, list of u32 message_lens,         */
                                          /*    bytes signatures, bytes public_keys               */
                                          /*    -> list of bool                                   */
    TAMBREL_FN_LAN_BROWSE           = 5,  /* A  u64 milliseconds -> list of LanPeer               */
    TAMBREL_FN_LAN_SERVER_START     = 6,  /* A  string store_dir, u16 port, string device_name,   */
                                          /*    bool advertise -> LanServerInfo                   */
    TAMBREL_FN_LAN_SERVER_STATUS    = 7,  /* S  nothing -> optional LanServerInfo                 */
    TAMBREL_FN_LAN_SERVER_STOP      = 8,  /* A  nothing -> nothing                                */
    TAMBREL_FN_BATCH_DIGEST         = 9   /* A  list of bytes -> list of bytes, 32 each, in order */
};
// clang-format on

/* Crypto operation codes: the `op` argument of ids 1 and 2. Every other value of the byte
   (15, 16, 24 to 255) is an Error result "unknown crypto operation". */
// clang-format off
enum TambrelCryptoOp {
    TAMBREL_OP_DIGEST              = 0,  /* WILLIAM3 digest of a, keyed by b when b is given      */
    TAMBREL_OP_DIGEST_KEYED        = 1,  /* the same operation as 0                               */
    TAMBREL_OP_CHUNK_LABEL         = 2,  /* WILLIAM3 label of chunk a; h: it is the root          */
    TAMBREL_OP_PARENT_LABEL        = 3,  /* WILLIAM3 inner-node label of a; g: bytes covered      */
    TAMBREL_OP_SHA256              = 4,  /* SHA-256 of a                                          */
    TAMBREL_OP_HMAC_SHA256         = 5,  /* HMAC-SHA-256 of a under key b                         */
    TAMBREL_OP_HKDF_SHA256         = 6,  /* 32 bytes of HKDF-SHA-256: info a, key material b      */
    TAMBREL_OP_SEAL_ENVELOPE       = 7,  /* seals command a under key b; g: version               */
    TAMBREL_OP_OPEN_ENVELOPE       = 8,  /* opens command a under key b; g: version               */
    TAMBREL_OP_GZIP                = 9,  /* one gzip member of a                                  */
    TAMBREL_OP_GUNZIP              = 10, /* the content of gzip member a                          */
    TAMBREL_OP_RECEIVER_OPEN       = 11, /* a verifying receiver for digest a; g: length          */
    TAMBREL_OP_RECEIVER_FEED       = 12, /* resume chunk and stream bytes a; g: receiver          */
    TAMBREL_OP_RECEIVER_TAKE       = 13, /* the verified payload of receiver g                    */
    TAMBREL_OP_RECEIVER_CLOSE      = 14, /* closes receiver g                                     */
    TAMBREL_OP_BATCH_DIGEST        = 17, /* digests of a's length-prefixed records                */
    TAMBREL_OP_SEAL_PATH_COMPONENT = 18, /* seals path component a under key b                    */
    TAMBREL_OP_OPEN_PATH_COMPONENT = 19, /* opens path component a under key b                    */
    TAMBREL_OP_SEAL_PATH           = 20, /* seals framed components a, root key b                 */
    TAMBREL_OP_OPEN_PATH           = 21, /* opens framed components a, root key b                 */
    TAMBREL_OP_DERIVE_PATH_KEY     = 22, /* chain key after framed components a, root key b       */
    TAMBREL_OP_SEAL_AND_DIGEST     = 23  /* seals as 7 -> digest, length (and envelope if h)      */
};
// clang-format on

/* A result buffer of the synchronous dispatcher: owned by the library until the caller hands it
   back with tambrel_result_free(). */
typedef struct TambrelSyncResult {
    uint8_t* data;
    int32_t length;
} TambrelSyncResult;

/* Receives the result of one asynchronous call. Called on a library thread, exactly once per
   export_dispatch_primary() call while a callback is registered; `data` is valid only during the
   call. Returns non-zero when the application accepted the message, 0 when its port is closed
   (the library then drops the result). */
typedef int32_t (*TambrelReplyCallback)(int64_t port, const uint8_t* data, int32_t length,
                                        void* context);

/* Returns TAMBREL_NATIVE_CONTENT_HASH. No side effect; callable at any time. */
TAMBREL_NATIVE_API int32_t export_content_hash(void);

/* Reads the arguments of `function_id` from the first `data_length` bytes of `buffer` (of
   `buffer_length` allocated bytes), frees the buffer, queues the work and returns at once. The
   result later reaches the reply callback with `port`. */
TAMBREL_NATIVE_API void export_dispatch_primary(int32_t function_id, int64_t port, uint8_t* buffer,
                                                int32_t buffer_length, int32_t data_length);

/* Reads the arguments, frees the buffer, runs the function on the calling thread and returns its
   result buffer, which is exactly as long as its content. */
TAMBREL_NATIVE_API TambrelSyncResult dispatch_sync(int32_t function_id, uint8_t* buffer,
                                                   int32_t buffer_length, int32_t data_length);

/* Argument buffers: a zero-filled buffer of `length` bytes (NULL for a negative length or when
   memory runs out), grown or shrunk keeping its content (new bytes zero; NULL on failure, the
   old buffer then stays valid), and freed. tambrel_buffer_free(NULL, 0) does nothing. */
TAMBREL_NATIVE_API uint8_t* tambrel_buffer_new(int32_t length);
TAMBREL_NATIVE_API uint8_t* tambrel_buffer_resize(uint8_t* buffer, int32_t old_length,
                                                  int32_t new_length);
TAMBREL_NATIVE_API void tambrel_buffer_free(uint8_t* buffer, int32_t length);

/* Hands back a result of dispatch_sync(). */
TAMBREL_NATIVE_API void tambrel_result_free(TambrelSyncResult result);

/* Registers the reply callback (replacing any earlier one; NULL removes it). When this returns,
   no call of the previous callback is running any more and none will start, so its context may
   be released. Results that find no callback are dropped. */
TAMBREL_NATIVE_API void tambrel_set_reply_callback(TambrelReplyCallback callback, void* context);

/* Receives one line of the library's log, "[tag] message", at level 0 (debug), 1 (info),
   2 (warning) or 3 (error). Called on any library thread, one call at a time; `line` is valid
   only during the call and never holds request, payload or key bytes. */
typedef void (*TambrelLogCallback)(int32_t level, const char* line, void* context);

/* Registers the log callback (replacing any earlier one; NULL removes it, and lines are then
   dropped). When this returns, no call of the previous callback is running any more and none
   will start. */
TAMBREL_NATIVE_API void tambrel_set_log_callback(TambrelLogCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif /* TAMBREL_NATIVE_API_H */
