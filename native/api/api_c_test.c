/* Loads the native library as the application does and calls each export, error paths
   included. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "tambrel_native/api.h"

/* Both counters go without a lock because check() runs on the main thread only; the callbacks
   record what they see and leave the judging to main. */
static int failures = 0;
static int passes = 0;

/* A failure is counted and printed but does not stop the run, so code that cannot go on after one
   has to test the condition itself, as main does for loading and binding. */
static void check(int ok, const char* what) {
    if (ok) {
        ++passes;
    } else {
        ++failures;
        fprintf(stderr, "FAILED: %s\n", what);
    }
}

/* dlsym yields a bare address, so the compiler cannot compare these signatures with the library's;
   they have to be kept equal to the exports by hand. */
typedef int32_t (*content_hash_fn)(void);
typedef void (*dispatch_primary_fn)(int32_t, int64_t, uint8_t*, int32_t, int32_t);
typedef TambrelSyncResult (*dispatch_sync_fn)(int32_t, uint8_t*, int32_t, int32_t);
typedef uint8_t* (*buffer_new_fn)(int32_t);
typedef uint8_t* (*buffer_resize_fn)(uint8_t*, int32_t, int32_t);
typedef void (*buffer_free_fn)(uint8_t*, int32_t);
typedef void (*result_free_fn)(TambrelSyncResult);
typedef void (*set_reply_callback_fn)(TambrelReplyCallback, void*);
typedef void (*set_log_callback_fn)(TambrelLogCallback, void*);

static content_hash_fn content_hash;
static dispatch_primary_fn dispatch_primary;
static dispatch_sync_fn dispatch_sync_call;
static buffer_new_fn buffer_new;
static buffer_resize_fn buffer_resize;
static buffer_free_fn buffer_free;
static result_free_fn result_free;
static set_reply_callback_fn set_reply_callback;
static set_log_callback_fn set_log_callback;

/* POSIX guarantees dlsym's object pointer converts to a function pointer; ISO C does not, so copy
   the bits. */
static int bind(void* lib, const char* name, void* out, size_t size) {
    void* symbol = dlsym(lib, name);
    /* A missing name stores a null pointer here, which is why main must stop before the first call
       if any bind failed. */
    memcpy(out, &symbol, size);
    check(symbol != NULL, name);
    return symbol != NULL;
}

/* ---- Replies: one slot per port, filled on a library thread ------------------------------- */

#define MAX_PORTS 8
/* Guards the reply slots and the log fields alike. The one condition variable serves both, so a
   waiter can wake for the other kind of event and has to test its own counter again. */
static pthread_mutex_t reply_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t reply_cond = PTHREAD_COND_INITIALIZER;
/* A reply longer than 256 bytes is cut here, while reply_length keeps its full length. */
static uint8_t reply_data[MAX_PORTS][256];
static int32_t reply_length[MAX_PORTS];
/* Zero means that nothing has arrived yet. The counts are never reset, so main can check at the
   end that no port got a second reply. */
static int reply_count[MAX_PORTS];

static int32_t on_reply(int64_t port, const uint8_t* data, int32_t length, void* context) {
    (void)context;
    /* Ports 0 to 7 have a slot; for others the 0 tells the library that the reply was not taken,
       which the log test below provokes with port 9. */
    if (port < 0 || port >= MAX_PORTS) return 0;
    pthread_mutex_lock(&reply_mutex);
    reply_count[port] += 1;
    reply_length[port] = length;
    memcpy(reply_data[port], data, length < 256 ? (size_t)length : 256);
    pthread_cond_broadcast(&reply_cond);
    pthread_mutex_unlock(&reply_mutex);
    return 1;
}

/* The library's log lines, kept as they come (on library threads). */
static char log_line[256];
static int32_t log_level = -1;
static int log_count;

static void on_log(int32_t level, const char* line, void* context) {
    (void)context;
    pthread_mutex_lock(&reply_mutex);
    log_count += 1;
    log_level = level;
    /* Copies at most 255 bytes; the last byte of the static array stays zero, so the line is
       terminated even when it is cut. */
    strncpy(log_line, line, sizeof log_line - 1);
    pthread_cond_broadcast(&reply_cond);
    pthread_mutex_unlock(&reply_mutex);
}

/* Returns at once if the port already has a reply, so each asynchronous call needs a port of its
   own. The callers then read the slot without the lock, relying on one reply per port. */
