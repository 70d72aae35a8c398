/*
 * Runs dripdrops end to end over the shared session fixture: entries are stored, the receiver is
 * proved, an encoded RequestGetMany goes to wtp_dripdrop_request, and the stream it returns is
 * pulled frame by frame into one stateful test decoder. Order matters: a request that is to be
 * accepted needs prove before it, and puts made between the request and the drain check that the
 * listing stays as it was taken. Hooks and switches on the fixture's store place puts and failures
 * inside a lookup or fetch. The last two suites need no session and check the listing container
 * and the frame parsing directly.
 */
#include "lan_server/dripdrop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "lan_server/drop_v4_test_decoder.h"
#include "wtp_server/cap_verify.h"
#include "wtp_server/session_test_util.h"
#include "wtp_server/wtp_test_util.h"

namespace tambrel::lan_server {
namespace {

using wtp_server::GetManyQuery;
using wtp_server::RequestGetMany;
using wtp_server::testing::path_of;

// Adds to the session fixture a test system, a request that is accepted as it stands once the
// receiver is proved, and helpers that turn a message into a stream and a stream into decoded
// entries.
class DripdropTest : public wtp_server::testing::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // The number picks the system: tests that need a foreign capability or a fresh namespace
        // pass another one, so 7 must stay apart from those.
        system =
            std::make_unique<wtp_server::testing::TestSystem>(wtp_server::testing::owned_system(7));
    }

    // The smallest listing that passes the dripdrop checks: kind Range, no limits, no metadata
    // flags. Tests change one field of it, so a refusal can be put down to that field.
    RequestGetMany request(uint64_t id = 9) const {
        RequestGetMany r;
        r.requestId = id;
        r.query.namespaceId = system->ns();
        r.query.kind = wtp_server::GetManyQueryType::Range;
        r.query.capability = system->read_cap();
        // Bit value 2 is what marks the listing as a dripdrop; with the options byte absent or
        // that bit clear, the same message is an ordinary listing.
        r.options = 2;
        return r;
    }

    base::Bytes message(const RequestGetMany& r) const {
        return wtp_server::testing::encode_request_get_many(r);
    }

    // Gives the raw result, for tests that expect a refusal or NotDripdrop; stream() is for those
    // that expect acceptance.
    DripdropRequestResult ask(const base::Bytes& m) { return wtp_dripdrop_request(*session, m); }

    // Returns null after recording a failure, so callers check the pointer with ASSERT_TRUE before
    // using it. ADD_FAILURE is used because gtest's ASSERT macros need a function that returns
    // void.
    std::unique_ptr<DripdropStream> stream(const RequestGetMany& r) {
        auto result = ask(message(r));
        if (auto* error = std::get_if<base::Error>(&result)) {
            ADD_FAILURE() << error->text;
            return nullptr;
        }
        if (std::holds_alternative<NotDripdrop>(result)) {
            ADD_FAILURE() << "not a dripdrop";
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<DripdropStream>>(result));
    }

    // Every frame until the end, decoded as a client decodes them.
    testing::DecodedDripdrop drain(DripdropStream& s, std::vector<base::Bytes>* frames = nullptr) {
        testing::DecodedDripdrop out;
        // One decoder serves the whole stream, as the encoder's state runs through all its
        // entries: a fresh decoder per frame could not follow on from the entry before.
        testing::DropV4TestDecoder decoder;
        for (;;) {
            DripdropFrameResult next = wtp_dripdrop_stream(s);
            if (std::holds_alternative<DripdropEnd>(next)) break;
            if (auto* error = std::get_if<base::Error>(&next)) {
                ADD_FAILURE() << error->text;
                // A stream that has given an error is not used again, so the drain stops here and
                // leaves `finished` for the caller to check.
                break;
            }
            const auto& frame = std::get<base::Bytes>(next);
            if (frames) frames->push_back(frame);
            auto added = testing::add_dripdrop_frame(out, decoder, frame, s.request_id());
            EXPECT_TRUE(added.ok()) << added.error().text;
        }
        return out;
    }

    // The zero-padded names make path order equal number order (e00009 before e00010), so the
    // entry stored as number i is also the i-th listed. This holds up to 99999. Timestamps start
    // at 100 and payloads carry the name, so a mix-up between entries shows.
    void store_many(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "e%05zu", i);
            store_entry(*system, system->ss(), path_of({"n", name}), 100 + i,
                        base::to_bytes(std::string("payload ") + name));
        }
    }

    // Held by pointer so that a test can swap in another system halfway; later calls of request()
    // then name the new namespace and its read capability.
    std::unique_ptr<wtp_server::testing::TestSystem> system;
};

