#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tambrel::testing {

// A loopback port where nothing listens, for as long as this lives: a connection to it is
// refused at once. The port stays bound (without listening), so no other server started in the
// meantime, by this test or by one running beside it, can take it and answer in its place; a
// port that was free a moment ago gives no such promise.
class ClosedPort {
public:
    ClosedPort() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0) throw std::runtime_error("no socket for a closed port");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(m_socket);
            throw std::runtime_error("could not hold a closed port");
        }
        m_port = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(m_socket); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    // "<scheme>://127.0.0.1:<port><path>"
    [[nodiscard]] std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    int m_socket = -1;
    uint16_t m_port = 0;
};

}  // namespace tambrel::testing
