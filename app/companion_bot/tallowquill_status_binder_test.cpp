/*
 * Feeds hand-built push results through reportPush and checks the health, message and last push
 * time that each leaves in the sync status registry. A table of cases drives a single loop over
 * one container, whose clock is a fake set to 5'000. Failures travel as exception pointers inside
 * the push result, so the failed cases are told apart by the exception they hold.
 */
#include "companion_bot/tallowquill_status_binder.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "online/sync_status.h"
#include "pluralkit/tallowquill_member_push.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"

namespace tambrel::companion_bot {
namespace {

using online::SyncProviderHealth;
using online::SyncProviderId;

// The expected messages use the name alone; the id is a filler that no expectation reads.
graph::Member named(const char* name) {
    graph::Member member;
    member.id = "m1";
    member.name = name;
    return member;
}

TEST(TallowquillStatusBinderTest, EachPushOutcomeReadsAsTheRowSays) {
    // Declared before the container, which holds a pointer to it: locals are destroyed in reverse
    // order, so the clock outlives its user.
    testing::FakeClock clock{5'000};
    state::Container container({systems::clockProvider.overrideWithValue(&clock)});
    struct Case {
        const char* name;
        AiApPushResult result;
        SyncProviderHealth health;
        // std::nullopt means that the row carries no message, which is not the same as an empty
        // text.
        std::optional<std::string> message;
        // Set for the three pushed cases alone; nobody fronting, a missing alter, an unchanged
        // front and a failure must not leave a push time.
        std::optional<int64_t> lastMs;
    };
    const auto failed = [](std::exception_ptr error) {
        AiApPushResult r;
        r.status = AiApPushStatus::failed;
        r.count = 1;
        r.error = std::move(error);
        return r;
    };
    const auto result = [](AiApPushStatus status, int count, std::optional<graph::Member> m) {
        AiApPushResult r;
        r.status = status;
        r.count = count;
        r.member = std::move(m);
        return r;
    };
    // A count of 3 adds the "· 3 fronting" tail, while a count of 1 gives no message. Among the
    // failures, the invalid-token refusal is replaced by a sign-in sentence, the other refusal
    // keeps its own words, and the socket error gets a general text without its "refused".
    const std::vector<Case> cases = {
        {"one sent", result(AiApPushStatus::pushed, 1, named("Ash")), SyncProviderHealth::idle,
         std::nullopt, 5'000},
        {"three sent", result(AiApPushStatus::pushed, 3, named("Ash")), SyncProviderHealth::idle,
         "Ash sent · 3 fronting", 5'000},
        {"three sent, no member", result(AiApPushStatus::pushed, 3, std::nullopt),
         SyncProviderHealth::idle, "Front sent · 3 fronting", 5'000},
        {"nobody", result(AiApPushStatus::noFronter, 0, std::nullopt), SyncProviderHealth::idle,
         "Nobody fronting — Discord keeps the last one", std::nullopt},
        {"no alter", result(AiApPushStatus::unmapped, 1, named("Ash")), SyncProviderHealth::error,
         "No alter matches Ash", std::nullopt},
        {"no alter, no member", result(AiApPushStatus::unmapped, 1, std::nullopt),
         SyncProviderHealth::error, "No alter matches this member", std::nullopt},
        {"unchanged", result(AiApPushStatus::unchanged, 1, named("Ash")), SyncProviderHealth::idle,
         std::nullopt, std::nullopt},
        {"token refused",
         failed(std::make_exception_ptr(
             pluralkit::TallowquillApiException("Invalid token", "invalid-token", 400))),
         SyncProviderHealth::error,
         "The sign-in was rejected. Disconnect and connect the account again.", std::nullopt},
        {"the bot's words",
         failed(std::make_exception_ptr(
             pluralkit::TallowquillApiException("That alter is archived.", "archived", 409))),
         SyncProviderHealth::error, "That alter is archived.", std::nullopt},
        {"a network failure", failed(std::make_exception_ptr(SocketError("refused"))),
         SyncProviderHealth::error, "Front push failed", std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh row each time, so that kept messages and times come from this push alone.
        online::SyncProviderStatus fresh;
        fresh.provider = SyncProviderId::tallowQuillUpstream;
        container.notifier(online::syncStatusRegistryProvider).put(fresh);
        TallowquillStatusBinder::reportPush(container, TallowquillInstanceId::Upstream, c.result);
        const online::SyncProviderStatus row = container.read(online::syncStatusRegistryProvider)
                                                   .statusOf(SyncProviderId::tallowQuillUpstream);
        // EXPECT lets the loop go on after a mismatch, and the case name tells which row was
        // wrong.
        EXPECT_EQ(row.health, c.health) << c.name;
        EXPECT_EQ(row.message, c.message) << c.name;
        EXPECT_EQ(row.lastMs, c.lastMs) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::companion_bot
