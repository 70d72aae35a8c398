/*
 * Implements an mDNS responder and browser on one IPv4 UDP socket, served by one thread that runs
 * a private io_context. The public methods check their input on the caller's thread and post the
 * real work, so services, caches and joined interfaces need no lock. An incoming packet is parsed
 * and goes either to on_query, which answers from the registered services, or to on_response,
 * which fills the browse caches and reports instances once they are complete. Timers follow
 * interface changes, repeat announcements and ask again for what a browse still lacks. shutdown
 * posts the closing step and joins the thread, and nothing can be registered or browsed after it.
 */
#include "lurren_embed/mdns_responder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "lurren_embed/dns_message.h"
#include "lurren_embed/mdns_format.h"

namespace tambrel::lurren_embed {

namespace net = boost::asio;
using udp = net::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kRefreshInterval{5};
constexpr std::chrono::milliseconds kBrowseTick{250};
constexpr std::chrono::seconds kFirstRequery{1};
constexpr std::chrono::seconds kMaxRequery{60};
constexpr std::chrono::seconds kAskAgainAfter{1};
constexpr std::chrono::seconds kAnnounceAgainAfter{1};
// What a browse keeps at most of each kind; a busy or hostile network cannot grow it further.
constexpr size_t kMaxCached = 1024;
// Answers to legacy (not port 5353) askers carry at most this lifetime (RFC 6762 section 6.7).
constexpr uint32_t kLegacyTtl = 10;

// DNS names compare without regard to ASCII case, so the caches are keyed by the lower-cased text.
// The cast to unsigned char matters because tolower is undefined for negative values.
std::string key_of(const dns::Name& name) {
    std::string text = dns::name_text(name);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The suffix alone does not count: at least one label, the instance, must stand before it.
bool ends_with(const dns::Name& name, const dns::Name& suffix) {
    if (name.size() <= suffix.size()) return false;
    const dns::Name tail(name.end() - static_cast<std::ptrdiff_t>(suffix.size()), name.end());
    return dns::same_name(tail, suffix);
}

// Interfaces that can carry multicast DNS: up, multicast-capable, not loopback, IPv4.
std::vector<Ipv4> multicast_interfaces() {
    std::vector<Ipv4> out;
    ifaddrs* list = nullptr;
    // A failure looks like having no interfaces; the next refresh asks the system again.
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs lists interfaces without an address too, with a null ifa_addr.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = it->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        // Ipv4 values are kept in host byte order, which is what address_v4 takes as an integer.
        out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A question of type ANY matches every record type, so one such question can draw several answers.
bool is_question_for(const dns::Question& q, const dns::Name& name, dns::Type type) {
    return dns::same_name(q.name, name) && (q.type == static_cast<uint16_t>(type) ||
                                            q.type == static_cast<uint16_t>(dns::Type::Any));
}

}  // namespace

// Handlers capture a raw pointer to this object. That holds because shutdown joins the thread
// before the object is destroyed.
struct MdnsResponder::Impl {
    // The records of one service, built once at registration. Address records are left out because
    // they depend on the interfaces joined at the time of sending.
    struct Registered {
        std::string fullText;
        dns::Name type;
        dns::Name full;
        dns::Name host;
        dns::Record ptr;
        dns::Record enumeration;
        dns::Record srv;
        dns::Record txt;
    };

    // One service instance seen in a browse. The name keeps the spelling received, while its map
    // key is lower-cased; reported is empty until the first report and then holds the last one.
    struct Instance {
        dns::Name name;
        std::optional<MdnsResolved> reported;
        Clock::time_point lastAsked{};
    };

    // What a browse has learned so far. SRV and TXT data are keyed by instance name and addresses
    // by the host name that SRV records point to, so the parts may arrive in separate packets.
    struct Browse {
        dns::Name type;
        std::function<void(const MdnsResolved&)> onResolved;
        std::chrono::seconds interval = kFirstRequery;
        Clock::time_point nextQuery{};
        std::map<std::string, Instance> instances;
        std::map<std::string, dns::Record> srv;
        std::map<std::string, std::vector<std::string>> txt;
        std::map<std::string, std::set<Ipv4>> hosts;
    };

    explicit Impl(MdnsOptions o) : options(std::move(o)) {}

    MdnsOptions options;
    net::io_context io;
    // Keeps io.run() from returning while no work is pending; close() resets it so that the thread
    // can end.
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
    // Declared after io, as are the timers, so that they are destroyed before the context they
    // use.
    udp::socket socket{io};
    udp::endpoint group;
    net::steady_timer refreshTimer{io};
    net::steady_timer announceTimer{io};
    net::steady_timer browseTimer{io};
    std::thread thread;
    // Set by the calling thread to refuse new requests, whereas stopping is set on the responder's
    // thread once closing is done there.
    std::atomic<bool> shutDown{false};
    // Never set back to false, so a responder serves one browse in its lifetime.
    std::atomic<bool> browsing{false};

    // Everything below is touched on the responder's thread only.
    std::vector<Ipv4> joined;
    std::vector<Registered> services;
    std::optional<Browse> browse;
    // One receive is outstanding at a time, so this buffer and sender stay unchanged until the
    // packet in them has been handled.
    std::array<uint8_t, mdns::kMaxPacket> buffer{};
    udp::endpoint sender;
    bool stopping = false;

    // Each step runs only if those before it succeeded, so ec holds the first failure. The reuse
    // options must be set before bind to have any effect on it.
    base::Status open() {
        boost::system::error_code ec;
        group = udp::endpoint(net::ip::make_address_v4(std::string(mdns::kGroup)), options.port);
        socket.open(udp::v4(), ec);
        if (!ec) socket.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) {
            // Other responders on the machine listen on the same port.
            int one = 1;
            if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) !=
                0) {
                ec = boost::system::error_code(errno, boost::system::system_category());
            }
        }
        if (!ec) socket.bind(udp::endpoint(net::ip::address_v4::any(), options.port), ec);
        // Lets other programs on this machine receive what is sent here.
        if (!ec) socket.set_option(net::ip::multicast::enable_loopback(true), ec);
        // RFC 6762 section 11 asks for an IP TTL of 255.
        if (!ec) socket.set_option(net::ip::multicast::hops(255), ec);
        if (ec) return base::Error::io_error("mDNS socket: " + ec.message());
        // Runs before the thread exists, so touching joined here cannot race. Joining no interface
        // does not make open fail.
        refresh_interfaces();
        return base::ok_status();
    }

    // The first receive and the refresh timer are set up before the thread starts, so nothing else
    // uses the socket or timers meanwhile.
    void start() {
        do_receive();
        schedule_refresh();
        thread = std::thread([this] { io.run(); });
    }

    // Joins the group on interfaces that appeared and leaves those that went away.
    bool refresh_interfaces() {
        std::vector<Ipv4> wanted =
            options.interfaces.empty() ? multicast_interfaces() : options.interfaces;
        // Sorting both serves the binary searches below and makes the comparison with joined
        // independent of the order given.
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        if (wanted == joined) return false;
        std::vector<Ipv4> now;
        boost::system::error_code ec;
        // Errors from leaving are ignored, since the interface may already be gone.
        for (Ipv4 gone : joined) {
            if (!std::binary_search(wanted.begin(), wanted.end(), gone)) {
                socket.set_option(net::ip::multicast::leave_group(group.address().to_v4(),
                                                                  net::ip::address_v4(gone)),
                                  ec);
            }
        }
        for (Ipv4 address : wanted) {
            // Interfaces already joined are carried over, not joined twice. As wanted is walked in
            // order, now stays sorted for the next call.
            if (std::binary_search(joined.begin(), joined.end(), address)) {
                now.push_back(address);
                continue;
            }
            socket.set_option(net::ip::multicast::join_group(group.address().to_v4(),
                                                             net::ip::address_v4(address)),
                              ec);
            // An interface that cannot join now is tried again at the next refresh.
            if (!ec) now.push_back(address);
        }
        // Compares with what was really joined: if joined is {A}, wanted is {A, B} and B fails,
        // the result is false and nothing is announced.
        const bool changed = now != joined;
        joined = std::move(now);
        return changed;
    }

    void schedule_refresh() {
        refreshTimer.expires_after(kRefreshInterval);
        refreshTimer.async_wait([this](boost::system::error_code ec) {
            // A cancelled wait or a closing responder ends the chain here; otherwise the timer is
            // set again below.
            if (ec || stopping) return;
            if (options.interfaces.empty() && refresh_interfaces()) {
                // An announcement carries the current addresses, so peers learn of the change
                // without asking.
                for (const auto& s : services) send(announcement(s, false));
            }
            schedule_refresh();
        });
    }

    // Encodes once and sends one copy through each joined interface. A failure on one does not
    // keep the others from getting theirs, and with no interface joined nothing is sent.
    void send(const dns::Message& message) {
        auto bytes = dns::encode(message);
        if (!bytes.ok() || stopping) return;
        boost::system::error_code ec;
        for (Ipv4 address : joined) {
            socket.set_option(net::ip::multicast::outbound_interface(net::ip::address_v4(address)),
                              ec);
            if (ec) continue;
            socket.send_to(net::buffer(*bytes), group, 0, ec);
        }
    }

    std::vector<dns::Record> address_records(const Registered& s, uint32_t ttl) const {
        std::vector<dns::Record> out;
        // Lists every joined address, whichever interface the message later leaves through.
        for (Ipv4 address : joined) out.push_back(dns::a_record(s.host, address, ttl));
        return out;
    }

    dns::Message announcement(const Registered& s, bool goodbye) const {
        dns::Message m;
        m.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        m.answers = {s.ptr, s.srv, s.txt, s.enumeration};
        for (auto& r : address_records(s, mdns::kHostRecordTtl)) m.answers.push_back(std::move(r));
        if (goodbye) {
            // A lifetime of zero tells receivers to drop the records from their caches.
            for (auto& r : m.answers) r.ttl = 0;
        }
        return m;
    }

    void do_receive() {
        socket.async_receive_from(net::buffer(buffer), sender,
                                  [this](boost::system::error_code ec, std::size_t n) {
                                      // Closing the socket aborts the pending receive, which ends
                                      // the loop. Other receive errors skip the packet and
                                      // listening goes on.
                                      if (stopping || ec == net::error::operation_aborted) return;
                                      if (!ec) on_packet(base::ByteView(buffer.data(), n));
                                      do_receive();
                                  });
    }

    void on_packet(base::ByteView packet) {
        auto message = dns::parse(packet);
        // Packets that do not parse are dropped without an answer.
        if (!message.ok()) return;
        if (message->is_response()) {
            on_response(*message);
        } else {
            on_query(*message);
        }
    }

    // A known answer that is still fresh enough need not be sent (RFC 6762 section 7.1).
    static bool known(const dns::Message& query, const dns::Record& ours) {
        // The asker's copy counts when at least half the lifetime is left: for a PTR record of
        // 4500 s that means 2250 s or more.
        for (const auto& r : query.answers) {
            if (r.type == ours.type && dns::same_name(r.name, ours.name) &&
                dns::same_name(r.target, ours.target) && r.ttl >= ours.ttl / 2) {
                return true;
            }
        }
        return false;
    }

    void on_query(const dns::Message& query) {
        dns::Message reply;
        reply.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        auto add = [](std::vector<dns::Record>& to, const dns::Record& r) {
            for (const auto& have : to) {
                if (have.type == r.type && dns::same_name(have.name, r.name) &&
                    have.ipv4 == r.ipv4) {
                    return;
                }
            }
            to.push_back(r);
        };
        for (const auto& s : services) {
            for (const auto& q : query.questions) {
                // The SRV, TXT and address records travel along as additionals, so a browser can
                // resolve the service from this one reply.
                if (is_question_for(q, s.type, dns::Type::Ptr) && !known(query, s.ptr)) {
                    add(reply.answers, s.ptr);
                    add(reply.additionals, s.srv);
                    add(reply.additionals, s.txt);
                    for (const auto& a : address_records(s, mdns::kHostRecordTtl))
                        add(reply.additionals, a);
                }
                if (is_question_for(q, s.enumeration.name, dns::Type::Ptr))
                    add(reply.answers, s.enumeration);
                if (is_question_for(q, s.full, dns::Type::Srv)) {
                    add(reply.answers, s.srv);
                    for (const auto& a : address_records(s, mdns::kHostRecordTtl))
                        add(reply.additionals, a);
                }
                if (is_question_for(q, s.full, dns::Type::Txt)) add(reply.answers, s.txt);
                if (is_question_for(q, s.host, dns::Type::A)) {
                    for (const auto& a : address_records(s, mdns::kHostRecordTtl))
                        add(reply.answers, a);
                }
            }
        }
        // When no question concerns a registered service, silence is the answer; other responders
        // on the network may reply.
        if (reply.answers.empty()) return;
        if (sender.port() == options.port) return send(reply);
        // A legacy asker (not on the mDNS port) gets a plain unicast DNS answer.
        reply.id = query.id;
        // Ordinary DNS resolvers match a reply by its id and question, so both are copied from the
        // query.
        reply.questions = query.questions;
        for (auto* section : {&reply.answers, &reply.additionals}) {
            for (auto& r : *section) {
                // In mDNS the top bit of the class is the cache-flush flag; a plain DNS client
                // would read it as part of the class number.
                r.klass &= static_cast<uint16_t>(~dns::kTopBit);
                r.ttl = std::min(r.ttl, kLegacyTtl);
            }
        }
        auto bytes = dns::encode(reply);
        if (!bytes.ok()) return;
        boost::system::error_code ec;
        socket.send_to(net::buffer(*bytes), sender, 0, ec);
    }

    // Works in two passes over answers and additionals together: service records first, then
    // addresses, because an address record may stand before the SRV record that names its host.
    void on_response(const dns::Message& response) {
        if (!browse) return;
        Browse& b = *browse;
        std::vector<const dns::Record*> records;
        for (const auto* section : {&response.answers, &response.additionals}) {
            for (const auto& r : *section) records.push_back(&r);
        }
        for (const dns::Record* r : records) {
            const auto type = static_cast<dns::Type>(r->type);
            if (type == dns::Type::Ptr && dns::same_name(r->name, b.type) &&
                ends_with(r->target, b.type)) {
                const std::string key = key_of(r->target);
                if (r->ttl == 0) {
                    // Forgets the last report as well, so an instance that returns is reported
                    // again even if nothing about it changed.
                    b.instances.erase(key);
                } else if (b.instances.count(key) != 0 || b.instances.size() < kMaxCached) {
                    // A full cache still accepts updates for keys it already holds; only new keys
                    // are turned away.
                    b.instances[key].name = r->target;
                }
            } else if (type == dns::Type::Srv && ends_with(r->name, b.type)) {
                const std::string key = key_of(r->name);
                if (r->ttl == 0) {
                    b.srv.erase(key);
                } else if (b.srv.count(key) != 0 || b.srv.size() < kMaxCached) {
                    b.srv[key] = *r;
                }
            } else if (type == dns::Type::Txt && ends_with(r->name, b.type)) {
                const std::string key = key_of(r->name);
                if (r->ttl == 0) {
                    b.txt.erase(key);
                } else if (b.txt.count(key) != 0 || b.txt.size() < kMaxCached) {
                    b.txt[key] = r->texts;
                }
            }
        }
        // Addresses only of hosts that a known service names.
        std::set<std::string> hosts;
        for (const auto& [key, srv] : b.srv) hosts.insert(key_of(srv.target));
        for (const dns::Record* r : records) {
            if (static_cast<dns::Type>(r->type) != dns::Type::A) continue;
            const std::string key = key_of(r->name);
            // An address that arrives in a packet before its SRV record is dropped here. The
            // instance then stays incomplete and browse_tick asks for the address.
            if (hosts.count(key) == 0) continue;
            if (r->ttl == 0) {
                // May leave an empty set behind, which evaluate and complete treat the same as no
                // entry.
                b.hosts[key].erase(r->ipv4);
            } else if (b.hosts[key].size() < kMaxCached) {
                b.hosts[key].insert(r->ipv4);
            }
        }
        // Every instance is checked again, since one address record can complete or change several
        // that share a host.
        for (auto& [key, instance] : b.instances) evaluate(b, key, instance);
    }

    // Reports an instance once it has a port, TXT data and at least one address, and afterwards
    // only when one of these changes.
    void evaluate(Browse& b, const std::string& key, Instance& instance) {
        auto srv = b.srv.find(key);
        auto txt = b.txt.find(key);
        if (srv == b.srv.end() || txt == b.txt.end()) return;
        auto host = b.hosts.find(key_of(srv->second.target));
        if (host == b.hosts.end() || host->second.empty()) return;
        MdnsResolved resolved;
        resolved.fullName = dns::name_text(instance.name);
        resolved.port = srv->second.port;
        // The set yields addresses in ascending order, so the same addresses compare equal below
        // however they arrived.
        resolved.addresses.assign(host->second.begin(), host->second.end());
        resolved.txt = txt->second;
        if (instance.reported && instance.reported->port == resolved.port &&
            instance.reported->addresses == resolved.addresses &&
            instance.reported->txt == resolved.txt) {
            return;
        }
        instance.reported = resolved;
        // Runs on the responder's thread: a slow callback holds up packets and timers, and it must
        // not call shutdown, which would join the thread it runs on.
        if (b.onResolved) b.onResolved(resolved);
    }

    // Tests the same conditions that evaluate needs for a report, so the follow-up questions stop
    // once an instance can be reported.
    bool complete(const Browse& b, const std::string& key) const {
        auto srv = b.srv.find(key);
        if (srv == b.srv.end() || b.txt.count(key) == 0) return false;
        auto host = b.hosts.find(key_of(srv->second.target));
        return host != b.hosts.end() && !host->second.empty();
    }

    void browse_tick() {
        if (!browse || stopping) return;
        Browse& b = *browse;
        const auto now = Clock::now();
        if (now >= b.nextQuery) {
            dns::Message q;
            q.questions.push_back({b.type, static_cast<uint16_t>(dns::Type::Ptr), dns::kClassIn});
            send(q);
            b.nextQuery = now + b.interval;
            // The gaps between queries grow as 1, 2, 4, 8, 16, 32 and then 60 seconds, each
            // rounded up to the next tick.
            b.interval = std::min(b.interval * 2, kMaxRequery);
        }
        for (auto& [key, instance] : b.instances) {
            // An instance still lacking data is asked about at most once a second, though the tick
            // runs four times as often.
            if (complete(b, key) || now - instance.lastAsked < kAskAgainAfter) continue;
            instance.lastAsked = now;
            dns::Message q;
            q.questions.push_back(
                {instance.name, static_cast<uint16_t>(dns::Type::Srv), dns::kClassIn});
            q.questions.push_back(
                {instance.name, static_cast<uint16_t>(dns::Type::Txt), dns::kClassIn});
            // The host name is known only from the SRV record, so the address question has to wait
            // for it.
            if (auto srv = b.srv.find(key); srv != b.srv.end()) {
                q.questions.push_back(
                    {srv->second.target, static_cast<uint16_t>(dns::Type::A), dns::kClassIn});
            }
            send(q);
        }
        browseTimer.expires_after(kBrowseTick);
        browseTimer.async_wait([this](boost::system::error_code ec) {
            if (!ec) browse_tick();
        });
    }

    // The goodbyes must go out before stopping is set, because send does nothing afterwards.
    // Cancelling the timers, closing the socket and dropping the work guard then leave io.run()
    // nothing to wait for.
    void close() {
        if (stopping) return;
        for (const auto& s : services) send(announcement(s, true));
        services.clear();
        stopping = true;
        boost::system::error_code ignored;
        refreshTimer.cancel();
        announceTimer.cancel();
        browseTimer.cancel();
        socket.close(ignored);
        work.reset();
    }
};

