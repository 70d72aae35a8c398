/*
 * Checks the built-in rows of the two instances: which client id goes with which base URL, which
 * rows are usable, how the override is read, and how keys are spelled. Most expectations start
 * from tallowquillInstanceFor, so they follow the built-in URLs and client ids instead of
 * repeating them. The override test alone needs a preference store, and its steps build on each
 * other: each read sees what the writes before it left. The key test spells out its texts in full,
 * which pins the stored names.
 */
#include "companion_bot/tallowquill_instance.h"

#include <gtest/gtest.h>

#include "online/integration_token_keys.h"
#include "testing/memory_preferences.h"

namespace tambrel::companion_bot {
namespace {

using testing::MemoryPreferences;
using Id = TallowquillInstanceId;

// Passed to the three-argument overload, so these cases do not depend on the base URLs and client
// ids of the build.
const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"https://api.mossvane.test", "mv-client"}, {"https://api.tallowquill.test", "tq-client"}};

// A pair is refused only when both halves are known and belong to different servers. An unknown
// base URL or an unknown client id passes.
TEST(ClientIdMatchesBaseUrl, RefusesOnlyTheOtherKnownServersClient) {
    struct Case {
        const char* name;
        const char* baseUrl;
        const char* clientId;
        bool matches;
    } cases[] = {
        {"own pair", "https://api.mossvane.test", "mv-client", true},
        {"other server's client", "https://api.mossvane.test", "tq-client", false},
        {"other way round", "https://api.tallowquill.test", "mv-client", false},
        {"unknown base, any client", "https://dev.example.test", "tq-client", true},
        {"known base, unknown client", "https://api.tallowquill.test", "third", true},
        {"compared exactly", "https://API.mossvane.test", "tq-client", true},
        {"trailing slash is another text", "https://api.mossvane.test/", "tq-client", true},
    };
    // In the "compared exactly" case the upper-case host equals neither known text, so it counts
    // as an unknown base and even "tq-client" is accepted.
    for (const Case& c : cases) {
        EXPECT_EQ(clientIdMatchesBaseUrl(c.baseUrl, c.clientId, kPairs), c.matches) << c.name;
    }
}

TEST(TallowquillInstances, AvailabilityAndConfiguredRows) {
    // Fills the struct by position: id, built-in URL, client id, empty secret, override. Three
    // neighbouring members are plain strings, so reordering them in the struct would still compile
    // here and put the values in the wrong places.
    const auto row = [](Id id, std::string base, std::string client,
                        std::optional<std::string> override) {
        return TallowquillInstance{id, std::move(base), std::move(client), "", std::move(override)};
    };
    const TallowquillInstance moss = tallowquillInstanceFor(Id::MossVane);
    const TallowquillInstance up = tallowquillInstanceFor(Id::Upstream);
    // The checks below rest on these two facts: an empty client id could not be Ready, and with
    // equal ids the refusal of upOnMoss could not be expected. ASSERT ends the test here, as the
    // later results would mean nothing.
    ASSERT_FALSE(moss.clientId.empty());
    ASSERT_NE(moss.clientId, up.clientId);
    // No secret is needed: a public client signs in with PKCE alone.
    EXPECT_EQ(tallowquillInstanceAvailability(moss), TallowquillAvailability::Ready);
    // The base URL is left valid, so the missing client id alone decides the result.
    EXPECT_EQ(tallowquillInstanceAvailability(row(Id::Upstream, up.builtInBaseUrl, "", {})),
              TallowquillAvailability::NotConfigured);
    // The upstream client id on the image host's built-in base URL is refused.
    const TallowquillInstance upOnMoss =
        row(Id::Upstream, up.builtInBaseUrl, up.clientId, moss.builtInBaseUrl);
    EXPECT_EQ(tallowquillInstanceAvailability(upOnMoss), TallowquillAvailability::NotConfigured);
    // An override outside the known servers takes either client.
    EXPECT_EQ(tallowquillInstanceAvailability(
                  row(Id::Upstream, up.builtInBaseUrl, moss.clientId, "http://127.0.0.1:9")),
              TallowquillAvailability::Ready);

    // Reduces the rows to their ids, so one comparison checks both which rows remain and their
    // order; the struct declares no equality of its own.
    const auto ids = [](const std::vector<TallowquillInstance>& rows) {
        std::vector<Id> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    };
    EXPECT_EQ(ids(configuredTallowquillInstances({moss, up})),
              (std::vector{Id::MossVane, Id::Upstream}));
    // Both kinds pointed at one service: only mossVane remains.
    const TallowquillInstance mossDev =
        row(Id::MossVane, moss.builtInBaseUrl, moss.clientId, "http://127.0.0.1:9");
    const TallowquillInstance upDev =
        row(Id::Upstream, up.builtInBaseUrl, up.clientId, "http://127.0.0.1:9");
    EXPECT_EQ(ids(configuredTallowquillInstances({mossDev, upDev})), std::vector{Id::MossVane});
    // upOnMoss is out on two counts: its client id is refused for that URL, and its effective URL
    // repeats that of moss.
    EXPECT_EQ(ids(configuredTallowquillInstances({moss, upOnMoss})), std::vector{Id::MossVane});
}

