#include "wtp_fixtures.h"
#include "wtp_server/session_step.h"

// One WTP session as the WebSocket transport runs it, fed a sequence of messages (framed as in
// wtp_fixtures.h) over a fresh store: the first message must be a ChallengeResponse that
// verifies, then every message is offered to the dripdrop check and otherwise to the session
// step, and a refused message ends the session, as it ends the connection. The challenge is
// fixed, so seeds that answer it reach the signed puts, the reads and the listings.
// Properties: nothing crashes; every answer is the response a client expects for its request
// (the client's decoder reads it whole, with the request's id); a dripdrop reads back as a
// client reads it, entry by entry, with exactly one finishing frame; the staged uploads stay
// within their bounds.

using namespace tambrel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(crypto::initialize().ok());
    (void)fuzz::fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tambrel::testing::MemoryFileSystem fs;
    auto store = fuzz::emptyStore(fs);
    auto created = wtp_server::create_server_session(store, fuzz::sessionOptions());
    FUZZ_CHECK(created.ok());
    wtp_server::WtpServerSession& session = **created;

    bool proved = false;
    for (base::ByteView message : fuzz::splitFrames({data, size})) {
        if (!proved) {
            const base::Status verified = wtp_server::verify_challenge_response(session, message);
            if (!verified.ok()) {
                FUZZ_CHECK(!verified.error().text.empty() && !session.receiver());
                return 0;
            }
            FUZZ_CHECK(session.receiver().has_value());
            proved = true;
            continue;
        }
        lan_server::DripdropRequestResult dripdrop =
            lan_server::wtp_dripdrop_request(session, message);
        if (std::holds_alternative<base::Error>(dripdrop)) return 0;
        if (auto* stream = std::get_if<std::unique_ptr<lan_server::DripdropStream>>(&dripdrop)) {
            FUZZ_CHECK(*stream && (*stream)->request_id() == fuzz::requestIdOf(message));
            (void)fuzz::drainDripdrop(**stream);
            continue;
        }
        auto answer = wtp_server::wtp_session_step(session, message);
        if (!answer.ok()) {
            FUZZ_CHECK(!answer.error().text.empty());
            return 0;
        }
        fuzz::checkStepAnswer(message, *answer);
        FUZZ_CHECK(session.stagedUploads.upload_count() <= wtp_server::kMaxStagedUploads);
        FUZZ_CHECK(session.stagedUploads.staged_bytes() <= wtp_server::kMaxStagedBytes);
    }
    return 0;
}