TEST_F(DripdropTest, RecognisesOnlyMarkedListings) {
    // The accepted cases need a proved receiver: without one they would end in "setup required"
    // instead of a stream.
    prove(system->subspaceKey);
    struct Case {
        const char* name;
        // nullopt encodes a request that ends without an options byte, which is not the same
        // message as one whose options byte is 0.
        std::optional<uint8_t> options;
        base::Bytes tail;
        const char* expected;  // "" for not a dripdrop, "stream", or the error
    };
    // The bit is tested, not the whole value: 3 is 1 + 2 and so still a dripdrop, while 1 lacks
    // the bit. In the last case the message ends in 0, yet it is refused rather than handed on, so
    // the options byte is taken from its place after the query and not from the end of the
    // message.
    const Case cases[] = {
        {"no options byte", std::nullopt, {}, ""},
        {"inline payloads only", 1, {}, ""},
        {"dripdrop", 2, {}, "stream"},
        {"dripdrop with inline payloads", 3, {}, "stream"},
        {"a byte after the options", 2, {0}, "unexpected dripdrop request tail"},
    };
    for (const auto& c : cases) {
        RequestGetMany r = request();
        r.options = c.options;
        base::Bytes m = message(r);
        m.insert(m.end(), c.tail.begin(), c.tail.end());
        DripdropRequestResult result = ask(m);
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(std::holds_alternative<NotDripdrop>(result)) << c.name;
        } else if (std::string(c.expected) == "stream") {
            EXPECT_TRUE(std::holds_alternative<std::unique_ptr<DripdropStream>>(result)) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<base::Error>(result)) << c.name;
            EXPECT_EQ(std::get<base::Error>(result).text, c.expected) << c.name;
        }
    }
    // Neither an empty message nor one with a tag other than 18 is an error here; the caller hands
    // both to the ordinary handling.
    EXPECT_TRUE(std::holds_alternative<NotDripdrop>(ask({})));
    EXPECT_TRUE(std::holds_alternative<NotDripdrop>(ask({16, 1, 2})));
    // A malformed listing fails here even when it was not meant as a dripdrop.
    EXPECT_TRUE(std::holds_alternative<base::Error>(ask({18, 1, 2})));
}

// Which messages a transport may serve on its I/O thread: listings that ask for no dripdrop,
// whatever their payload option; never a dripdrop, a get, a put or what does not decode.
TEST_F(DripdropTest, OnlyOrdinaryListingsAnswerFromMemory) {
    struct Case {
        const char* name;
        std::optional<uint8_t> options;
        bool expected;
    };
    const Case cases[] = {
        {"no options byte", std::nullopt, true},
        {"inline payloads", 1, true},
        {"dripdrop", 2, false},
        {"dripdrop with inline payloads", 3, false},
    };
    for (const auto& c : cases) {
        RequestGetMany r = request();
        r.options = c.options;
        // Called without prove and without a session: the answer depends on the message bytes
        // alone.
        EXPECT_EQ(answers_from_memory(message(r)), c.expected) << c.name;
    }
    // A metadata query is refused as a dripdrop, but without the options byte it is an ordinary
    // listing and may be answered from memory.
    RequestGetMany metadata = request();
    metadata.options = std::nullopt;
    metadata.query.count = true;
    EXPECT_TRUE(answers_from_memory(message(metadata)));

    wtp_server::RequestGet get;
    get.requestId = 3;
    get.namespaceId = system->ns();
    get.subspaceId = system->ss();
    get.path = path_of({"a"});
    get.capability = system->read_cap();
    EXPECT_FALSE(answers_from_memory(wtp_server::testing::encode_request_get(get)));
    const base::Bytes listing = message(request());
    base::Bytes put = listing;
    put[0] = wtp_server::kTagRequestPut;
    EXPECT_FALSE(answers_from_memory(put));
    EXPECT_FALSE(answers_from_memory(base::Bytes{}));
    EXPECT_FALSE(answers_from_memory(base::Bytes{18, 1, 2}));
    // The cut leaves the tag in place but ends the message inside the request, so decoding fails
    // and the answer is false.
    EXPECT_FALSE(answers_from_memory(base::ByteView(listing).first(listing.size() / 2)));
}

