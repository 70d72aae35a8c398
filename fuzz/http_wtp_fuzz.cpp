#include <algorithm>

#include "lan_server/http_wtp_sessions.h"
#include "wtp_fixtures.h"

// WTP over HTTP: a sequence of POST bodies (framed as in wtp_fixtures.h) served by one session
// table over a fresh store, with the table small (four sessions) and session ids that repeat
// after six openings, so that eviction and the idle sweep (a minute passes per request) are
// reached. Session n's id is 16 bytes of n, and the challenge is fixed, so seeds can open a
// session, prove it and go on to puts, reads and dripdrops.
// Properties: every answer is one the transport defines (no 500: the table never throws);
// status-only answers carry no body and no type; an opening answers "WTH1", the session's id
// and the setup message; an ordinary answer is the response a client expects for its request;
// the same body sent again at once gets the same bytes back (the replay cache); a dripdrop body
// reads back as a client reads it, length-prefixed frames to the finishing one.

using namespace tambrel;
namespace ht = lan_server::http_transport;

namespace {

bool isOpening(base::ByteView body) {
    return body.empty() || (body.size() == ht::kOpeningFrameSize &&
                            std::equal(body.begin(), body.end(), ht::kOpeningFrame.begin()));
}

void checkStatusOnly(const lan_server::HttpTransportResponse& r) {
    static constexpr unsigned kStatuses[] = {204, 400, 401, 409, 410, 503};
    FUZZ_CHECK(std::find(std::begin(kStatuses), std::end(kStatuses), r.status) !=
               std::end(kStatuses));
    FUZZ_CHECK(r.body.empty() && r.contentType.empty() && !r.stream);
}

void checkDripdropBody(lan_server::DripdropStream& stream) {
    fuzz::DripdropCheck check(stream.request_id());
    const size_t listed = stream.entries_left();
    for (;;) {
        lan_server::DripdropFrameResult next = lan_server::frame_http_response_body(stream);
        if (std::holds_alternative<lan_server::DripdropEnd>(next)) break;
        FUZZ_CHECK(!std::holds_alternative<base::Error>(next));
        const auto& chunk = std::get<base::Bytes>(next);
        FUZZ_CHECK(chunk.size() >= 4 && base::decode_fixed32_be(chunk.data()) == chunk.size() - 4);
        check.frame(base::ByteView(chunk).subspan(4));
    }
    FUZZ_CHECK(check.listed().finished && check.listed().entries.size() == listed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(crypto::initialize().ok());
    (void)fuzz::fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tambrel::testing::MemoryFileSystem fs;
    auto store = fuzz::emptyStore(fs);
    auto clock = std::make_shared<std::chrono::nanoseconds>(0);
    lan_server::HttpWtpSessionsOptions options;
    options.maxSessions = 4;
    options.monotonicNow = [clock] { return *clock += std::chrono::minutes(1); };
    options.randomFill = fuzz::CountingIds(6);
    options.sessionOptions = fuzz::sessionOptions();
    lan_server::HttpWtpSessions sessions(store, options);

    for (base::ByteView body : fuzz::splitFrames({data, size})) {
        lan_server::HttpTransportResponse r = sessions.handle(body);
        FUZZ_CHECK(sessions.size() <= options.maxSessions);
        if (r.status != 200) {
            checkStatusOnly(r);
            continue;
        }
        if (r.stream) {
            FUZZ_CHECK(r.contentType == ht::kContentTypeDripdrop && r.body.empty());
            FUZZ_CHECK(body.size() > ht::kHeaderSize &&
                       body[ht::kHeaderSize] == wtp_server::kTagRequestGetMany);
            checkDripdropBody(*r.stream);
            continue;
        }
        FUZZ_CHECK(r.contentType == ht::kContentTypeMessage);
        if (isOpening(body)) {
            FUZZ_CHECK(r.body.size() > ht::kHeaderSize &&
                       std::equal(ht::kMagic.begin(), ht::kMagic.end(), r.body.begin()));
            FUZZ_CHECK(r.body[ht::kHeaderSize] == wtp_server::kTagServerSetup);
            lan_server::HttpSessionId id{};
            std::copy_n(r.body.begin() + ht::kMagic.size(), id.size(), id.begin());
            FUZZ_CHECK(sessions.contains(id));
            continue;
        }
        const base::ByteView message = body.subspan(ht::kHeaderSize);
        fuzz::checkStepAnswer(message, r.body);
        lan_server::HttpTransportResponse again = sessions.handle(body);
        FUZZ_CHECK(again.status == 200 && again.body == r.body && !again.stream);
    }
    return 0;
}
