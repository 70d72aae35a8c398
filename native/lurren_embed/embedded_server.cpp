/*
 * Runs a LAN server inside the host process, one at a time, and looks for other servers on the
 * network. A start prepares the folder, key, store and port, begins serving, advertises if asked,
 * and only then records the server as running. Starts and stops take turns on slotMutex and may
 * hold it for long. The status is a separate copy under infoMutex, so asking for it does not wait
 * for them. Where both locks are needed, slotMutex is taken first.
 */
#include "lurren_embed/embedded_server.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/unicode_space.h"
#include "lan_server/event_loops.h"
#include "lurren_embed/lan_browse.h"
#include "lurren_embed/mdns_advertisement.h"
#include "lurren_embed/server_key.h"
#include "lurren_embed/store_registry.h"

namespace tambrel::lurren_embed {

namespace net = boost::asio;

namespace {

// Zero means no preference. hardware_concurrency may itself return 0 when the count is unknown,
// and least covers that too: with least 4, two cores give 4 threads and sixteen give 16.
size_t threads_or(size_t wanted, size_t least) {
    if (wanted != 0) return wanted;
    return std::max<size_t>(least, std::thread::hardware_concurrency());
}

// A name of nothing but spaces becomes the default. Names are trimmed before starts are compared,
// so " PC " and "PC" ask for the same server.
std::string trimmed_device_name(const std::string& name) {
    const std::string_view trimmed = base::trim_unicode_space(name);
    return trimmed.empty() ? std::string(kDefaultDeviceName) : std::string(trimmed);
}

// The folder as one canonical text, so that "a/../b" and "b" are the same store.
std::string canonical_folder(const std::string& folder) {
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist yet, which is needed because
    // start calls this before the folder is created.
    auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec) return folder;
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

struct EmbeddedServerHost::Impl {
    // What a start was asked for, to tell a repeated start from a different one.
    struct Arguments {
        std::string folder;
        // The port as asked for, 0 if the choice was left open; the port really bound is in
        // info.port.
        uint16_t port = 0;
        std::string deviceName;
        bool advertise = false;
    };

    struct Running {
        LanServerInfo info;
        Arguments asked;
        std::unique_ptr<lan_server::LanServer> server;
        // Empty when advertising was not asked for or did not succeed.
        std::optional<MdnsAdvertisement> advertisement;
    };

    explicit Impl(EmbeddedServerOptions o)
        : options(std::move(o)),
          loops(options.ioThreads != 0 ? options.ioThreads : kDefaultLoops),
          blocking(threads_or(options.blockingThreads, 4)),
          registry(base::default_file_system()) {}

    // The server is stopped first, while the loops and the thread pool it was bound with are still
    // running. join then waits for the work left on the pool.
    ~Impl() {
        stop();
        loops.stop();
        blocking.join();
    }

    void set_status(std::optional<LanServerInfo> info) {
        std::lock_guard lock(infoMutex);
        status = std::move(info);
    }

    // Ends a server's advertisement and connections; a server whose connections do not end in
    // time is kept until they do.
    void retire(Running old) {
        // Needs slotMutex held, since it changes lingering. The advertisement goes first, so that
        // peers are no longer pointed at a server that is closing.
        if (old.advertisement) withdraw_advertisement(*old.advertisement);
        old.server->stop();
        if (!old.server->wait_stopped(options.stopWait)) lingering.push_back(std::move(old.server));
        // A wait of zero only asks whether a server has ended. This sweep runs when a server is
        // retired, so one that lingers stays until a later retirement or the end of the host.
        std::erase_if(lingering, [](const auto& server) {
            return server->wait_stopped(std::chrono::milliseconds(0));
        });
    }

    void stop() {
        std::lock_guard lock(slotMutex);
        // Cleared before the wait in retire, so that the status does not show a server that is
        // already closing.
        set_status(std::nullopt);
        if (!running) return;
        Running r = std::move(*running);
        running.reset();
        retire(std::move(r));
    }

