#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tambrel_native/api.h"

namespace tambrel::bridge {

// The value of export_content_hash this application was built against.
inline constexpr int32_t kExpectedNativeContentHash = TAMBREL_NATIVE_CONTENT_HASH;

// The file name of the native library on this platform.
inline constexpr const char* kNativeLibraryFileName = "libtambrel_native.so";

// The environment setting that names another folder to load the library from.
inline constexpr const char* kNativeLibraryDirVariable = "TAMBREL_NATIVE_LIBRARY_DIR";

// One opened native library and its exports. Open it, check its content hash, then bind the rest
// of the exports: a library of another build may not even have them.
//
// The library is never unloaded (its threads live as long as the process), so the bound function
// pointers stay valid after this object is gone. Thread-safe once bound; the exports themselves
// may be called from any thread.
class NativeLibrary {
public:
    struct Exports {
        void (*dispatchPrimary)(int32_t, int64_t, uint8_t*, int32_t, int32_t) = nullptr;
        TambrelSyncResult (*dispatchSync)(int32_t, uint8_t*, int32_t, int32_t) = nullptr;
        uint8_t* (*bufferNew)(int32_t) = nullptr;
        uint8_t* (*bufferResize)(uint8_t*, int32_t, int32_t) = nullptr;
        void (*bufferFree)(uint8_t*, int32_t) = nullptr;
        void (*resultFree)(TambrelSyncResult) = nullptr;
        void (*setReplyCallback)(TambrelReplyCallback, void*) = nullptr;
        void (*setLogCallback)(TambrelLogCallback, void*) = nullptr;
    };

    // Opens the file at `path` (or, for a bare file name, through the system's library search).
    // Throws NativeLibraryError with the loader's message.
    [[nodiscard]] static std::unique_ptr<NativeLibrary> open(const std::string& path);
    // The exports the running process already holds (when the native code is linked in).
    // Throws NativeLibraryError when it holds none.
    [[nodiscard]] static std::unique_ptr<NativeLibrary> fromProcess();

    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    [[nodiscard]] const std::string& path() const { return m_path; }
    // Calls export_content_hash. Throws NativeLibraryError when the library lacks it.
    [[nodiscard]] int32_t contentHash() const;
    // Binds the other exports; throws NativeLibraryError naming the first one missing.
    void bindExports();
    // Requires: bindExports() has succeeded.
    [[nodiscard]] const Exports& exports() const { return m_exports; }

private:
    NativeLibrary(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
    [[nodiscard]] void* symbol(const char* name) const;

    void* m_handle;
    std::string m_path;
    Exports m_exports;
};

// NativeLibrary::fromProcess.
[[nodiscard]] std::unique_ptr<NativeLibrary> nativeLibraryFromProcess();

// Throws StateError naming both hashes when the library is not of this build.
void checkNativeContentHash(const NativeLibrary& library);

// Where the library is looked for: the folder the environment setting names, else the folder the
// build wrote it to; then beside the application module and beside the executable (where an
// installed application keeps it). When none holds the file, the bare file name goes to the
// system's library search.
struct NativeLibraryLoaderConfig {
    std::vector<std::string> folders;
    std::string fileName = kNativeLibraryFileName;
};
[[nodiscard]] NativeLibraryLoaderConfig nativeLibraryLoaderConfig();

// The path to open: the file in the first folder that holds it, else the bare file name.
[[nodiscard]] std::string chooseNativeLibraryPath(const NativeLibraryLoaderConfig& config);

// Opens the library that `config` finds. Throws NativeLibraryError.
[[nodiscard]] std::unique_ptr<NativeLibrary> openNativeLibrary(
    const NativeLibraryLoaderConfig& config);

}  // namespace tambrel::bridge
