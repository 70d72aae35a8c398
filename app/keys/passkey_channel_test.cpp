/*
 * Drives PasskeyChannel against a scripted handler and a fake clock, so neither a real prompt nor
 * real waiting is involved. A test scripts the next answer or failure, runs a channel call with
 * runTask, then checks the result, the recorded arguments or the exception's code and message.
 * Tests that depend on time keep the task unfinished, drain events and advance the clock by hand
 * before they collect the outcome.
 */
#include "keys/passkey_channel.h"

#include <gtest/gtest.h>

#include "keys/byte_text.h"
#include "keys/keys_errors.h"
#include "keys/test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;
using testing::assertionAnswer;
using testing::qbytes;
using testing::ScriptedPasskeyHandler;

// Leaves the label, the relying party and the exclude list unset, so the channel's defaults apply.
PasskeyEnrollRequest enrollFor(std::string namespaceHex) {
    PasskeyEnrollRequest r;
    r.namespaceHex = std::move(namespaceHex);
    return r;
}

class PasskeyChannelTest : public ::testing::Test {
protected:
    tambrel::testing::FakeClock clock;
    ScriptedPasskeyHandler handler;
    // Declared after the clock and the handler because it refers to both: members are destroyed in
    // reverse order, so the channel goes first.
    PasskeyChannel channel{&handler, clock, "default.example"};

    // The code and message of the PasskeyPlatformException `fn` throws.
    template <typename Fn>
    std::pair<std::string, std::string> failure(Fn fn) {
        try {
            fn();
        } catch (const PasskeyPlatformException& e) {
            return {e.code(), e.message()};
        }
        // Reached when nothing was thrown. The code "none" then makes the comparison in the test
        // fail with a readable value; exceptions of other types pass through to the test
        // framework.
        return {"none", ""};
    }

    // An assertion request without PRF: the salt stays empty and the relying party falls back to
    // the channel's default.
    PasskeyAssertRequest request(base::Bytes id = {9}) {
        PasskeyAssertRequest r;
        r.credentialId = std::move(id);
        r.challenge = base::Bytes(32, 1);
        return r;
    }
};

TEST(PasskeyChannelUnavailable, EveryCallFailsAtOnce) {
    tambrel::testing::FakeClock clock;
    PasskeyChannel channel(nullptr, clock, "default.example");
    EXPECT_FALSE(channel.isAvailable());
    try {
        (void)runTask(channel.enroll(enrollFor(std::string(64, 'a'))));
        FAIL();
    } catch (const PasskeyPlatformException& e) {
        EXPECT_EQ(e.code(), "UNAVAILABLE");
        // what() joins the class name, the code and the message, so this pins the whole text and
        // not just the code.
        EXPECT_STREQ(e.what(),
                     "PasskeyPlatformException(UNAVAILABLE): platform passkey bridge not "
                     "registered");
    }
    EXPECT_THROW((void)runTask(channel.assertion({})), PasskeyPlatformException);
    // The missing handler is noticed before callPlatform starts its timer.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PasskeyChannelTest, EnrollSendsTheArgumentMap) {
    QVariantMap answer;
    // The explicit length gives exactly two bytes, without the literal's terminating zero.
    answer["credentialId"] = QByteArray("\x01\x02", 2);
    // enroll does not read this key. The answer has no "prfFirst", so the enrolment carries no
    // output even though this flag is true.
    answer["prfEnabled"] = true;
    handler.answer(answer);
    // Only the first eight characters differ from zero, which shows below that the names are cut
    // from the start of the namespace.
    const std::string hex = std::string(8, 'c') + std::string(56, '0');
    PasskeyEnrollRequest r;
    r.namespaceHex = hex;
    r.excludeCredentials = {{7, 7}};
    PasskeyEnrollment enrollment = runTask(channel.enroll(r));
    EXPECT_EQ(enrollment.credentialId, (base::Bytes{1, 2}));
    EXPECT_FALSE(enrollment.prfFirst.has_value());

    const QVariantMap& args = handler.calls().at(0).arguments;
    EXPECT_EQ(handler.calls().at(0).method, "enroll");
    EXPECT_EQ(args["relyingPartyId"].toString(), "default.example");
    EXPECT_EQ(args["userHandle"].toString().toStdString(), hex);
    EXPECT_EQ(args["userName"].toString(), "cccccccc");
    EXPECT_EQ(args["userDisplayName"].toString(), "Tambrel, cccccccc");
    EXPECT_EQ(args["excludeCredentials"].toList().size(), 1);
    EXPECT_EQ(args["prfSalt"].toByteArray(), QByteArray("tambrel.prf.rootseed.v1"));
}

