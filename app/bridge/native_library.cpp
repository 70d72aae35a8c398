/*
 * Finds, opens and checks the native library through the system's dynamic loader, and turns its
 * exported symbols into typed function pointers. Data flows from nativeLibraryLoaderConfig, which
 * lists folders, through chooseNativeLibraryPath to NativeLibrary::open. The caller then compares
 * the content hash before it binds the other exports. A failed open or lookup throws
 * NativeLibraryError, a differing hash StateError.
 */
#include "bridge/native_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bridge/native_errors.h"

namespace tambrel::bridge {

namespace {

// dlerror hands out the pending message and clears it, so call this once per failure: a second
// call would give the fallback text.
std::string loaderMessage() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown loader error";
}

// POSIX lets an object pointer from dlsym become a function pointer.
template <typename Fn>
void bindTo(Fn& out, void* symbol) {
    static_assert(sizeof(Fn) == sizeof(void*));
    std::memcpy(&out, &symbol, sizeof out);
}

// A bare file name has no parent and gives an empty string, which chooseNativeLibraryPath skips.
std::string folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path().string() : std::string();
}

}  // namespace

std::unique_ptr<NativeLibrary> NativeLibrary::open(const std::string& path) {
    // Drops a message left by an earlier loader call, so that the one reported below belongs to
    // this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols out of the lookups of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        throw NativeLibraryError("could not load the native library " + path + ": " +
                                 loaderMessage());
    }
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<NativeLibrary>(new NativeLibrary(handle, path));
}

std::unique_ptr<NativeLibrary> NativeLibrary::fromProcess() {
    // A null name gives the program's own handle, which covers the executable and the libraries
    // loaded with it at startup, but not one opened only with RTLD_LOCAL.
    void* handle = dlopen(nullptr, RTLD_NOW);
    if (handle == nullptr || dlsym(handle, "export_content_hash") == nullptr) {
        throw NativeLibraryError(std::string("the native library is not part of this process"));
    }
    return std::unique_ptr<NativeLibrary>(new NativeLibrary(handle, "(this process)"));
}

std::unique_ptr<NativeLibrary> nativeLibraryFromProcess() { return NativeLibrary::fromProcess(); }

void* NativeLibrary::symbol(const char* name) const {
    void* found = dlsym(m_handle, name);
    if (found == nullptr) {
        throw NativeLibraryError("the native library " + m_path + " has no export " + name);
    }
    return found;
}

int32_t NativeLibrary::contentHash() const {
    // Looks the symbol up itself instead of going through m_exports, so the hash can be read
    // before bindExports has run.
    int32_t (*hash)() = nullptr;
    bindTo(hash, symbol("export_content_hash"));
    return hash();
}

void NativeLibrary::bindExports() {
    // Filled aside and assigned only at the end: when a symbol is missing, the throw leaves
    // m_exports as it was.
    Exports bound;
    bindTo(bound.dispatchPrimary, symbol("export_dispatch_primary"));
    bindTo(bound.dispatchSync, symbol("dispatch_sync"));
    bindTo(bound.bufferNew, symbol("tambrel_buffer_new"));
    bindTo(bound.bufferResize, symbol("tambrel_buffer_resize"));
    bindTo(bound.bufferFree, symbol("tambrel_buffer_free"));
    bindTo(bound.resultFree, symbol("tambrel_result_free"));
    bindTo(bound.setReplyCallback, symbol("tambrel_set_reply_callback"));
    bindTo(bound.setLogCallback, symbol("tambrel_set_log_callback"));
    m_exports = bound;
}

void checkNativeContentHash(const NativeLibrary& library) {
    const int32_t actual = library.contentHash();
    if (actual != kExpectedNativeContentHash) {
        throw StateError(
            QStringLiteral("the application module and the native library are out of sync "
                           "(expected content hash %1, the library %2 has %3); rebuild them "
                           "together")
                .arg(kExpectedNativeContentHash)
                .arg(QString::fromStdString(library.path()))
                .arg(actual));
    }
}

NativeLibraryLoaderConfig nativeLibraryLoaderConfig() {
    NativeLibraryLoaderConfig config;
    // An empty value counts as unset. A set one replaces only the build folder; the two folders
    // below are still added after it.
    if (const char* dir = std::getenv(kNativeLibraryDirVariable); dir != nullptr && *dir != 0) {
        config.folders.emplace_back(dir);
    } else {
#ifdef TAMBREL_NATIVE_BUILD_DIR
        config.folders.emplace_back(TAMBREL_NATIVE_BUILD_DIR);
#endif
    }
    Dl_info info;
    // The address of this very function tells which loaded file holds this code, be it a shared
    // module or the executable.
    if (dladdr(reinterpret_cast<void*>(&nativeLibraryLoaderConfig), &info) != 0 &&
        info.dli_fname != nullptr) {
        std::error_code ec;
        auto module = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec) config.folders.push_back(folderOf(module));
    }
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) config.folders.push_back(folderOf(executable));
    return config;
}

std::string chooseNativeLibraryPath(const NativeLibraryLoaderConfig& config) {
    for (const auto& folder : config.folders) {
        // An empty folder joined with the file name gives the bare name, and the check below would
        // then look in the current directory.
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / config.fileName;
        std::error_code ec;
        // With the error code, a folder that cannot be read counts as not holding the file instead
        // of throwing. For folders /a and /b with the file only in /b, the result is
        // /b/libtambrel_native.so.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
    // Without a slash in the name, dlopen goes through the system's search path.
    return config.fileName;
}

std::unique_ptr<NativeLibrary> openNativeLibrary(const NativeLibraryLoaderConfig& config) {
    return NativeLibrary::open(chooseNativeLibraryPath(config));
}

}  // namespace tambrel::bridge