TEST_F(DripdropTest, RefusalsInTheirOrder) {
    struct Case {
        const char* name;
        void (*change)(GetManyQuery&);
        const char* expected;
    };
    // Where a case breaks two rules, the expected text shows which check comes first. A count with
    // a limit of 3 is both a metadata request and a constrained listing, and the metadata refusal
    // wins. The last case has a capability of three meaningless bytes, yet the absent receiver is
    // reported before the capability is looked at.
    const Case cases[] = {
        {"summary", [](GetManyQuery& q) { q.fingerprint = true; },
         "dripdrop cannot request metadata"},
        {"count with a limit",
         [](GetManyQuery& q) {
             q.count = true;
             q.countLimit = 3;
         },
         "dripdrop cannot request metadata"},
        {"count limit", [](GetManyQuery& q) { q.countLimit = 1; },
         "dripdrop requires an unconstrained range listing"},
        {"byte limit", [](GetManyQuery& q) { q.byteLimit = 1; },
         "dripdrop requires an unconstrained range listing"},
        {"flag bit 3", [](GetManyQuery& q) { q.value32 = willow::Id32{}; },
         "dripdrop requires an unconstrained range listing"},
        {"flag bit 5", [](GetManyQuery& q) { q.switch5 = true; },
         "dripdrop requires an unconstrained range listing"},
        {"query kind 0",
         [](GetManyQuery& q) { q.kind = wtp_server::GetManyQueryType::RangeWithValues; },
         "dripdrop requires an unconstrained range listing"},
        {"no handshake",
         [](GetManyQuery& q) {
             q.capability = {1, 2, 3};
         },
         "setup required"},
    };
    // The receiver is not proved until after this loop, so the cases also show that the checks on
    // the query's form come before "setup required".
    for (const auto& c : cases) {
        RequestGetMany r = request();
        c.change(r.query);
        DripdropRequestResult result = ask(message(r));
        ASSERT_TRUE(std::holds_alternative<base::Error>(result)) << c.name;
        EXPECT_EQ(std::get<base::Error>(result).text, c.expected) << c.name;
    }
    // From here on there is a receiver, so the request gets as far as the capability check.
    prove(system->subspaceKey);
    RequestGetMany r = request();
    // The query still names the namespace of `system`, but the read capability belongs to another
    // system, so it does not authorise the listing.
    r.query.capability = wtp_server::testing::owned_system(8).read_cap();
    DripdropRequestResult result = ask(message(r));
    ASSERT_TRUE(std::holds_alternative<base::Error>(result));
    EXPECT_EQ(std::get<base::Error>(result).text, "unauthorised dripdrop");
    // The ordering and the skip count are allowed.
    r = request();
    r.query.ordering = wtp_server::GetManyOrdering::Order1;
    r.query.skipCount = 4;
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<DripdropStream>>(ask(message(r))));
}

TEST_F(DripdropTest, EmptyListingIsOneFinishingFrame) {
    prove(system->subspaceKey);
    auto s = stream(request(300));
    ASSERT_TRUE(s);
    DripdropFrameResult first = wtp_dripdrop_stream(*s);
    ASSERT_TRUE(std::holds_alternative<base::Bytes>(first));
    // Hex 16 is tag 22; ac 02 is 300 as a VarU64 (low seven bits 0x2c with the continuation bit
    // give ac, then 300 >> 7 = 2); 01 is kFrameFinish. Nothing follows the flags, as a finishing
    // frame has no entry.
    EXPECT_EQ(base::to_hex(std::get<base::Bytes>(first)), "16ac0201");
    EXPECT_TRUE(std::holds_alternative<DripdropEnd>(wtp_dripdrop_stream(*s)));
    // Asking again after the end is allowed and gives the end again, not a second finishing frame.
    EXPECT_TRUE(std::holds_alternative<DripdropEnd>(wtp_dripdrop_stream(*s)));
}

