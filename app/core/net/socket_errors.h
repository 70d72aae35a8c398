#pragma once

// The two socket failures a person can act on apart from a dropped connection: nothing answers
// at the address, or the address has no host. Both are SocketErrors, so every caller that tells
// only socket failures apart still catches them as one.

#include "core/errors.h"

namespace tambrel {

// Nothing listens at the address: the service is not running there (or a firewall refused).
class ConnectionRefusedError : public SocketError {
    TAMBREL_ERROR_CLASS(ConnectionRefusedError)
public:
    using SocketError::SocketError;
};

// The host name has no address: mistyped, or no name service answers.
class HostNotFoundError : public SocketError {
    TAMBREL_ERROR_CLASS(HostNotFoundError)
public:
    using SocketError::SocketError;
};

}  // namespace tambrel
