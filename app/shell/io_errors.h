#pragma once

#include "core/errors.h"

namespace tambrel::shell {

// The failure kinds that screens tell apart (friendlyErrorSentence) and that core/errors.h does
// not name yet. Network clients and platform bridges throw these, or subclasses of them, so that
// a screen can say what went wrong without knowing the client.

// The socket layer failed: connection refused or reset, host lookup failed, network unreachable.
class SocketError : public Error {
    TAMBREL_ERROR_CLASS(SocketError)
public:
    using Error::Error;
};

// A broken or malformed HTTP exchange.
class HttpProtocolError : public Error {
    TAMBREL_ERROR_CLASS(HttpProtocolError)
public:
    using Error::Error;
};

// A call into a platform service that answered with an error code.
class PlatformCallError : public Error {
    TAMBREL_ERROR_CLASS(PlatformCallError)
public:
    using Error::Error;
};

// Any other input/output failure: TLS handshake or certificate, WebSocket, process streams.
class IoError : public Error {
    TAMBREL_ERROR_CLASS(IoError)
public:
    using Error::Error;
};

}  // namespace tambrel::shell