MdnsResponder::MdnsResponder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

MdnsResponder::~MdnsResponder() { shutdown(); }

base::Result<std::unique_ptr<MdnsResponder>> MdnsResponder::create(MdnsOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options));
    // If opening fails, the object is destroyed here before any thread has been started.
    TAMBREL_RETURN_IF_ERROR(impl->open());
    impl->start();
    return std::unique_ptr<MdnsResponder>(new MdnsResponder(std::move(impl)));
}

base::Result<std::string> MdnsResponder::register_service(const MdnsService& service) {
    Impl::Registered s;
    s.type = dns::name_of(service.serviceType);
    s.full = s.type;
    // The instance is inserted as a single label in front of the type.
    s.full.insert(s.full.begin(), service.instance);
    s.host = dns::name_of(service.host);
    s.fullText = dns::name_text(s.full);
    s.ptr = dns::ptr_record(s.type, s.full, mdns::kOtherRecordTtl);
    s.enumeration =
        dns::ptr_record(dns::name_of(mdns::kServiceEnumeration), s.type, mdns::kOtherRecordTtl);
    s.srv = dns::srv_record(s.full, service.port, s.host, mdns::kHostRecordTtl);
    s.txt = dns::txt_record(s.full, service.txt, mdns::kOtherRecordTtl);
    // Refused here, with the reason, rather than silently on the responder's thread.
    dns::Message check;
    // The address record is a placeholder with address 0, there so that the host name is checked
    // as an address owner too.
    check.answers = {s.ptr, s.srv, s.txt, dns::a_record(s.host, 0, 0)};
    auto encoded = dns::encode(check);
    if (!encoded.ok()) return encoded.error();
    if (m_impl->shutDown) return base::Error::unavailable("the mDNS responder has shut down");
    // Copied before s is moved into the handler. The caller gets the name without waiting for the
    // announcement to be sent.
    const std::string full = s.fullText;
    net::post(m_impl->io, [impl = m_impl.get(), s = std::move(s)]() mutable {
        if (impl->stopping) return;
        impl->services.push_back(std::move(s));
        impl->send(impl->announcement(impl->services.back(), false));
        // The second announcement, a second later (RFC 6762 section 8.3).
        impl->announceTimer.expires_after(kAnnounceAgainAfter);
        // Setting the expiry again cancels a pending wait, so the handler repeats all services,
        // not just the new one. With one registered at 0 s and another at 0.4 s, both are repeated
        // at 1.4 s.
        impl->announceTimer.async_wait([impl](boost::system::error_code ec) {
            if (ec || impl->stopping) return;
            for (const auto& registered : impl->services) {
                impl->send(impl->announcement(registered, false));
            }
        });
    });
    return full;
}