    // An empty result means that the start repeats the earlier one.
    static std::string differences(const Arguments& was, const Arguments& asked,
                                   uint16_t boundPort) {
        std::vector<std::string> parts;
        if (was.folder != asked.folder) {
            parts.push_back("store folder \"" + was.folder + "\" (asked for \"" + asked.folder +
                            "\")");
        }
        // Either the port first asked for or the one bound counts as the same. After a start with
        // 0 that got 50123, both 0 and 50123 match, and 50124 is a difference.
        if (asked.port != was.port && asked.port != boundPort) {
            parts.push_back("port " + std::to_string(boundPort) + " (asked for " +
                            std::to_string(asked.port) + ")");
        }
        if (was.deviceName != asked.deviceName) {
            parts.push_back("device name \"" + was.deviceName + "\" (asked for \"" +
                            asked.deviceName + "\")");
        }
        if (was.advertise != asked.advertise) {
            parts.push_back(std::string("advertising ") + (was.advertise ? "on" : "off") +
                            " (asked for " + (asked.advertise ? "on" : "off") + ")");
        }
        std::string out;
        for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
        return out;
    }

    base::Result<std::unique_ptr<lan_server::LanServer>> bind(
        uint16_t port, std::shared_ptr<willow_store::FileStore> store) {
        auto make = [&](uint16_t p) {
            // A fresh copy for each attempt, because it is moved into the bind and there may be a
            // second one.
            lan_server::LanServerOptions serverOptions = options.server;
            serverOptions.store = store;
            return lan_server::LanServer::bind(loops, blocking, options.bindAddress, p,
                                               std::move(serverOptions));
        };
        // A port given by the caller is tried alone, and its failure is the result. With 0 the
        // default port is tried first, and if that fails the system picks a free one.
        if (port != 0) return make(port);
        auto preferred = make(options.defaultPort);
        if (preferred.ok()) return preferred;
        return make(0);
    }

    // An early return leaves running empty, so a failed start can simply be tried again.
    base::Result<LanServerInfo> start(const std::string& storeDir, uint16_t port,
                                      const std::string& deviceName, bool advertise) {
        std::lock_guard lock(slotMutex);
        Arguments asked{canonical_folder(storeDir), port, trimmed_device_name(deviceName),
                        advertise};
        if (running && running->server->is_serving()) {
            const std::string diff = differences(running->asked, asked, running->info.port);
            // The stored info comes back as it was, including any mdns_error: a repeated start
            // does not try to advertise again.
            if (diff.empty()) return running->info;
            return base::Error::already_exists("the LAN server is already running with " + diff +
                                               "; stop it first");
        }
        if (running) {
            // Its listener ended by itself: clean up, then start afresh.
            Running stale = std::move(*running);
            running.reset();
            set_status(std::nullopt);
            retire(std::move(stale));
        }

        TAMBREL_RETURN_IF_ERROR(base::default_file_system().create_directories(storeDir));
        // Computed again now that the folder exists, since links in it can only be resolved then.
        // The key, the store and later comparisons use this text.
        asked.folder = canonical_folder(storeDir);
        auto publicKey = load_or_create_server_key(asked.folder + "/" + kServerKeyFileName);
        if (!publicKey.ok()) return publicKey.error();
        auto store = registry.open(asked.folder);
        if (!store.ok()) return store.error();
        auto server = bind(port, *store);
        if (!server.ok()) return server.error();

        LanServerInfo info;
        // Read from the server, as the bound port may be the default or one picked by the system.
        info.port = (*server)->port();
        const auto listed =
            options.listAddresses ? options.listAddresses() : collect_lan_addresses();
        // A failure to list addresses does not fail the start; it ends like an empty list, with
        // the loopback URL alone.
        if (listed.ok()) {
            for (Ipv4 address : *listed) {
                info.urls.push_back("ws://" + ipv4_text(address) + ":" + std::to_string(info.port) +
                                    "/wtp");
            }
        }
        if (info.urls.empty())
            info.urls.push_back("ws://127.0.0.1:" + std::to_string(info.port) + "/wtp");
        info.public_key_hex = std::move(publicKey).value();
        info.device_name = asked.deviceName;
        (*server)->start();

        Running r;
        // Comes after the server's start, so that peers do not learn of it before it serves.
        if (advertise) {
            auto advertised = advertise_server_mdns(info, options.mdns);
            if (advertised.ok()) {
                r.advertisement = std::move(advertised).value();
            } else {
                // A failed advertisement leaves the server running and is only reported. It has to
                // be noted before info is copied into r and the status.
                info.mdns_error = advertised.error().text;
            }
        }
        r.info = info;
        r.asked = std::move(asked);
        r.server = std::move(server).value();
        set_status(info);
        running = std::move(r);
        return info;
    }