TEST_F(DripdropTest, EntriesWithPayloadsAndSignatures) {
    store_entry(*system, system->ss(), path_of({"n", "a"}), 10, base::to_bytes("first"));
    store_entry(*system, system->ss(), path_of({"n", "b"}), 20, {});
    // Path order puts e/c before n/a and n/b, so this entry, stored last, is the first to go out.
    store_entry(*system, system->ss(), path_of({"e", "c"}), 30, base::to_bytes("third"), false);
    prove(system->subspaceKey);
    auto s = stream(request());
    ASSERT_TRUE(s);
    const auto decoded = drain(*s);
    ASSERT_TRUE(decoded.finished);
    ASSERT_EQ(decoded.entries.size(), 3u);
    // Keyed by the last path component, so the payload checks do not depend on the order of the
    // entries. The pointers stay valid because `decoded` is const and outlives the map.
    std::map<std::string, const testing::DecodedDropEntry*> byName;
    for (const auto& e : decoded.entries) byName[e.path.back()] = &e;
    EXPECT_EQ(byName["a"]->payload, base::to_bytes("first"));
    // An empty payload comes back from the decoder as no payload at all, just like one that was
    // left out.
    EXPECT_FALSE(byName["b"]->payload.has_value());
    EXPECT_FALSE(byName["c"]->payload.has_value());  // the store holds no payload for it
    EXPECT_TRUE(decoded.entries.back().final);
    // `i + 1 < size` rather than `i < size - 1`, since the unsigned subtraction would wrap on an
    // empty list.
    for (size_t i = 0; i + 1 < decoded.entries.size(); ++i) EXPECT_FALSE(decoded.entries[i].final);
    // Entries stored without their capability carry the namespace's communal write capability.
    EXPECT_EQ(decoded.entries[0].token,
              wtp_server::encode_communal_capability(system->ns(), system->ns()));
}

TEST_F(DripdropTest, EntriesPutOverTheSessionCarryTheirOwnCapability) {
    prove(system->subspaceKey);
    // The delegation covers paths under n only, so the puts below all go to n/…; a path outside it
    // would not be covered by the delegated capability.
    willow::WillowArea underN;
    underN.path = willow::PathRangePrefix{path_of({"n"})};
    const base::Bytes delegated = wtp_server::testing::encode_capability(
        system->capability(willow::McAccessMode::Write)
            .delegate(underN, system->ss(), wtp_server::testing::signer_for(system->subspaceKey))
            .value());
    // Bytes after the capability are accepted by the put, but the token must be the capability
    // alone: the third case expects write_cap() without 1, 2, 3.
    base::Bytes withTail = system->write_cap();
    withTail.insert(withTail.end(), {1, 2, 3});
    struct Case {
        const char* name;
        base::Bytes capability;
        base::Bytes token;  // what the dripdrop must give back
    };
    const Case cases[] = {
        {"root capability of the owned namespace", system->write_cap(), system->write_cap()},
        {"delegated capability", delegated, delegated},
        {"capability followed by other bytes", withTail, system->write_cap()},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The paths n/a, n/b and n/c make the listing order equal the order of the cases, which
        // lets the loop below compare by index.
        wtp_server::RequestPut put =
            signed_put(*system, system->ss(), path_of({"n", std::string(1, char('a' + i))}),
                       wtp_server::testing::kNow, base::to_bytes("payload"), cases[i].capability);
        // Qualified because the local variable `put` hides the fixture's method of the same name.
        ASSERT_EQ(SessionFixture::put(put), wtp_server::WtpResponsePutStatus::Yay) << cases[i].name;
    }
    auto s = stream(request());
    ASSERT_TRUE(s);
    const auto decoded = drain(*s);
    ASSERT_EQ(decoded.entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(decoded.entries[i].path.back(), std::string(1, char('a' + i)));
        EXPECT_EQ(base::to_hex(decoded.entries[i].token), base::to_hex(cases[i].token))
            << cases[i].name;
    }
}

TEST_F(DripdropTest, AcknowledgementRhythm) {
    store_many(130);
    prove(system->subspaceKey);
    auto s = stream(request());
    ASSERT_TRUE(s);
    const auto decoded = drain(*s);
    EXPECT_EQ(decoded.entries.size(), 130u);
    // With an acknowledgement asked for on every 64th entry frame, 130 entries give 64 and 128;
    // the next would be 192. Positions count from 1.
    EXPECT_EQ(decoded.ackPositions, (std::vector<size_t>{64, 128}));
    EXPECT_EQ(s->entries_sent(), 130u);
}

