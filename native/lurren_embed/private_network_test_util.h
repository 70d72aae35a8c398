#pragma once

// Runs network tests of multicast DNS where they touch nothing but themselves (not part of the
// library's interface): on a thread of their own inside a fresh network namespace (only its own
// loopback interface exists there), or, where namespaces cannot be made (no privilege), on the
// loopback interface with a multicast port of their own. Threads and sockets made by the body
// belong to that namespace.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "lurren_embed/mdns_responder.h"

namespace tambrel::lurren_embed::testing {

struct PrivateNetwork {
    MdnsOptions mdns;
    bool ownNamespace = false;
    // Empty when multicast works; otherwise why not.
    std::string unusable;
};

namespace detail {

inline bool bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_MULTICAST);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

inline int multicast_socket(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq group{};
    group.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
    group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A UDP port nobody uses now, for the group outside a namespace.
inline uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One datagram to the group on loopback, seen by a second member within two seconds.
inline std::string probe_multicast(uint16_t port) {
    const int a = multicast_socket(port);
    const int b = multicast_socket(port);
    std::string why;
    if (a < 0 || b < 0) {
        why = std::string("cannot join the multicast group on loopback: ") + std::strerror(errno);
    } else {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(port);
        group.sin_addr.s_addr = inet_addr("224.0.0.251");
        const char probe[] = "probe";
        ::sendto(a, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
        pollfd wait{b, POLLIN, 0};
        if (::poll(&wait, 1, 2000) != 1) why = "multicast datagrams do not come back on loopback";
    }
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    return why;
}

}  // namespace detail

// Runs `body` on a thread in the private network and returns what it found about it.
inline PrivateNetwork run_in_private_network(
    const std::function<void(const PrivateNetwork&)>& body) {
    PrivateNetwork network;
    std::thread runner([&] {
        network.ownNamespace = ::unshare(CLONE_NEWNET) == 0 && detail::bring_loopback_up();
        network.mdns.interfaces = {0x7F000001};
        network.mdns.port = network.ownNamespace ? 5353 : detail::free_udp_port();
        network.unusable = detail::probe_multicast(network.mdns.port);
        if (network.unusable.empty()) body(network);
    });
    runner.join();
    return network;
}

}  // namespace tambrel::lurren_embed::testing
