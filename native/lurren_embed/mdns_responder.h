#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "lurren_embed/lan_addresses.h"

namespace tambrel::lurren_embed {

struct MdnsOptions {
    // The IPv4 addresses of the interfaces to work on. Empty: every interface that is up,
    // multicast-capable and not loopback, re-read while the responder runs, so that addresses
    // that come and go are announced and joined.
    std::vector<Ipv4> interfaces;
    // The UDP port of the multicast group; tests that cannot use a private network namespace
    // use a port of their own.
    uint16_t port = 5353;
};

// One service to announce. Names are dotted with a final dot.
struct MdnsService {
    std::string instance;     // one label
    std::string serviceType;  // "_tambrel-wtp._tcp.local."
    std::string host;         // "<instance>.local."
    uint16_t port = 0;
    std::vector<std::string> txt;  // "key=value", in order
};

// A service instance a browse has resolved: its name, port, the IPv4 addresses of its host and
// its TXT strings.
struct MdnsResolved {
    std::string fullName;  // "instance._tambrel-wtp._tcp.local."
    uint16_t port = 0;
    std::vector<Ipv4> addresses;
    std::vector<std::string> txt;
};

// A small multicast DNS responder and browser (RFC 6762, RFC 6763) on a thread of its own:
// one UDP socket on the mDNS port (shared with other responders on the machine), joined to the
// group on each interface. It announces its services when they are registered (twice, a second
// apart), answers queries for them with the addresses of the interfaces, says goodbye (records
// with a lifetime of 0) when they are unregistered or the responder shuts down, and browses:
// it asks for a service type with growing pauses, asks for what is missing of each instance
// found, and reports every instance whose SRV, TXT and address records are complete (again when
// they change). Name conflicts are not probed for: instance names carry part of the server's
// key.
//
// Requests return once they are handed to the responder's thread, not when the network has
// seen them. Thread-safe; the destructor shuts down. Callbacks run on the responder's thread
// and must not call shutdown() or destroy the responder.
class MdnsResponder {
public:
    // Opens and joins the socket and starts the thread. Fails with "mDNS socket: " and the
    // system's text.
    [[nodiscard]] static base::Result<std::unique_ptr<MdnsResponder>> create(MdnsOptions options);
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    // Checks the records (a name or label too long, a TXT string above 255 bytes fail here,
    // with the reason) and announces them. Returns the full service name.
    [[nodiscard]] base::Result<std::string> register_service(const MdnsService& service);
    // Says goodbye for the service and forgets it; unknown names are ignored.
    void unregister_service(const std::string& fullName);
    // Starts browsing the type; `onResolved` is called for each resolution.
    [[nodiscard]] base::Status browse(const std::string& serviceType,
                                      std::function<void(const MdnsResolved&)> onResolved);
    // Goodbyes for every service, then the thread ends. Idempotent.
    void shutdown();

private:
    struct Impl;
    explicit MdnsResponder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tambrel::lurren_embed