// The listing is kept in blocks that are freed as the stream passes them: every entry still goes
// out once, in order, across a block's end.
TEST_F(DripdropTest, ListingLongerThanOneBlockGoesOutWhole) {
    // 4096 + 2 entries: the first block is filled and passed, and two entries come from the
    // second, so the stream reads on after a block has been freed.
    const size_t n = DripdropStream::ListedEntries::kBlock + 2;
    store_many(n);
    prove(system->subspaceKey);
    auto s = stream(request());
    ASSERT_TRUE(s);
    const auto decoded = drain(*s);
    ASSERT_TRUE(decoded.finished);
    ASSERT_EQ(decoded.entries.size(), n);
    for (size_t i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "e%05zu", i);
        ASSERT_EQ(decoded.entries[i].path.back(), name) << i;
        ASSERT_EQ(decoded.entries[i].payload, base::to_bytes(std::string("payload ") + name)) << i;
        // Only the entry at n - 1 may be marked final; a mark at the end of the first block would
        // show up here.
        ASSERT_EQ(decoded.entries[i].final, i + 1 == n) << i;
    }
}

TEST_F(DripdropTest, SkipCount) {
    store_many(5);
    prove(system->subspaceKey);
    RequestGetMany r = request();
    // Skipping 3 of 5 leaves 2. Below, 50 is more than the listing holds and gives an empty stream
    // that still finishes, not an error.
    r.query.skipCount = 3;
    auto s = stream(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(drain(*s).entries.size(), 2u);
    r.query.skipCount = 50;
    s = stream(r);
    ASSERT_TRUE(s);
    const auto none = drain(*s);
    EXPECT_TRUE(none.finished);
    EXPECT_TRUE(none.entries.empty());
}

TEST_F(DripdropTest, InlinePayloadBoundary) {
    // kMaxInlinePayload is inclusive: 65536 bytes travel inside the entry, while with 65537 the
    // entry goes out without its payload.
    store_entry(*system, system->ss(), path_of({"a"}), 1, base::Bytes(65536, 0x41));
    store_entry(*system, system->ss(), path_of({"b"}), 1, base::Bytes(65537, 0x42));
    prove(system->subspaceKey);
    auto s = stream(request());
    ASSERT_TRUE(s);
    const auto decoded = drain(*s);
    ASSERT_EQ(decoded.entries.size(), 2u);
    EXPECT_EQ(decoded.entries[0].path, std::vector<std::string>{"a"});
    ASSERT_TRUE(decoded.entries[0].payload.has_value());
    EXPECT_EQ(decoded.entries[0].payload->size(), 65536u);
    EXPECT_FALSE(decoded.entries[1].payload.has_value());
}

// Both payloads are 3 bytes long, so their length cannot tell them apart: the digest has to, or
// "new" would go out under the entry that lists "old".
TEST_F(DripdropTest, PayloadThatNoLongerMatchesTheListingIsLeftOut) {
    store_entry(*system, system->ss(), path_of({"a"}), 1, base::to_bytes("old"));
    prove(system->subspaceKey);
    auto s = stream(request());
    ASSERT_TRUE(s);
    // A newer entry replaces the listed one before its frame is made.
    store_entry(*system, system->ss(), path_of({"a"}), 2, base::to_bytes("new"));
    const auto decoded = drain(*s);
    ASSERT_EQ(decoded.entries.size(), 1u);
    EXPECT_EQ(decoded.entries[0].timestamp, 1u);
    EXPECT_FALSE(decoded.entries[0].payload.has_value());
}

TEST_F(DripdropTest, StoresDirectAnswerGoesOutAfterTheSkipCount) {
    store_entry(*system, system->ss(), path_of({"a"}), 1, base::to_bytes("first"));
    // The empty second component is part of the path: {"b", ""} must not come back as {"b"}.
    store_entry(*system, system->ss(), path_of({"b", ""}), 2, base::to_bytes("second"));
    store_entry(*system, system->ss(), path_of({"c"}), 3, {});
    prove(system->subspaceKey);
    // Hands the store a ready listing to answer with. It covers one subspace, and the request
    // below asks for exactly that one; directCalls then shows that this route was taken.
    store->directAnswer = fileStore->list_subspace(system->ns(), system->ss()).value();
    RequestGetMany r = request();
    r.query.range.subspace = willow::SubspaceRangeExact{system->ss()};
    // The skip count applies to a direct answer too: of a, b/"" and c, the first is dropped.
    r.query.skipCount = 1;
    auto s = stream(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(store->directCalls, 1);
    const auto decoded = drain(*s);
    ASSERT_EQ(decoded.entries.size(), 2u);
    EXPECT_EQ(decoded.entries[0].path, (std::vector<std::string>{"b", ""}));
    EXPECT_EQ(decoded.entries[0].timestamp, 2u);
    EXPECT_EQ(decoded.entries[0].payload, base::to_bytes("second"));
    EXPECT_EQ(decoded.entries[1].path, std::vector<std::string>{"c"});
    EXPECT_FALSE(decoded.entries[1].payload.has_value());
    EXPECT_TRUE(decoded.entries[1].final);
}

TEST_F(DripdropTest, EntryPrunedAfterTheListingStillGoesOutWithoutItsPayload) {
    store_entry(*system, system->ss(), path_of({"n", "a"}), 1, base::to_bytes("old"));
    store_entry(*system, system->ss(), path_of({"z"}), 1, base::to_bytes("kept"));
    prove(system->subspaceKey);
    auto s = stream(request());
    ASSERT_TRUE(s);
    // A newer entry at its prefix removes the listed one from the store.
    store_entry(*system, system->ss(), path_of({"n"}), 2, base::to_bytes("new"));
    const auto decoded = drain(*s);
    // Two, not three: the entry put at n after the request is not added to the stream.
    ASSERT_EQ(decoded.entries.size(), 2u);
    EXPECT_EQ(decoded.entries[0].path, (std::vector<std::string>{"n", "a"}));
    EXPECT_FALSE(decoded.entries[0].payload.has_value());
    EXPECT_EQ(decoded.entries[1].payload, base::to_bytes("kept"));
    EXPECT_TRUE(decoded.entries[1].final);
}

// Whether the listing keeps each entry's fields or only its place (looking the entry up as its
// frame is made), an entry replaced again and again, or pruned, after it was listed goes out as
// it was listed, and one stored after the listing not at all.
TEST_F(DripdropTest, EntriesChangedAfterTheListingGoOutAsListed) {
    for (const bool tellDisplaced : {true, false}) {
        SCOPED_TRACE(tellDisplaced ? "places" : "fields");
        // A namespace of its own for each form.
        system = std::make_unique<wtp_server::testing::TestSystem>(
            wtp_server::testing::owned_system(tellDisplaced ? 8 : 9));
        // Set before the request, because the stream settles when it is created whether it keeps
        // places or fields.
        store->tellDisplaced = tellDisplaced;
        store_entry(*system, system->ss(), path_of({"a"}), 1, base::to_bytes("old"));
        store_entry(*system, system->ss(), path_of({"m", "x"}), 1, base::to_bytes("pruned"));
        store_entry(*system, system->ss(), path_of({"z"}), 1, base::to_bytes("kept"));
        prove(system->subspaceKey);
        auto s = stream(request());
        ASSERT_TRUE(s);
        // Replaced twice on purpose. The first put displaces the listed form (timestamp 1), the
        // second displaces timestamp 2; the copy kept from the first must survive the second, or
        // the frame would carry timestamp 2.
        store_entry(*system, system->ss(), path_of({"a"}), 2, base::to_bytes("newer"));
        store_entry(*system, system->ss(), path_of({"a"}), 3, base::to_bytes("newest"));
        // A newer entry at the prefix m prunes m/x, which then can no longer be looked up in the
        // store.
        store_entry(*system, system->ss(), path_of({"m"}), 2, base::to_bytes("prefix"));
        store_entry(*system, system->ss(), path_of({"b"}), 2, base::to_bytes("later"));
        const auto decoded = drain(*s);
        ASSERT_TRUE(decoded.finished);
        // a, m/x and z as listed; the later entries at b and m do not appear.
        ASSERT_EQ(decoded.entries.size(), 3u);
        EXPECT_EQ(decoded.entries[0].path, std::vector<std::string>{"a"});
        EXPECT_EQ(decoded.entries[0].timestamp, 1u);
        EXPECT_FALSE(decoded.entries[0].payload.has_value());
        EXPECT_EQ(decoded.entries[1].path, (std::vector<std::string>{"m", "x"}));
        EXPECT_EQ(decoded.entries[1].timestamp, 1u);
        EXPECT_FALSE(decoded.entries[1].payload.has_value());
        EXPECT_EQ(decoded.entries[2].path, std::vector<std::string>{"z"});
        EXPECT_EQ(decoded.entries[2].payload, base::to_bytes("kept"));
        EXPECT_TRUE(decoded.entries[2].final);
    }
}

// An entry that a put replaces after the listing looked it up, before it was listed, goes out as
// it was looked up: the put told of it before the listing could find it among its own.
TEST_F(DripdropTest, EntryReplacedWhileTheListingIsTakenGoesOutAsLookedUp) {
    store_entry(*system, system->ss(), path_of({"a"}), 1, base::to_bytes("old"));
    store_entry(*system, system->ss(), path_of({"b"}), 1, base::to_bytes("b"));
    prove(system->subspaceKey);
    // Set before the request, so that the put lands while the listing is being taken.
    store->afterLookup = [&] {
        store_entry(*system, system->ss(), path_of({"a"}), 2, base::to_bytes("new"));
    };
    auto s = stream(request());
    ASSERT_TRUE(s);
    // An empty hook shows that the put did run during the listing; were it still set, the checks
    // below would prove nothing about this case.
    EXPECT_FALSE(store->afterLookup);
    const auto decoded = drain(*s);
    ASSERT_EQ(decoded.entries.size(), 2u);
    EXPECT_EQ(decoded.entries[0].timestamp, 1u);
    EXPECT_FALSE(decoded.entries[0].payload.has_value());
    EXPECT_EQ(decoded.entries[1].payload, base::to_bytes("b"));
}

// An entry that a put replaces or prunes while the stream asks the store for it, as its frame is
// made, still goes out as it was listed.
TEST_F(DripdropTest, EntryDisplacedAsItsFrameIsMadeGoesOutAsListed) {
    struct Case {
        const char* name;
        willow::WillowPath displacing;
    };
    const std::vector<Case> cases = {{"replaced", path_of({"n", "a"})},
                                     {"pruned", path_of({"n"})}};
    // A new number per case gives each its own namespace, so entries left by the first case are
    // not listed in the second.
    uint8_t tag = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system = std::make_unique<wtp_server::testing::TestSystem>(
            wtp_server::testing::owned_system(tag++));
        store_entry(*system, system->ss(), path_of({"n", "a"}), 1, base::to_bytes("old"));
        store_entry(*system, system->ss(), path_of({"z"}), 1, base::to_bytes("kept"));
        prove(system->subspaceKey);
        auto s = stream(request());
        ASSERT_TRUE(s);
        // Set after the stream is made, so that the put runs during a lookup for a frame and not
        // during the listing. In the stream this is the entry marked by m_lookingUp, which must be
        // kept although its turn has come.
        store->beforeLookup = [&] {
            store_entry(*system, system->ss(), c.displacing, 2, base::to_bytes("new"));
        };
        const auto decoded = drain(*s);
        EXPECT_FALSE(store->beforeLookup);
        ASSERT_TRUE(decoded.finished);
        ASSERT_EQ(decoded.entries.size(), 2u);
        EXPECT_EQ(decoded.entries[0].path, (std::vector<std::string>{"n", "a"}));
        EXPECT_EQ(decoded.entries[0].timestamp, 1u);
        EXPECT_EQ(decoded.entries[1].payload, base::to_bytes("kept"));
    }
}

TEST_F(DripdropTest, StoreFailureEndsTheStream) {
    store_entry(*system, system->ss(), path_of({"a"}), 1, base::to_bytes("x"));
    prove(system->subspaceKey);
    auto s = stream(request());
    ASSERT_TRUE(s);
    // Switched on after the listing succeeded, so the failure belongs to the making of the frame:
    // the request is accepted, and the first frame carries the store's own error text.
    store->failFetch = true;
    DripdropFrameResult next = wtp_dripdrop_stream(*s);
    ASSERT_TRUE(std::holds_alternative<base::Error>(next));
    EXPECT_EQ(std::get<base::Error>(next).text, "storage error: persist: read");
}

TEST_F(DripdropTest, OversizedEntryEndsTheStreamAfterTheFramesBeforeIt) {
    store_entry(*system, system->ss(), path_of({"a"}), 1, base::to_bytes("small"));
    // 40 components of 4000 bytes make 160000, over the 131072-byte frame limit by the path alone.
    // A payload could not bring this about by itself, as those over 65536 bytes are left out. "a"
    // sorts before "h", so the small entry goes out first.
    std::vector<std::string> huge(40, std::string(4000, 'h'));
    auto hugePath = willow::WillowPath::create(huge).value();
    store_entry(*system, system->ss(), hugePath, 1, {});
    prove(system->subspaceKey);
    auto s = stream(request());
    ASSERT_TRUE(s);
    DripdropFrameResult first = wtp_dripdrop_stream(*s);
    ASSERT_TRUE(std::holds_alternative<base::Bytes>(first));
    DripdropFrameResult second = wtp_dripdrop_stream(*s);
    ASSERT_TRUE(std::holds_alternative<base::Error>(second));
    EXPECT_EQ(std::get<base::Error>(second).text, "dripdrop entry exceeds frame limit");
}

// The listing holds each subspace id and capability once, and gives each entry back its own,
// whether it repeats the one before, one from further back or none, across blocks.
TEST(DripdropListingTest, EachEntryKeepsItsOwnSubspaceAndCapability) {
    const auto x = std::make_shared<const base::Bytes>(base::Bytes{1});
    const auto y = std::make_shared<const base::Bytes>(base::Bytes{2});
    willow::Id32 a{};
    willow::Id32 b{};
    a.fill(0xA);
    b.fill(0xB);
    struct Case {
        const willow::Id32* subspace;
        std::shared_ptr<const base::Bytes> capability;
    };
    // Covers a repeat of the last slot, a change to a new one, a return to an earlier one, and no
    // capability at all. Subspace and capability vary independently, so a mix-up of their slots
    // would show.
    const Case cases[] = {{&a, x}, {&a, x}, {&b, y}, {&a, x}, {&b, nullptr}, {&a, y}, {&b, x}};
    // Taken once `cases` exists, as its four copies of x count too: 5 here, 6 while the listing
    // holds x, and 5 again after clear().
    const long outside = x.use_count();
    DripdropStream::ListedEntries listed;
    // 4096 + 7 = 4103 entries. 4096 % 7 is 1, so the second block begins with the second case
    // rather than at the start of the cycle.
    const size_t n = DripdropStream::ListedEntries::kBlock + std::size(cases);
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i % std::size(cases)];
        DripdropStream::ListedFields fields;
        fields.timestamp = i;
        // `fields` lives for one turn of the loop, so push_back has to copy it; the timestamps
        // read back below show that it does.
        listed.push_back(*c.subspace, willow_store::StorePath(), c.capability, &fields);
    }
    ASSERT_EQ(listed.size(), n);
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i % std::size(cases)];
        ASSERT_NE(listed.fields(i), nullptr);
        EXPECT_EQ(listed.fields(i)->timestamp, i);
        EXPECT_EQ(listed.subspace_of(listed[i]), *c.subspace) << i;
        // Compares pointers, not contents: the entry must give back the very object it was put
        // under, or null for the case without one.
        EXPECT_EQ(listed.capability_of(listed[i]), c.capability.get()) << i;
    }
    // Held once each, however many entries share them.
    EXPECT_EQ(x.use_count(), outside + 1);
    listed.clear();
    EXPECT_EQ(x.use_count(), outside);
}

