/*
 * Publishes the LAN server as an mDNS service and takes it down again. The device name is reduced
 * to a plain ASCII label and joined with a piece of the public key, and that instance name also
 * forms the host name. advertise_server_mdns gives each advertisement its own responder, which the
 * caller then owns until withdraw_advertisement says goodbye and releases it.
 */
#include "lurren_embed/mdns_advertisement.h"

#include <algorithm>

#include "lurren_embed/mdns_format.h"

namespace tambrel::lurren_embed {

namespace {

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The length of the UTF-8 sequence a lead byte starts; 1 for anything malformed.
size_t sequence_length(unsigned char lead) {
    // Bytes that cannot start a sequence, such as 0x80 to 0xC1 and 0xF5 upwards, all end up as 1.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

std::string sanitize_mdns_label(std::string_view deviceName) {
    std::string label;
    size_t i = 0;
    // The limit counts characters written, not bytes read, so a long run of multi-byte characters
    // is cut after 32 dashes.
    while (i < deviceName.size() && label.size() < mdns::kMaxLabelCharacters) {
        const auto c = static_cast<unsigned char>(deviceName[i]);
        if (is_ascii_alnum(c)) {
            label.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        label.push_back('-');
        size_t n = c < 0x80 ? 1 : sequence_length(c);
        // A sequence cut short by the end or by a byte that does not continue it counts only
        // as far as it goes.
        size_t taken = 1;
        // For E6 BC followed by "a", n is 3 but taken stops at 2, so one dash is written and the
        // "a" is kept.
        while (taken < n && i + taken < deviceName.size() &&
               (static_cast<unsigned char>(deviceName[i + taken]) & 0xC0) == 0x80) {
            ++taken;
        }
        i += taken;
    }
    // all_of is true for an empty range, so an empty name also gets the default label.
    if (std::all_of(label.begin(), label.end(), [](char c) { return c == '-'; })) {
        return std::string(mdns::kDefaultLabel);
    }
    return label;
}

// At most 32 + 1 + 8 = 41 characters, which fits the 63-byte limit of a DNS label. A key shorter
// than eight characters is used whole.
std::string mdns_instance_name(std::string_view deviceName, std::string_view publicKeyHex) {
    return sanitize_mdns_label(deviceName) + "-" +
           std::string(publicKeyHex.substr(0, mdns::kKeyPrefixCharacters));
}

base::Result<MdnsAdvertisement> advertise_server_mdns(const LanServerInfo& info,
                                                      const MdnsOptions& options) {
    auto responder = MdnsResponder::create(options);
    if (!responder.ok()) {
        return base::Error::unavailable("mDNS responder could not be created: " +
                                        responder.error().text);
    }
    MdnsService service;
    service.instance = mdns_instance_name(info.device_name, info.public_key_hex);
    service.serviceType = std::string(mdns::kServiceType);
    service.host = service.instance + "." + std::string(mdns::kLocalDomain);
    service.port = info.port;
    // "dn" carries the device name as given, not the reduced label, so peers can show it
    // unchanged.
    service.txt = {std::string(mdns::kTxtPublicKey) + "=" + info.public_key_hex,
                   std::string(mdns::kTxtDeviceName) + "=" + info.device_name,
                   std::string(mdns::kTxtVersion) + "=" + std::string(mdns::kTxtVersionValue)};
    auto registered = (*responder)->register_service(service);
    if (!registered.ok()) {
        (*responder)->shutdown();
        return base::Error::invalid_argument("mDNS service could not be registered: " +
                                             registered.error().text);
    }
    return MdnsAdvertisement{std::move(responder).value(), std::move(registered).value()};
}

void withdraw_advertisement(MdnsAdvertisement& advertisement) {
    // The pointer is reset below, so a second call does nothing.
    if (!advertisement.responder) return;
    // Must come before shutdown, after which the responder ignores the request.
    advertisement.responder->unregister_service(advertisement.fullName);
    advertisement.responder->shutdown();
    advertisement.responder.reset();
}

}  // namespace tambrel::lurren_embed
