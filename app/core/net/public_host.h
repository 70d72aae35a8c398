#pragma once

#include <string_view>

namespace tambrel {

// Whether a URL's host names this device or a network that is not the public internet: the name
// "localhost" (and names under it), mDNS names under ".local", and literal addresses that are
// unspecified, loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7), shared (100.64/10),
// link-local (169.254/16, fe80::/10), site-local, multicast, broadcast or reserved (0/8, 240/4),
// IPv4-mapped IPv6 judged as the IPv4 address. A host whose last label is numeric but that is no
// plain address ("127.1", "0x7f.1", "2130706433") counts as local too, since some resolvers read
// such forms as addresses. An empty host counts as local. Names are not resolved.
//
// `host` is the host part of a URL as written: IPv6 literals may keep their brackets.
[[nodiscard]] bool isLocalOrPrivateHost(std::string_view host);

}  // namespace tambrel
