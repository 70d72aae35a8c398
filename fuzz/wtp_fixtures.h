#pragma once

// What the WTP fuzz targets and the corpus generator share: one system whose keys sign every
// seed, sessions whose challenge and clocks are fixed (so that a ChallengeResponse in a seed
// stays valid whenever the seed runs), HTTP session ids drawn from a counter, the framing that
// packs several messages into one fuzz input, and the checks of what the server answers.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/coding.h"
#include "crypto/init.h"
#include "fuzz_check.h"
#include "lan_server/dripdrop.h"
#include "lan_server/dripdrop_format.h"
#include "lan_server/drop_v4_test_decoder.h"
#include "lan_server/lan_test_client.h"
#include "testing/memory_file_system.h"
#include "willow_store/file_store.h"
#include "wtp_server/session_test_util.h"
#include "wtp_server/wtp_test_util.h"

namespace tambrel::fuzz {

namespace wt = wtp_server::testing;

// The session clock: a fixed instant, so that puts in the seeds are judged alike on every run.
inline constexpr uint64_t kNowMicros = wt::kNow;

// Every session's challenge: 0xC0, 0xC1, … (the session tests' fixed challenge).
inline base::Status fixedChallenge(std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0xC0 + i);
    return base::ok_status();
}

// The session options of every fuzzed session. The payload slicer is the real one.
inline wtp_server::SessionOptions sessionOptions() {
    wtp_server::SessionOptions options;
    options.nowMicros = [] { return kNowMicros; };
    options.randomFill = fixedChallenge;
    return options;
}

// The system that signs the seeds: an owned namespace, its own subspace, root capabilities.
struct Fixture {
    wt::TestSystem system = wt::owned_system(31);
    // A second subspace of the same namespace, for entries the listings must tell apart.
    crypto::Ed25519KeyPair otherSubspace = wt::key_pair(77);
    lan_server::testing::WtpWriter writer = lan_server::testing::writer_for(system);
    // The answer to the fixed challenge, by the subspace key (the capabilities' receiver).
    base::Bytes challengeResponse;

    Fixture() {
        wtp_server::Challenge challenge{};
        (void)fixedChallenge(challenge);
        challengeResponse = wt::encode_challenge_response(system.subspaceKey.public_key(),
                                                          system.subspaceKey.sign(challenge));
    }
};

inline const Fixture& fixture() {
    static const Fixture* f = new Fixture();
    return *f;
}

// Draws HTTP session ids: the first is 16 bytes of 1, the next 16 bytes of 2, and so on,
// starting over after `period` draws.
class CountingIds {
public:
    explicit CountingIds(uint8_t period = 255) : m_period(period) {}
    base::Status operator()(std::span<uint8_t> out) {
        const auto n = static_cast<uint8_t>(m_drawn++ % m_period + 1);
        for (auto& b : out) b = n;
        return base::ok_status();
    }

private:
    uint8_t m_period;
    uint64_t m_drawn = 0;
};

// A fresh, empty file-backed store on `fs` (which must outlive it).
inline std::shared_ptr<willow_store::FileStore> emptyStore(tambrel::testing::MemoryFileSystem& fs) {
    FUZZ_CHECK(fs.create_directories("/data").ok());
    auto opened = willow_store::persist_store_log(fs, "/data/store.ndjson");
    FUZZ_CHECK(opened.ok());
    return *opened;
}

// Several messages in one input: each is its length as 2 bytes big-endian, then its bytes. A
// last frame longer than what is left takes what is left.
inline std::vector<base::ByteView> splitFrames(base::ByteView input) {
    std::vector<base::ByteView> frames;
    while (input.size() >= 2) {
        const size_t n = std::min<size_t>(base::decode_fixed16_be(input.data()), input.size() - 2);
        frames.push_back(input.subspan(2, n));
        input = input.subspan(2 + n);
    }
    return frames;
}

