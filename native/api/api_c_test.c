/* Loads the native library as the application does and calls each export. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tambrel_native/api.h"

static int failures = 0;
static int passes = 0;

static void check(int ok, const char* what) {
    if (ok) {
        ++passes;
    } else {
        ++failures;
        fprintf(stderr, "FAILED: %s\n", what);
    }
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : TAMBREL_NATIVE_PATH;
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    check(lib != NULL, "dlopen of the native library");
    if (lib == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        printf("%d passed, %d failed\n", passes, failures);
        return 1;
    }

    typedef int32_t (*content_hash_fn)(void);
    content_hash_fn content_hash = NULL;
    /* POSIX guarantees dlsym's object pointer converts to a function pointer; ISO C does not,
       so copy the bits. */
    void* symbol = dlsym(lib, "export_content_hash");
    memcpy(&content_hash, &symbol, sizeof symbol);
    check(content_hash != NULL, "export_content_hash is exported");
    if (content_hash != NULL) {
        check(content_hash() == 935425091, "export_content_hash returns 935425091");
    }
    check(dlsym(lib, "tambrel_no_such_export") == NULL, "unknown names are not exported");

    dlclose(lib);
    printf("%d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