TEST(DripdropFrameTest, HeaderAndAcknowledgement) {
    // 0x80 0x01 is 128 as a VarU64 (0 from the low seven bits, plus 1 << 7). Flags 6 is 2 + 4 and
    // so includes kFrameAckRequested.
    const auto header = read_dripdrop_frame_header(base::Bytes{22, 0x80, 0x01, 6});
    ASSERT_TRUE(header);
    EXPECT_EQ(header->requestId, 128u);
    EXPECT_TRUE(header->ack_requested());
    // The continuation bit of 0x80 promises another byte that is not there, so there is no header
    // to read.
    EXPECT_FALSE(read_dripdrop_frame_header(base::Bytes{22, 0x80}));
    struct Case {
        base::Bytes message;
        bool ack;
    };
    // Only the exact message for id 128 counts. The others have a byte too many, id 127, an id cut
    // short, the tag of a frame (22), and nothing at all.
    const Case cases[] = {
        {{23, 0x80, 0x01}, true}, {{23, 0x80, 0x01, 0}, false}, {{23, 0x7f}, false},
        {{23, 0x80}, false},      {{22, 0x80, 0x01}, false},    {{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_dripdrop_ack(c.message, 128), c.ack) << base::to_hex(c.message);
    }
}

}  // namespace
}  // namespace tambrel::lan_server
