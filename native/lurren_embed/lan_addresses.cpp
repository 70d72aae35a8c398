/*
 * Turns the system's interface list into ordered IPv4 addresses, held as host-order numbers.
 * collect_lan_addresses reads and converts them, then hands over to usable_lan_addresses, which
 * filters, sorts by rank and drops repeats without asking the system.
 */
#include "lurren_embed/lan_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace tambrel::lurren_embed {

std::string ipv4_text(Ipv4 address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

int rank_lan_address(Ipv4 address) {
    const uint32_t a = address >> 24;
    const uint32_t b = (address >> 16) & 0xFF;
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168)) return 0;
    if (a == 100 && b >= 64 && b <= 127) return 2;
    if (a == 169 && b == 254) return 3;
    if (a == 127) return 4;
    return 1;
}

void order_lan_addresses(std::vector<Ipv4>& addresses) {
    std::sort(addresses.begin(), addresses.end(), [](Ipv4 x, Ipv4 y) {
        return std::make_tuple(rank_lan_address(x), x) < std::make_tuple(rank_lan_address(y), y);
    });
    // std::unique removes only neighbouring repeats, so it relies on the sort above.
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

std::vector<Ipv4> usable_lan_addresses(std::vector<Ipv4> all) {
    // 0xA9FE is 169.254, the upper 16 bits of a link-local address.
    std::erase_if(all, [](Ipv4 a) { return (a >> 24) == 127 || (a >> 16) == 0xA9FE; });
    order_lan_addresses(all);
    return all;
}

base::Result<std::vector<Ipv4>> collect_lan_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return base::Error::io_error(std::strerror(errno));
    std::vector<Ipv4> all;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        all.push_back(ntohl(in->sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    return usable_lan_addresses(std::move(all));
}

}  // namespace tambrel::lurren_embed
