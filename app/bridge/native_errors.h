#pragma once

#include "core/errors.h"

namespace tambrel::bridge {

// A native function that can fail returned its error: reason() is the library's message.
class NativeCallException : public Error {
    TAMBREL_ERROR_CLASS(NativeCallException)
public:
    using Error::Error;
};

// A fault inside the native library (bad arguments, an exception in a handler), or a synchronous
// call that could not be made; reason() carries the library's or the bridge's text.
class NativePanicException : public Error {
    TAMBREL_ERROR_CLASS(NativePanicException)
public:
    using Error::Error;
};

// The native library file could not be found or opened; reason() carries the system's message.
class NativeLibraryError : public Error {
    TAMBREL_ERROR_CLASS(NativeLibraryError)
public:
    using Error::Error;
};

}  // namespace tambrel::bridge
