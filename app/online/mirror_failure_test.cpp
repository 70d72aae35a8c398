/*
 * Pins the exact wording of the failure sentences, so a change of text in the code needs the same
 * change here. Most tests walk a table of named cases: an exception is built and wrapped, the
 * function under test turns it into text, and the result is compared in full. Because the checks
 * are EXPECT_EQ, a failing row prints its name and the remaining rows still run. The last test
 * covers incompletePullReason, which explains an unfinished pull from a summary instead of an
 * exception.
 */
#include "online/mirror_failure.h"

#include <gtest/gtest.h>

#include "drop/verified_stream.h"
#include "graph/willow_keystore_interface.h"
#include "online/gate_client.h"
#include "online/mirror_pass.h"
#include "online/online_entry_pass.h"
#include "sync/remote_wtp_sync.h"
#include "sync/wtp/wtp_errors.h"

namespace tambrel::online {
namespace {

// Wraps an exception as the functions under test receive it. E is deduced from the argument, so
// the stored object keeps its exact type and the catch clauses can tell the kinds apart. The Case
// fields called `error` don't hide this function, since the table rows are written outside the
// struct's scope.
template <typename E>
std::exception_ptr error(E e) {
    return std::make_exception_ptr(std::move(e));
}

TEST(MirrorFailureSentence, OneSentencePerKindOfFailure) {
    // Goes into the "unexpected" row, whose expected text is the fixed sentence: neither the
    // address nor the token may come through.
    const std::string tokenUrl = "ws://10.0.0.5/wtp?token=s3cr3t&x=1";
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool beforeSession;
        std::string expected;
    };
    // Several rows share a type and differ in text, to reach the branches inside one catch clause.
    // HTTP 403 gives the refusal, while 500 and 503 give the server's own trouble.
    // OnlineServiceUnavailable with "(500)" gets a fixed sentence, but with kOnlineTimeoutMessage,
    // which is expected back unchanged, its own words. "noRoute" throws WtpConnectionFailure and
    // expects a socket sentence, so that type has to reach the SocketError clause. The two
    // TimeoutError rows show beforeSession choosing the sentence.
    const Case cases[] = {
        {"state", error(StateError(QStringLiteral("No active system to sync."))), false,
         "No active system to sync."},
        {"onlineService", error(OnlineServiceError("the Online service is down")), false,
         "the Online service is down"},
        {"timeoutBeforeSession", error(TimeoutError("connect: timed out")), true,
         "didn't answer in time — check the address, and that the server is running"},
        {"timeoutInSession", error(TimeoutError("get: timed out")), false,
         "timed out before it finished"},
        {"refused", error(SocketError("GET http://x: connection refused")), true,
         "refused the connection — nothing is listening at that address"},
        {"hostNotFound", error(SocketError("GET http://x: host not found")), true,
         "couldn't find that address — check the server URL"},
        {"hostLookup", error(SocketError("Failed host lookup: 'x'")), true,
         "couldn't find that address — check the server URL"},
        {"noRoute", error(sync::wtp::WtpConnectionFailure("No route to host")), true,
         "couldn't be reached from this device — check you are on the same network, and allow "
         "local network access if it was asked for"},
        {"reset", error(SocketError("Connection reset by peer")), false, "the connection dropped"},
        {"otherSocket", error(SocketError("network failure")), false, "the connection failed"},
        {"tls", error(IoError("GET https://x: TLS handshake failed")), true,
         "the secure connection failed — check this device's date and time, and whether "
         "something on the network is intercepting traffic"},
        {"brokenHttp", error(HttpProtocolError("broken HTTP exchange")), false,
         "the connection dropped — check your network and try again"},
        {"httpTransport", error(sync::wtp::WtpHttpTransportException("open failed (HTTP 403)")),
         true, "the server did not accept a sync connection"},
        {"httpTransportServerError",
         error(sync::wtp::WtpHttpTransportException("session open returned HTTP 500 with 0 bytes")),
         true, "the server ran into a problem on its side — try again later"},
        {"httpTransportRetries",
         error(
             sync::wtp::WtpHttpTransportException("server still failing after retries (HTTP 503)")),
         false, "the server ran into a problem on its side — try again later"},
        {"onlineServiceDown",
         error(OnlineServiceUnavailable("the Online service is unavailable right now (500)")), true,
         "its sign-in service is having trouble on its side — try again later"},
        {"onlineServiceSilent", error(OnlineServiceUnavailable(std::string(kOnlineTimeoutMessage))),
         true, std::string(kOnlineTimeoutMessage)},
        {"onlineServiceRefuses", error(OnlineServiceError("bind failed (403): {\"error\":\"x\"}")),
         true,
         "its sign-in service turned this device's request down — try again later, and sign in "
         "again if it keeps happening"},
        {"session", error(sync::wtp::WtpSessionException("transport closed: by peer")), false,
         "the connection dropped partway"},
        {"verification", error(drop::BabVerificationException(3)), false,
         "data from the server could not be verified"},
        {"partialPush", error(sync::IncompletePushException(7, 9)), false,
         "the server accepted 7 of 9 data cards"},
        {"incomplete", error(IncompleteSyncException(SyncPullResult{})), false,
         "it stopped partway; what came through is saved, and trying again finishes it"},
        {"format", error(FormatError("bad varint")), false,
         "data from the server could not be verified"},
        {"keystore", error(graph::WillowKeystoreException("no key")), true,
         "this device's key for the system did not match; sign in again with a recovery key"},
        {"unexpected", error(std::runtime_error("  open\n\t" + tokenUrl + "  failed ")), true,
         std::string(kUnexpectedFailureSentence)},
        {"unexpectedEmpty", error(std::runtime_error(" \n ")), true,
         std::string(kUnexpectedFailureSentence)},
    };
    for (const Case& c : cases) {
        // The address argument is left at its default, Given, which is why the two lookup rows
        // expect advice to check the server URL.
        EXPECT_EQ(mirrorFailureSentence(c.error, c.beforeSession), c.expected) << c.name;
    }
}

// The lookup of an address the person never typed (the built-in one) fails where this device is
// offline: the sentence says so instead of sending them to check a URL.
TEST(MirrorFailureSentence, ALookupOfTheBuiltInAddressPointsAtTheConnection) {
    // One exception_ptr serves both calls, as rethrowing does not use it up; the address is then
    // the sole difference between the two results.
    const auto lookup = error(SocketError("GET https://x: host not found"));
    EXPECT_EQ(mirrorFailureSentence(lookup, true, ServerAddress::Given),
              "couldn't find that address — check the server URL");
    EXPECT_EQ(mirrorFailureSentence(lookup, true, ServerAddress::BuiltIn),
              "couldn't look up its address — check that this device is connected to the "
              "internet");
    // Only the lookup depends on it.
    EXPECT_EQ(mirrorFailureSentence(error(SocketError("connection refused")), true,
                                    ServerAddress::BuiltIn),
              "refused the connection — nothing is listening at that address");
}

// Calls genericFailureSentence directly, because mirrorFailureSentence hands it just the texts of
// a few kinds of exception.
TEST(MirrorFailureSentence, CutsLongTextsAndNeverShowsAToken) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::string s160(160, 'a');
    // The leading "x" differs from the rest, so the expected value also shows that the cut keeps
    // the front of the text and drops the end.
    const std::string s200 = "x" + std::string(199, 'b');
    // "oneOver" has 161 characters and keeps 157, losing three "a" and the "c". In "tokenAtTheCut"
    // the input is 150 + 17 = 167 characters, over the limit, but masking shrinks it to 150 + 8 =
    // 158, so it fits and no cut follows.
    const Case cases[] = {
        {"empty", " \n ", "something went wrong"},
        {"exactlyTheLimit", s160, s160},
        {"oneOver", s160 + "c", std::string(157, 'a') + "…"},
        {"long", s200, s200.substr(0, 157) + "…"},
        {"tokenAtEnd", "GET /wtp?token=abc", "GET /wtp?token=…"},
        {"twoTokens", "a token=1&b token=2 c", "a token=…&b token=… c"},
        // Masked before the cut, so a token that would straddle it is never half shown.
        {"tokenAtTheCut", std::string(150, 'a') + " token=abcdefghij",
         std::string(150, 'a') + " token=…"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(genericFailureSentence(c.text), c.expected) << c.name;
    }
}

TEST(MirrorFailureSentence, SocketRulesUseTheSystemCode) {
    // The German text matches none of the English phrases, so the code 111 alone leads to the
    // refusal; the next check does the same with 61.
    EXPECT_EQ(socketFailureSentence("Verbindung abgelehnt", "", 111),
              "refused the connection — nothing is listening at that address");
    EXPECT_EQ(socketFailureSentence("x", "", 61),
              "refused the connection — nothing is listening at that address");
    // 13 is not a code the rules know and "permission denied" is not one of their phrases, so the
    // system's text is quoted, with its capital letter intact.
    EXPECT_EQ(socketFailureSentence("x", "Permission denied", 13),
              "the connection failed (Permission denied)");
    // The phrase stands in osMessage while `message` says nothing useful, which shows that both
    // texts are searched. With the address left at Given, the advice is to check the URL.
    EXPECT_EQ(socketFailureSentence("x", "nodename nor servname provided", std::nullopt),
              "couldn't find that address — check the server URL");
}

// The same kinds of exception as above, but with the terse wording of the LAN status.
TEST(LanMirrorFailureMessage, ShortWordsForTheTargetStatus) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* expected;
    };
    // The arguments given to the exceptions should not matter here: a push of 1 out of 2 yields no
    // numbers, and the text "x" does not appear in any result. The last row stands for the types
    // without a clause of their own, which end in "sync failed".
    const Case cases[] = {
        {"timeout", error(TimeoutError("t")), "timed out"},
        {"incomplete", error(IncompleteSyncException(SyncPullResult{})), "sync did not finish"},
        {"partialPush", error(sync::IncompletePushException(1, 2)),
         "server did not accept the whole backup"},
        {"verification", error(drop::BabVerificationException(0)),
         "received data could not be verified"},
        {"format", error(FormatError("x")), "received data could not be verified"},
        {"session", error(sync::wtp::WtpSessionException("session is closed")),
         "connection closed"},
        {"unreachable", error(TargetUnreachable("x")), "unreachable"},
        {"other", error(std::runtime_error("x")), "sync failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(lanMirrorFailureMessage(c.error), c.expected) << c.name;
}

TEST(MirrorTargetLabel, BlankLabelOfTheDefaultEndpoint) {
    // A label of nothing but spaces counts as no label, so the default endpoint shows its product
    // name instead of an empty string.
    EXPECT_EQ(mirrorTargetLabel({defaultSyncEndpoint(nullptr), std::string("  ")}),
              "Tambrel Online");
    // A label with text in it wins over the URL and loses its outer spaces; without a label, as in
    // the next check, an address other than the default is shown as it is.
    EXPECT_EQ(mirrorTargetLabel({"ws://10.0.0.5/wtp", std::string(" Desk ")}), "Desk");
    EXPECT_EQ(mirrorTargetLabel({"ws://10.0.0.5/wtp", std::nullopt}), "ws://10.0.0.5/wtp");
}

// Several things can be wrong with one pull, yet a single reason is reported, so the order of
// precedence is part of what is tested.
TEST(IncompletePullReason, FirstMatchingReason) {
    struct Case {
        const char* name;
        MirrorPullSummary pull;
        std::optional<std::string> expected;
    };
    // "lostWithFailures" has 3 failed cards as well, but the lost session is named because it
    // outranks the count. The empty braces leave the summary at its defaults, which must mean a
    // complete pull with no reason to give. Incomplete with nothing else set falls back to "it did
    // not finish". Counts of 1 and 3 check the singular and plural wording.
    const Case cases[] = {
        {"complete", {}, std::nullopt},
        {"lostWithFailures",
         {.complete = false, .sessionLost = true, .failed = 3},
         "the connection dropped before everything came down"},
        {"truncated",
         {.complete = false, .truncated = true},
         "the server's list of data cards came back short"},
        {"nothingFailed", {.complete = false}, "it did not finish"},
        {"one", {.complete = false, .failed = 1}, "1 data card could not be read"},
        {"three", {.complete = false, .failed = 3}, "3 data cards could not be read"},
    };
    // Compares optionals, so the complete pull has to give no value at all; an empty string would
    // fail the row.
    for (const Case& c : cases) EXPECT_EQ(incompletePullReason(c.pull), c.expected) << c.name;
}

}  // namespace
}  // namespace tambrel::online
