#include <gtest/gtest.h>

#include "bab/slice_stream_encoder.h"
#include "bab/verifiable_stream.h"
#include "crypto_core/receiver_table.h"
#include "testing/test_util.h"
#include "william3/william3.h"

namespace tambrel::crypto_core {
namespace {

base::Bytes payload_of(size_t n) {
    base::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 251);
    return b;
}

uint64_t chunks_of(size_t n) { return n == 0 ? 1 : (n + 1023) / 1024; }

TEST(BabPayloadVerifier, VerifiesAWholeDownloadFedInTwoReplies) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{1024}, size_t{3000}, size_t{9000}}) {
        const base::Bytes payload = payload_of(length);
        const auto digest = william3::william3_digest(payload);
        auto verifier = make_bab_payload_verifier(digest, length);
        ASSERT_OK(verifier);
        const uint64_t chunks = chunks_of(length);
        const base::Bytes full = bab::encode_bab_slice_stream(
            payload, 0, chunks, bab::bab_resume_parameters(chunks, 0));
        // The first reply stops in the middle of the stream; the second resumes at the frontier.
        const size_t cut = full.size() / 2;
        ASSERT_OK((*verifier)->feed(base::ByteView(full).first(cut)));
        if (!(*verifier)->is_complete()) {
            const uint64_t frontier = (*verifier)->committed_frontier();
            const base::Bytes rest = bab::encode_bab_slice_stream(
                payload, frontier, chunks - frontier, bab::bab_resume_parameters(chunks, frontier));
            ASSERT_OK((*verifier)->feed(rest));
        }
        ASSERT_TRUE((*verifier)->is_complete()) << length;
        auto read = (*verifier)->read_payload();
        ASSERT_OK(read);
        EXPECT_EQ(*read, payload) << length;
    }
}

TEST(BabPayloadVerifier, TamperedStreamFailsAndKeepsWhatVerified) {
    const base::Bytes payload = payload_of(5000);
    const auto digest = william3::william3_digest(payload);
    auto verifier = make_bab_payload_verifier(digest, payload.size());
    ASSERT_OK(verifier);
    base::Bytes stream =
        bab::encode_bab_slice_stream(payload, 0, 5, bab::bab_resume_parameters(5, 0));
    stream[stream.size() - 10] ^= 1;  // inside the last chunk
    const base::Status status = (*verifier)->feed(stream);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.error().text.find("VerificationError"), std::string::npos)
        << status.error().text;
    EXPECT_FALSE((*verifier)->is_complete());
    EXPECT_EQ((*verifier)->committed_frontier(), 4u);
}

}  // namespace
}  // namespace tambrel::crypto_core