static void wait_reply(int64_t port) {
    pthread_mutex_lock(&reply_mutex);
    while (reply_count[port] == 0) pthread_cond_wait(&reply_cond, &reply_mutex);
    pthread_mutex_unlock(&reply_mutex);
}

/* ---- Argument encoding -------------------------------------------------------------------- */

typedef struct {
    /* The buffer comes from the library's allocator and passes to the library with the dispatch
       call, so the test does not free it. `size` is what is allocated, `used` what is written. */
    uint8_t* data;
    int32_t size;
    int32_t used;
} Args;

static void put(Args* args, const void* bytes, int32_t n) {
    if (args->used + n > args->size) {
        /* Doubles the buffer, or takes the exact need if that is more: 4 bytes with 1 used grow to
           8 for a 4-byte field, but 4 full bytes grow to 35 for a 31-byte seed. */
        int32_t grown = args->size * 2 > args->used + n ? args->size * 2 : args->used + n;
        uint8_t* resized = buffer_resize(args->data, args->size, grown);
        check(resized != NULL, "tambrel_buffer_resize grows a buffer");
        args->data = resized;
        args->size = grown;
    }
    memcpy(args->data + args->used, bytes, (size_t)n);
    args->used += n;
}

static void put_u8(Args* args, uint8_t v) { put(args, &v, 1); }

/* Writes the low byte first whatever the host's byte order, so 3 in width 4 becomes 03 00 00 00.
   The width may be at most 8, the size of the local array. */
static void put_le(Args* args, uint64_t v, int width) {
    uint8_t bytes[8];
    for (int i = 0; i < width; ++i) bytes[i] = (uint8_t)(v >> (8 * i));
    put(args, bytes, width);
}

/* An empty string still writes its length, four zero bytes. */
static void put_bytes(Args* args, const void* bytes, int32_t n) {
    put_le(args, (uint32_t)n, 4);
    put(args, bytes, n);
}

/* Starting at 4 bytes sends every longer argument list through the resize export as well. */
static Args new_args(void) {
    Args args;
    args.data = buffer_new(4);
    args.size = 4;
    args.used = 0;
    check(args.data != NULL, "tambrel_buffer_new gives a buffer");
    return args;
}

/* Op, a, b, g, h of a crypto request. */
static Args crypto_args(uint8_t op, const char* a) {
    /* For "abc" this writes 1 + 4 + 3 + 4 + 8 + 1 = 21 bytes, and the buffer grows from 4 through
       8 and 16 to 32. */
    Args args = new_args();
    put_u8(&args, op);
    put_bytes(&args, a, (int32_t)strlen(a));
    put_bytes(&args, "", 0);
    put_le(&args, 0, 8);
    put_u8(&args, 1);
    return args;
}

static int starts_with(const uint8_t* data, int32_t length, const uint8_t* prefix, int32_t n) {
    return length >= n && memcmp(data, prefix, (size_t)n) == 0;
}

