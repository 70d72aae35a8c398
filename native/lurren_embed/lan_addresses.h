#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace tambrel::lurren_embed {

// An IPv4 address as a number, first octet most significant (10.0.0.5 is 0x0A000005).
using Ipv4 = uint32_t;

[[nodiscard]] std::string ipv4_text(Ipv4 address);

// The order of LAN addresses, best kind first: 0 private ranges (10/8, 172.16/12, 192.168/16),
// 1 anything not listed, 2 shared address space (100.64/10), 3 link-local (169.254/16),
// 4 loopback (127/8).
[[nodiscard]] int rank_lan_address(Ipv4 address);

// Sorts by (rank, number) and drops repeats.
void order_lan_addresses(std::vector<Ipv4>& addresses);

// The machine's usable IPv4 addresses in that order: every interface address but loopback and
// link-local, each once. Fails with the system's error text when the interfaces cannot be
// listed.
[[nodiscard]] base::Result<std::vector<Ipv4>> collect_lan_addresses();

// The same from a given list (what collect_lan_addresses does after asking the system).
[[nodiscard]] std::vector<Ipv4> usable_lan_addresses(std::vector<Ipv4> all);

}  // namespace tambrel::lurren_embed