TEST(TallowquillInstances, TheOverrideIsReadNormalisedAtEveryUse) {
    MemoryPreferences prefs;
    prefs.open();
    // With nothing stored under the key there is no override, rather than an empty one.
    EXPECT_FALSE(tallowquillInstanceFor(Id::Upstream, prefs.get()).baseUrlOverride);
    (void)testing::runTask(
        prefs->setString(kTallowquillBaseUrlOverrideKey, "  https://dev.test/ "));
    EXPECT_FALSE(tallowquillInstanceFor(Id::Upstream, prefs.get()).baseUrlOverride)
        << "developer mode is locked";
    (void)testing::runTask(prefs->setBool("wizmode_unlocked", true));
    const TallowquillInstance up = tallowquillInstanceFor(Id::Upstream, prefs.get());
    EXPECT_EQ(up.baseUrl(), "https://dev.test");
    EXPECT_EQ(up.toText(), "TallowquillInstance(upstream, https://dev.test)");
    (void)testing::runTask(prefs->setString(kTallowquillBaseUrlOverrideKey, "http://dev.test"));
    EXPECT_FALSE(tallowquillInstanceFor(Id::Upstream, prefs.get()).baseUrlOverride)
        << "plain http to another machine";
    (void)testing::runTask(prefs->setString(kTallowquillBaseUrlOverrideKey, "https://dev.test"));
    // The image host's override is its own.
    EXPECT_EQ(tallowquillInstanceFor(Id::MossVane, prefs.get()).baseUrl(),
              tallowquillInstanceFor(Id::MossVane).builtInBaseUrl);
    (void)testing::runTask(prefs->setInt(kMossvaneBaseUrlOverrideKey, 4));
    // A number under a key that should hold text reads as no override and does not throw.
    EXPECT_FALSE(tallowquillInstanceFor(Id::MossVane, prefs.get()).baseUrlOverride);
    // A secret never goes to an overridden host.
    TallowquillInstance withSecret = up;
    withSecret.clientSecret = "s3cret";
    EXPECT_EQ(withSecret.secretToSend(), "");
    // The row is otherwise unchanged, which shows that the override alone holds the secret back.
    withSecret.baseUrlOverride.reset();
    EXPECT_EQ(withSecret.secretToSend(), "s3cret");
}