    // The I/O of a request is a few tens of microseconds, and everything that waits runs on
    // `blocking`: two loops serve the few devices of a LAN, and a long listing on one leaves the
    // other free.
    static constexpr size_t kDefaultLoops = 2;

    // The order of these members matters. options comes first because the loops and the pool are
    // sized from it. The servers come after loops, blocking and registry, so they are destroyed
    // before them.
    EmbeddedServerOptions options;
    lan_server::EventLoops loops;
    net::thread_pool blocking;
    StoreRegistry registry;

    std::mutex slotMutex;
    std::optional<Running> running;                                 // guarded by slotMutex
    std::vector<std::unique_ptr<lan_server::LanServer>> lingering;  // guarded by slotMutex

    mutable std::mutex infoMutex;
    std::optional<LanServerInfo> status;  // guarded by infoMutex
};

EmbeddedServerHost::EmbeddedServerHost(EmbeddedServerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
EmbeddedServerHost::~EmbeddedServerHost() = default;

base::Result<LanServerInfo> EmbeddedServerHost::start_embedded_server(const std::string& storeDir,
                                                                      uint16_t port,
                                                                      const std::string& deviceName,
                                                                      bool advertise) {
    return m_impl->start(storeDir, port, deviceName, advertise);
}

std::optional<LanServerInfo> EmbeddedServerHost::lan_server_status() const {
    std::lock_guard lock(m_impl->infoMutex);
    return m_impl->status;
}

void EmbeddedServerHost::stop_lan_server() { m_impl->stop(); }

void EmbeddedServerHost::browse_lan_peers(
    uint64_t milliseconds, std::function<void(base::Result<std::vector<LanPeer>>)> done) {
    std::optional<std::string> ownKey;
    // The key is taken once, at the call; a server started while the browse runs is not taken into
    // account.
    if (auto status = lan_server_status()) ownKey = status->public_key_hex;
    // Beyond what the clock can hold the browse is cut to a day anyway.
    const auto duration =
        std::chrono::milliseconds(std::min<uint64_t>(milliseconds, uint64_t{24} * 60 * 60 * 1000));
    lurren_embed::browse_lan_peers(m_impl->loops.at(0), duration, std::move(ownKey),
                                   m_impl->options.mdns, std::move(done));
}

// Waits until the callback has run, which also keeps the promise on this stack alive for it. Must
// not be called on the first event loop, which the browse is given to work on.
base::Result<std::vector<LanPeer>> EmbeddedServerHost::browse_lan_peers_blocking(
    uint64_t milliseconds) {
    std::promise<base::Result<std::vector<LanPeer>>> promise;
    auto result = promise.get_future();
    browse_lan_peers(milliseconds, [&promise](base::Result<std::vector<LanPeer>> peers) {
        promise.set_value(std::move(peers));
    });
    return result.get();
}

}  // namespace tambrel::lurren_embed