TEST_F(PasskeyChannelTest, ByteFieldsAsListsOfIntegersAreAcceptedButTextIsNot) {
    QVariantMap answer = assertionAnswer({});
    // 255 is the largest item accepted; the "out of range" case below goes one above it.
    answer["credentialId"] = QVariantList{1, 2, 255};
    handler.answer(answer);
    EXPECT_EQ(runTask(channel.assertion(request())).credentialId, (base::Bytes{1, 2, 255}));

    // Each case breaks a different check: text is neither a byte array nor a list, 256 does not
    // fit a byte, and the last list holds an item that is not an integer. Only credentialId
    // changes between them, so the other fields cannot be the cause.
    struct Case {
        const char* name;
        QVariant credentialId;
    } cases[] = {{"text", QString("AQI")}, {"out of range", QVariantList{1, 256}},
                 {"non-integer item", QVariantList{QString("x")}}};
    for (const auto& c : cases) {
        answer["credentialId"] = c.credentialId;
        handler.answer(answer);
        auto [code, message] = failure([&] { (void)runTask(channel.assertion(request())); });
        EXPECT_EQ(code, "BAD_RESPONSE") << c.name;
        EXPECT_TRUE(message.starts_with("expected byte array, got ")) << c.name << message;
    }
    // A required field that is missing gets the same code as one of the wrong type.
    answer.remove("credentialId");
    handler.answer(answer);
    EXPECT_EQ(failure([&] { (void)runTask(channel.assertion(request())); }).first,
              "BAD_RESPONSE");
}

TEST_F(PasskeyChannelTest, PlatformErrorsAndEmptyAnswers) {
    // This one null answer serves both calls below, which differ only in the wording for assertion
    // and enrolment.
    handler.answer(QVariant());
    EXPECT_EQ(failure([&] { (void)runTask(channel.assertion(request())); }),
              (std::pair<std::string, std::string>{"NO_RESULT",
                                                   "platform returned no assertion payload"}));
    EXPECT_EQ(failure([&] {
                  (void)runTask(channel.enroll(enrollFor(std::string(64, '0'))));
              }),
              (std::pair<std::string, std::string>{"NO_RESULT",
                                                   "platform returned no enrollment payload"}));
    handler.fail("CANCELED", "the user dismissed the prompt");
    EXPECT_EQ(failure([&] { (void)runTask(channel.assertion(request())); }),
              (std::pair<std::string, std::string>{"CANCELED", "the user dismissed the prompt"}));
    // Scripted without a message, so the channel has to supply its own "enroll failed".
    handler.fail("EXCLUDED_MATCH");
    EXPECT_EQ(failure([&] {
                  (void)runTask(channel.enroll(enrollFor(std::string(64, '0'))));
              }),
              (std::pair<std::string, std::string>{"EXCLUDED_MATCH", "enroll failed"}));
    // Every call above failed well before its 180 s were up. A count of zero shows that each
    // failure path cancelled its timer.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PasskeyChannelTest, APromptOpenLongerThan180SecondsTimesOut) {
    handler.answer(assertionAnswer({9}));
    // Keeps the scripted answer back until release(), so the timer is the only thing that can
    // settle the call.
    handler.hold();
    QCoro::Task<PasskeyAssertion> pending = channel.assertion(request());
    drainEvents();
    // Moves the clock to 179,999 ms; the next advance adds the last millisecond and reaches the
    // limit of 180,000.
    clock.advance(kPasskeyCallTimeoutMs - 1);
    drainEvents();
    clock.advance(1);
    auto [code, message] = failure([&] { (void)runTask(std::move(pending)); });
    EXPECT_EQ(code, "TIMEOUT");
    EXPECT_EQ(message, "the system passkey prompt never returned a result");
    // The platform answering afterwards changes nothing.
    handler.release();
    // Lets the late answer run through forward while the handler and the channel still exist. The
    // shared result is already settled, so the answer is dropped.
    drainEvents();
}