inline void appendFrame(base::Bytes& out, base::ByteView frame) {
    base::put_fixed16_be(out, static_cast<uint16_t>(frame.size()));
    out.insert(out.end(), frame.begin(), frame.end());
}

// The request id of a message the step answered (it decoded, so the id is there).
inline uint64_t requestIdOf(base::ByteView message) {
    wtp_server::WtpReader reader(message, 1);
    auto id = reader.read_var_u64();
    FUZZ_CHECK(id.ok());
    return *id;
}

// The step's answer to `request` must be the response a client expects for it: the response
// type of the request's tag, decoding whole with the client's decoder, for the same request id.
inline void checkStepAnswer(base::ByteView request, base::ByteView answer) {
    FUZZ_CHECK(!request.empty());
    const uint64_t id = requestIdOf(request);
    switch (request[0]) {
        case wtp_server::kTagRequestGet: {
            auto decoded = wt::decode_response_get(answer);
            FUZZ_CHECK(decoded.ok() && decoded->requestId == id);
            break;
        }
        case wtp_server::kTagRequestGetMany: {
            auto decoded = wt::decode_response_get_many(answer);
            FUZZ_CHECK(decoded.ok() && decoded->requestId == id);
            if (decoded->payloads) FUZZ_CHECK(decoded->payloads->size() == decoded->entries.size());
            break;
        }
        case wtp_server::kTagRequestPut: {
            auto decoded = wt::decode_response_put(answer);
            FUZZ_CHECK(decoded.ok() && decoded->requestId == id);
            break;
        }
        default:
            FUZZ_CHECK(!"the step answered a message it does not serve");
    }
}

// Reads the frames of one dripdrop as a client does (every entry decoded, its payload slice
// verified against its digest, its signature checked) and requires them to be whole: the
// request's id on every frame, entry frames, then exactly one finishing frame.
class DripdropCheck {
public:
    explicit DripdropCheck(uint64_t requestId) : m_requestId(requestId) {}

    void frame(base::ByteView frame) {
        FUZZ_CHECK(!m_listed.finished);
        const auto header = lan_server::read_dripdrop_frame_header(frame);
        FUZZ_CHECK(header && header->requestId == m_requestId);
        const base::Status added =
            lan_server::testing::add_dripdrop_frame(m_listed, m_decoder, frame, m_requestId);
        if (!added.ok()) {
            std::fprintf(stderr, "dripdrop frame refused: %s\n", added.error().text.c_str());
            std::abort();
        }
        // Every 64th entry asks for an acknowledgement, and only those.
        const bool asks = !m_listed.finished && m_listed.entries.size() % 64 == 0;
        FUZZ_CHECK(header->ack_requested() == asks);
    }

    [[nodiscard]] const lan_server::testing::DecodedDripdrop& listed() const { return m_listed; }

private:
    uint64_t m_requestId;
    lan_server::testing::DecodedDripdrop m_listed;
    lan_server::testing::DropV4TestDecoder m_decoder;
};

// Runs a dripdrop stream to its end, checking every frame; returns what the client read.
inline lan_server::testing::DecodedDripdrop drainDripdrop(lan_server::DripdropStream& stream) {
    DripdropCheck check(stream.request_id());
    const size_t listed = stream.entries_left();
    for (;;) {
        lan_server::DripdropFrameResult next = lan_server::wtp_dripdrop_stream(stream);
        if (std::holds_alternative<lan_server::DripdropEnd>(next)) break;
        if (auto* error = std::get_if<base::Error>(&next)) {
            std::fprintf(stderr, "dripdrop stream failed: %s\n", error->text.c_str());
            std::abort();
        }
        check.frame(std::get<base::Bytes>(next));
    }
    FUZZ_CHECK(check.listed().finished && stream.finished());
    FUZZ_CHECK(check.listed().entries.size() == listed);
    // A spent stream stays spent.
    FUZZ_CHECK(
        std::holds_alternative<lan_server::DripdropEnd>(lan_server::wtp_dripdrop_stream(stream)));
    return check.listed();
}

}  // namespace tambrel::fuzz
