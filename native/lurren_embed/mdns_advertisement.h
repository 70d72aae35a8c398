#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lurren_embed/lan_types.h"
#include "lurren_embed/mdns_responder.h"

namespace tambrel::lurren_embed {

// The DNS label made of a device name: ASCII letters and digits kept, every other character
// (a whole UTF-8 sequence counts as one) replaced by "-", cut to 32 characters; "tambrel" when
// nothing but "-" remains.
[[nodiscard]] std::string sanitize_mdns_label(std::string_view deviceName);

// The label, "-" and the first 8 characters of the key.
[[nodiscard]] std::string mdns_instance_name(std::string_view deviceName,
                                             std::string_view publicKeyHex);

// A running advertisement: its own responder and the full service name it registered.
struct MdnsAdvertisement {
    std::unique_ptr<MdnsResponder> responder;
    std::string fullName;
};

// Announces the server ("_tambrel-wtp._tcp.local.", its port, TXT "pk", "dn", "v" in this
// order) on a responder of its own. Fails with "mDNS responder could not be created" or
// "mDNS service could not be registered", each with the responder's reason as its cause
// (already joined by ": "); a failed advertisement leaves no responder behind.
[[nodiscard]] base::Result<MdnsAdvertisement> advertise_server_mdns(const LanServerInfo& info,
                                                                    const MdnsOptions& options);

// Goodbye and shutdown; never fails.
void withdraw_advertisement(MdnsAdvertisement& advertisement);

}  // namespace tambrel::lurren_embed