TEST_F(PasskeyChannelTest, AssertForCredentialDecodesTheStoredId) {
    // Split into six-bit groups, these bytes are 62, 63, 60 and 1, which encode as "-_8B". The id
    // thus uses both characters in which base64url differs from plain base64.
    const base::Bytes id{0xfb, 0xff, 0x01};
    handler.answer(assertionAnswer(id));
    Credential credential;
    credential.routeId = "passkey";
    // Surrounding white space and missing padding are accepted.
    credential.publicFields = {{"credentialIdB64Url", "  " + base64UrlEncode(id) + "\n"}};
    (void)runTask(channel.assertForCredential(base::Bytes(32, 0), credential));
    const QVariantMap& args = handler.calls().back().arguments;
    EXPECT_EQ(args["credentialId"].toByteArray(), qbytes(id));
    // The credential stores no relying party of its own, so the channel's default is sent.
    EXPECT_EQ(args["relyingPartyId"].toString(), "default.example");
    EXPECT_TRUE(args["prfSalt"].toByteArray().isEmpty());
    EXPECT_TRUE(args["prfSaltSecond"].toByteArray().isEmpty());

    // With no public fields the id reads as empty text, which is reported as missing and not as
    // malformed.
    credential.publicFields = Json::object();
    EXPECT_EQ(failure([&] {
                  (void)runTask(channel.assertForCredential(base::Bytes(32, 0), credential));
              }),
              (std::pair<std::string, std::string>{
                  "BAD_CREDENTIAL", "EnrolledCredential is missing credentialIdB64Url"}));
}

TEST_F(PasskeyChannelTest, PrfAfterEnrolment) {
    const base::Bytes id{4, 4};
    const base::Bytes prf(32, 0x5a);

    // Already given at enrolment: no second prompt.
    PasskeyEnrollment withPrf{id, SecretBuffer(prf)};
    auto direct = runTask(channel.evaluatePrfAfterEnrolment(withPrf));
    ASSERT_TRUE(direct.has_value());
    EXPECT_TRUE(direct->equals(prf));
    EXPECT_TRUE(handler.calls().empty());

    // Missing: a second prompt after 2 s with the root-seed salt.
    handler.answer(assertionAnswer(id, prf));
    PasskeyEnrollment withoutPrf{id, std::nullopt};
    QCoro::Task<std::optional<SecretBuffer>> later = channel.evaluatePrfAfterEnrolment(withoutPrf);
    drainEvents();
    // The task is still waiting in the clock's delay, so the handler must not have been asked yet.
    EXPECT_TRUE(handler.calls().empty());
    clock.advance(kPrfRetryDelayMs);
    auto second = runTask(std::move(later));
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->equals(prf));
    // Exactly one call in the whole test so far: the enrolment that already had its output added
    // none.
    ASSERT_EQ(handler.callCount("assert"), 1u);
    EXPECT_EQ(handler.calls().back().arguments["prfSalt"].toByteArray(),
              QByteArray("tambrel.prf.rootseed.v1"));

    // Answered by another passkey, or with a short output: none.
    struct Case {
        base::Bytes answeredId;
        base::Bytes output;
    } cases[] = {{{5, 5}, prf}, {id, base::Bytes(31, 1)}};
    // The first case has a full 32-byte output but the wrong id, {5, 5} instead of {4, 4}. The
    // second has the right id but only 31 bytes. Each therefore fails just one of the two checks.
    for (const auto& c : cases) {
        handler.answer(assertionAnswer(c.answeredId, c.output));
        QCoro::Task<std::optional<SecretBuffer>> t =
            channel.evaluatePrfAfterEnrolment(withoutPrf, std::nullopt, 0);
        drainEvents();
        // Even a delay of 0 goes through the fake clock, so it is advanced by nothing to let a
        // wait that is already due finish.
        clock.advance(0);
        EXPECT_FALSE(runTask(std::move(t)).has_value());
    }
}

}  // namespace
}  // namespace tambrel::keys