void MdnsResponder::unregister_service(const std::string& fullName) {
    if (m_impl->shutDown) return;
    net::post(m_impl->io, [impl = m_impl.get(), fullName] {
        auto it = std::find_if(impl->services.begin(), impl->services.end(),
                               [&](const Impl::Registered& s) {
                                   return dns::same_name(s.full, dns::name_of(fullName));
                               });
        // An unknown name, or one already withdrawn, is ignored.
        if (it == impl->services.end()) return;
        // The goodbye is built from the stored records, so it has to precede the erase.
        impl->send(impl->announcement(*it, true));
        impl->services.erase(it);
    });
}

base::Status MdnsResponder::browse(const std::string& serviceType,
                                   std::function<void(const MdnsResolved&)> onResolved) {
    if (m_impl->shutDown) return base::Error::unavailable("the mDNS responder has shut down");
    Impl::Browse b;
    b.type = dns::name_of(serviceType);
    if (b.type.empty()) return base::Error::invalid_argument("empty service type");
    b.onResolved = std::move(onResolved);
    // Claimed last, so a call refused for its service type does not use up the one browse. The
    // exchange lets just one of several concurrent callers through.
    if (m_impl->browsing.exchange(true)) {
        return base::Error::invalid_argument("this responder is already browsing");
    }
    net::post(m_impl->io, [impl = m_impl.get(), b = std::move(b)]() mutable {
        if (impl->stopping) return;
        impl->browse = std::move(b);
        // Sends the first query at once and starts the tick.
        impl->browse_tick();
    });
    return base::ok_status();
}

void MdnsResponder::shutdown() {
    // The first call does the work; a later or concurrent one returns immediately and does not
    // wait for the join.
    if (m_impl->shutDown.exchange(true)) return;
    // Handlers posted earlier run first, so a registration or withdrawal already queued is still
    // carried out before closing.
    net::post(m_impl->io, [impl = m_impl.get()] { impl->close(); });
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

}  // namespace tambrel::lurren_embed