/* Code byte, then a string result equal to `text`. */
static int is_text_result(const uint8_t* data, int32_t length, uint8_t code, const char* text) {
    int32_t n = (int32_t)strlen(text);
    /* Comparing the length first guarantees that the five header bytes exist before they are read. */
    if (length != 5 + n || data[0] != code) return 0;
    /* The length is little-endian and only its low byte may be non-zero, so `text` can have at
       most 255 bytes. The 30-byte seed error, for example, needs 1E 00 00 00 and 35 bytes in all. */
    if (data[1] != (uint8_t)n || data[2] != 0 || data[3] != 0 || data[4] != 0) return 0;
    return memcmp(data + 5, text, (size_t)n) == 0;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : TAMBREL_NATIVE_PATH;
    /* RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails the
       load and not a later call. RTLD_LOCAL keeps its symbols reachable only through this handle. */
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    check(lib != NULL, "dlopen of the native library");
    if (lib == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        printf("%d passed, %d failed\n", passes, failures);
        return 1;
    }

    /* The &= form evaluates each bind, so one run reports every missing export. */
    int bound = 1;
    bound &= bind(lib, "export_content_hash", &content_hash, sizeof content_hash);
    bound &= bind(lib, "export_dispatch_primary", &dispatch_primary, sizeof dispatch_primary);
    bound &= bind(lib, "dispatch_sync", &dispatch_sync_call, sizeof dispatch_sync_call);
    bound &= bind(lib, "tambrel_buffer_new", &buffer_new, sizeof buffer_new);
    bound &= bind(lib, "tambrel_buffer_resize", &buffer_resize, sizeof buffer_resize);
    bound &= bind(lib, "tambrel_buffer_free", &buffer_free, sizeof buffer_free);
    bound &= bind(lib, "tambrel_result_free", &result_free, sizeof result_free);
    bound &=
        bind(lib, "tambrel_set_reply_callback", &set_reply_callback, sizeof set_reply_callback);
    bound &= bind(lib, "tambrel_set_log_callback", &set_log_callback, sizeof set_log_callback);
    check(dlsym(lib, "tambrel_no_such_export") == NULL, "unknown names are not exported");
    /* This spelling encodes the function's C++ signature and must change with it, because a stale
       name also gives NULL and would pass. */
    check(dlsym(lib,
                "_ZN7tambrel11crypto_core20run_crypto_operationENS_10native_api8CryptoOpESt4"
                "spanIKhLm18446744073709551615EES5_mbRKNS0_11CryptoStateE") == NULL,
          "internal symbols are not exported");
    if (!bound) {
        printf("%d passed, %d failed\n", passes, failures);
        return 1;
    }

    check(content_hash() == 935425091, "export_content_hash returns 935425091");

    /* Buffers. */
    check(buffer_new(-1) == NULL, "a negative buffer length gives NULL");
    {
        uint8_t* b = buffer_new(3);
        check(b != NULL && b[0] == 0 && b[1] == 0 && b[2] == 0, "new buffers are zero-filled");
        /* A non-zero mark shows that the old content was copied, as a fresh buffer would hold zero
           here. */
        b[0] = 7;
        b = buffer_resize(b, 3, 10);
        check(b != NULL && b[0] == 7 && b[9] == 0, "resizing keeps content, new bytes zero");
        /* The length is that of the resized buffer, not the original 3. */
        buffer_free(b, 10);
        buffer_free(NULL, 0);
    }

    /* Synchronous: SHA-256 of "abc" through crypto operation TAMBREL_OP_SHA256. */
    {
        /* The success code, the length 32 as four little-endian bytes, then the first four digest
           bytes. The whole result is 1 + 4 + 32 = 37 bytes. */
        static const uint8_t expected[] = {0x00, 0x20, 0x00, 0x00, 0x00, 0xba, 0x78, 0x16, 0xbf};
        Args args = crypto_args(TAMBREL_OP_SHA256, "abc");
        TambrelSyncResult r =
            dispatch_sync_call(TAMBREL_FN_CRYPTO_OP_SYNC, args.data, args.size, args.used);
        check(r.length == 37 && starts_with(r.data, r.length, expected, sizeof expected),
              "dispatch_sync id 2 op 4 gives SHA-256(\"abc\")");
        result_free(r);
    }
    {
        /* The arguments are well formed and only the operation is unknown, so an Error with a text
           is expected and not a Panic. */
        Args args = crypto_args(200, "x");
        TambrelSyncResult r =
            dispatch_sync_call(TAMBREL_FN_CRYPTO_OP_SYNC, args.data, args.size, args.used);
        check(is_text_result(r.data, r.length, TAMBREL_RESULT_ERROR, "unknown crypto operation"),
              "an unknown operation is an Error result with its text");
        result_free(r);
    }
    {
        Args args = crypto_args(TAMBREL_OP_SHA256, "abc");
        /* The request is complete after 21 bytes; this 22nd one must make the call fail although
           everything before it is valid. */
        put_u8(&args, 0);
        TambrelSyncResult r =
            dispatch_sync_call(TAMBREL_FN_CRYPTO_OP_SYNC, args.data, args.size, args.used);
        check(r.length > 0 && r.data[0] == TAMBREL_RESULT_PANIC,
              "a trailing argument byte is a Panic result");
        result_free(r);
    }
    {
        /* This id takes no arguments, so even one byte is too many; the next block makes the same
           call correctly with NULL and zero lengths. */
        uint8_t* b = buffer_new(1);
        TambrelSyncResult r = dispatch_sync_call(TAMBREL_FN_LAN_SERVER_STATUS, b, 1, 1);
        check(r.length > 0 && r.data[0] == TAMBREL_RESULT_PANIC,
              "id 7 with a data length of 1 is a Panic result");
        result_free(r);
    }
    {
        TambrelSyncResult r = dispatch_sync_call(TAMBREL_FN_LAN_SERVER_STATUS, NULL, 0, 0);
        check(r.length == 2 && r.data[0] == TAMBREL_RESULT_SUCCESS && r.data[1] == 0,
              "id 7 with no server running returns 00 00");
        result_free(r);
    }
    {
        TambrelSyncResult r = dispatch_sync_call(TAMBREL_FN_CRYPTO_OP, NULL, 0, 0);
        check(r.length > 0 && r.data[0] == TAMBREL_RESULT_PANIC,
              "an asynchronous id at the synchronous export is a Panic result");
        result_free(r);
    }

    /* Asynchronous: results arrive on the reply callback, one per call. */
    set_reply_callback(&on_reply, NULL);
    {
        static const uint8_t empty_list[] = {0x00, 0x00, 0x00, 0x00, 0x00};
        Args args = new_args();
        /* A list count of zero with no items after it. */
        put_le(&args, 0, 4);
        dispatch_primary(TAMBREL_FN_BATCH_DIGEST, 1, args.data, args.size, args.used);
        wait_reply(1);
        check(reply_length[1] == 5 && memcmp(reply_data[1], empty_list, 5) == 0,
              "id 9 with an empty list posts 00 00 00 00 00");
    }
    {
        Args args = crypto_args(TAMBREL_OP_SHA256, "abc");
        put_u8(&args, 0);
        dispatch_primary(TAMBREL_FN_CRYPTO_OP, 2, args.data, args.size, args.used);
        wait_reply(2);
        check(reply_data[2][0] == TAMBREL_RESULT_PANIC, "id 1 with an extra byte posts a Panic");
    }
    {
        Args args = new_args();
        put_le(&args, 0xFFFFFFFFu, 4); /* a byte-string length of -1 */
        dispatch_primary(TAMBREL_FN_ED25519_BATCH_SIGN, 3, args.data, args.size, args.used);
        wait_reply(3);
        check(reply_data[3][0] == TAMBREL_RESULT_PANIC, "a negative length posts a Panic");
    }
    {
        dispatch_primary(TAMBREL_FN_LAN_SERVER_STOP, 4, NULL, 0, 0);
        wait_reply(4);
        check(reply_length[4] == 1 && reply_data[4][0] == TAMBREL_RESULT_SUCCESS,
              "id 8 with no server running posts the single byte 00");
    }
    {
        Args args = new_args();
        /* The seed's length and bytes are written separately here, and the fields after it are
           well formed, so the seed's size is the one thing left to refuse. */
        put_le(&args, 31, 4); /* a 31-byte seed */
        put(&args, "0123456789012345678901234567890", 31);
        put_bytes(&args, "", 0);
        put_le(&args, 0, 4);
        dispatch_primary(TAMBREL_FN_ED25519_BATCH_SIGN, 5, args.data, args.size, args.used);
        wait_reply(5);
        check(is_text_result(reply_data[5], reply_length[5], TAMBREL_RESULT_ERROR,
                             "seed must be 32 bytes (got 31)"),
              "id 3 with a 31-byte seed posts the seed error");
    }
    /* The library's log reaches the log callback: a result whose port the application closed
       is dropped with a warning. */
    set_log_callback(&on_log, NULL);
    {
        Args args = new_args();
        put_le(&args, 0, 4);
        /* Port 9 lies outside the slots, so on_reply returns 0 and the library logs the drop. The
           expected line spells out the 9, so it has to follow any change of MAX_PORTS. */
        dispatch_primary(TAMBREL_FN_BATCH_DIGEST, MAX_PORTS + 1, args.data, args.size, args.used);
        /* Held through the check as well, since on_log writes the level and the line under this
           mutex. */
        pthread_mutex_lock(&reply_mutex);
        while (log_count == 0) pthread_cond_wait(&reply_cond, &reply_mutex);
        check(log_level == 2 && strcmp(log_line, "[bridge] port 9 is closed; result dropped") == 0,
              "a dropped result is logged as a warning through the log callback");
        pthread_mutex_unlock(&reply_mutex);
    }
    set_log_callback(NULL, NULL);
    set_reply_callback(NULL, NULL);

    pthread_mutex_lock(&reply_mutex);
    /* Covers the ports used above. Counting only now also catches a second reply that arrived
       while later calls ran; port 9 has no count, as on_reply returns before touching one. */
    for (int port = 1; port <= 5; ++port) {
        check(reply_count[port] == 1, "exactly one message per asynchronous call");
    }
    pthread_mutex_unlock(&reply_mutex);

    dlclose(lib);
    printf("%d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