// Sign-ins and settings are stored under these texts, so a changed spelling would leave existing
// values out of reach. The two instances do not follow one pattern: mossVane has
// "tallowquill_last_push" where upstream has "tallowquill.upstream.last_push".
TEST(TallowquillInstances, KeysOfEachInstance) {
    struct Case {
        Id id;
        // In the order of the calls in the loop below; the checks after it also pick entries by
        // index.
        std::vector<std::string> keys;
    } cases[] = {
        {Id::MossVane,
         {"tallowquill.mossvane.oauth.access_token", "tallowquill.mossvane.oauth.refresh_token",
          "tallowquill.mossvane.oauth.access_token_expires_at",
          "tallowquill.mossvane.oauth.granted_scope", "tallowquill.mossvane.oauth.account_label",
          "tallowquill.mossvane.switchCursor", "tallowquill_last_pull_mossVane",
          "tallowquill_last_push", "tallowquill_aiap_enabled", "tallowquill.mossVane"}},
        {Id::Upstream,
         {"tallowquill.upstream.oauth.access_token", "tallowquill.upstream.oauth.refresh_token",
          "tallowquill.upstream.oauth.access_token_expires_at",
          "tallowquill.upstream.oauth.granted_scope", "tallowquill.upstream.oauth.account_label",
          "tallowquill.upstream.switchCursor", "tallowquill_last_pull_upstream",
          "tallowquill.upstream.last_push", "tallowquill.upstream.aiap_enabled",
          "tallowquill.upstream"}},
    };
    for (const Case& c : cases) {
        const TallowquillInstance i = tallowquillInstanceFor(c.id);
        EXPECT_EQ((std::vector<std::string>{
                      i.accessTokenKey(), i.refreshTokenKey(), i.expiresAtKey(),
                      i.grantedScopeKey(), i.accountLabelKey(), i.switchCursorKey(),
                      i.lastPullKey(), i.lastPushKey(), i.aiApEnabledKey(), i.integrationName()}),
                  c.keys);
        const auto storage = i.storageKeys();
        EXPECT_EQ(storage.at("access"), c.keys[0]);
        EXPECT_EQ(storage.at("account"), c.keys[4]);
        EXPECT_EQ(storage.size(), 5U);
        // The name must lead back to the same id, so the two mappings have to change together.
        EXPECT_EQ(online::companionInstanceForName(i.integrationName()), c.id);
    }
    // Names are matched by case: "tallowquill.mossvane" is the key prefix, while the integration
    // name has a capital V.
    EXPECT_FALSE(online::companionInstanceForName("tallowquill.mossvane"));
    EXPECT_EQ(toText(Id::MossVane), "TallowquillInstanceId.mossVane");
    // The purge deletes the ten keys of both instances and the five older ones.
    const std::vector<std::string> all = online::companionSecureKeys();
    // Index 0 starts the mossVane keys, 5 the upstream ones, and 14 is the last of the older ones.
    // The size is asserted first because the indexing below is unchecked.
    ASSERT_EQ(all.size(), 15U);
    EXPECT_EQ(all[0], cases[0].keys[0]);
    EXPECT_EQ(all[5], cases[1].keys[0]);
    EXPECT_EQ(all[14], "tallowquill.oauth.account_label");
}

TEST(TallowquillInstances, SmallReaders) {
    EXPECT_EQ(scopesFor(Id::Upstream).size(), 7U);
    EXPECT_EQ(scopesFor(Id::MossVane).back(), "fronts:read");
    EXPECT_EQ(tallowquillInstanceConfig(importing::IntegrationSource::TallowQuill), Id::Upstream);
    EXPECT_EQ(tallowquillInstanceConfig(importing::IntegrationSource::PluralKit), Id::MossVane);
    EXPECT_EQ(normalizedBaseUrl(" \t"), std::nullopt);
    EXPECT_EQ(normalizedBaseUrl("http://a//"), "http://a/");
    EXPECT_EQ(normalizedBaseUrl("  https://pk.example/api/ "), "https://pk.example/api");
    EXPECT_EQ(normalizedBaseUrl(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tambrel::companion_bot
