/*
 * Decides from the text alone, without a name lookup, whether a host counts as local.
 * isLocalOrPrivateHost first normalises the text, then tries local names, IPv6 literals and
 * numeric forms in that order. Literals that parse go to localAddress, which sends IPv4 and
 * IPv4-mapped addresses on to the range table in localIpv4. Address-like text that cannot be read
 * counts as local, so a false answer means an ordinary name or a well-formed address outside the
 * listed ranges.
 */
#include "core/net/public_host.h"

#include <QtCore/QString>
#include <QtNetwork/QHostAddress>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace tambrel {

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
    // The size check comes first because the unsigned subtraction would wrap for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool localIpv4(uint32_t a) {
    const auto in = [a](uint32_t net, int bits) {
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        return (a & mask) == net;
    };
    return in(0x00000000, 8) ||   // "this network"
           in(0x0A000000, 8) ||   // private
           in(0x64400000, 10) ||  // shared address space (carrier-grade NAT)
           in(0x7F000000, 8) ||   // loopback
           in(0xA9FE0000, 16) ||  // link-local
           in(0xAC100000, 12) ||  // private
           in(0xC0000000, 24) ||  // IETF protocol assignments
           in(0xC0A80000, 16) ||  // private
           in(0xC6120000, 15) ||  // benchmarking
           in(0xE0000000, 4) ||   // multicast
           in(0xF0000000, 4);     // reserved, broadcast
}

bool localAddress(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return localIpv4(address.toIPv4Address());
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) return localIpv4(v4);
    return address.isNull() || address.isLoopback() || address.isLinkLocal() ||
           address.isSiteLocal() || address.isUniqueLocalUnicast() || address.isMulticast() ||
           address == QHostAddress::AnyIPv6;
}

}  // namespace

bool isLocalOrPrivateHost(std::string_view hostText) {
    std::string host(hostText);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!host.empty() && host.back() == '.') host.pop_back();  // "localhost." is localhost
    if (host.empty()) return true;
    const bool bracketed = host.front() == '[';
    if (bracketed) {
        // A lone "[" returns here too, so the substr below has both brackets to cut off.
        if (host.back() != ']') return true;
        host = host.substr(1, host.size() - 2);
    }
    if (host == "localhost" || endsWith(host, ".localhost") || endsWith(host, ".local"))
        return true;
    QHostAddress address;
    if (bracketed || host.find(':') != std::string::npos) {
        // Only IPv6 literals are bracketed or hold a colon; one that does not parse is no public
        // name either.
        return !address.setAddress(QString::fromStdString(host)) || localAddress(address);
    }
    const size_t lastDot = host.rfind('.');
    // Without a dot the whole host is the last label, which is how "2130706433" is found to be
    // numeric.
    const std::string last = lastDot == std::string::npos ? host : host.substr(lastDot + 1);
    const bool numericTail =
        !last.empty() && (std::all_of(last.begin(), last.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; }) ||
                          (last.size() > 1 && last[0] == '0' && last[1] == 'x'));
    if (!numericTail) return false;
    // A plain dotted quad is judged by its range; any other numeric form is refused outright.
    int dots = 0;
    for (char c : host) dots += c == '.' ? 1 : 0;
    const bool plain = dots == 3 && address.setAddress(QString::fromStdString(host)) &&
                       address.protocol() == QAbstractSocket::IPv4Protocol &&
                       address.toString().toStdString() == host;
    return !plain || localAddress(address);
}

}  // namespace tambrel
