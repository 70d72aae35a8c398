#include "images/mossvane_tokens.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_image_hosts.h"
#include "core/text.h"
#include "images/image_uploader.h"
#include "images/png_writer.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::images {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::FakeMossvaneHost;
using tambrel::testing::MemoryPreferences;
using tambrel::testing::runTask;

constexpr int64_t kNow = 1'750'000'000'000;

std::string localTime(int64_t ms) {
    return toUtf8(QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODateWithMs));
}

class MossvaneTokensTest : public ::testing::Test {
protected:
    MossvaneTokensTest() { clock.setNowMs(kNow); }
    void put(const std::string& key, std::optional<std::string> value) {
        if (value) runTask(storage.write(key, *value));
    }

    MemorySecureStorage storage;
    FakeClock clock;
    SecureMossvaneTokens tokens{storage, clock};
};

TEST_F(MossvaneTokensTest, TheStoredTokenServesUntilItsExpiryThenTheRefresherIsAsked) {
    struct Case {
        const char* name;
        std::optional<std::string> access;
        std::optional<std::string> refresh;
        std::optional<std::string> expiry;
        bool signedIn;
        const char* token;  // what validAccessToken gives; "renewed" comes from the refresher
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, false, "renewed"},
        {"valid", "access-1", "refresh-1", localTime(kNow + 1000), true, "access-1"},
        {"expiry passed", "access-1", "refresh-1", localTime(kNow - 1), true, "renewed"},
        {"expiry now", "access-1", "refresh-1", localTime(kNow), true, "renewed"},
        {"no expiry", "access-1", std::nullopt, std::nullopt, true, "renewed"},
        {"unreadable expiry", "access-1", std::nullopt, std::string("tomorrow"), true, "renewed"},
        {"only a refresh token", std::nullopt, "refresh-1", localTime(kNow + 1000), true,
         "renewed"},
        {"empty access token", std::string(), std::nullopt, localTime(kNow + 1000), false,
         "renewed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySecureStorage fresh;
        SecureMossvaneTokens source(fresh, clock);
        if (c.access) runTask(fresh.write(kMossvaneAccessTokenKey, *c.access));
        if (c.refresh) runTask(fresh.write(kMossvaneRefreshTokenKey, *c.refresh));
        if (c.expiry) runTask(fresh.write(kMossvaneExpiresAtKey, *c.expiry));
        EXPECT_EQ(runTask(source.hasTokens(kMossvaneBaseUrl)), c.signedIn);
        int asked = 0;
        source.setRefresher([&asked](std::string) -> QCoro::Task<std::string> {
            ++asked;
            co_return std::string("renewed");
        });
        EXPECT_EQ(runTask(source.validAccessToken(kMossvaneBaseUrl)), c.token);
        EXPECT_EQ(asked, std::string(c.token) == "renewed" ? 1 : 0);
    }
}

TEST_F(MossvaneTokensTest, AnExpiredTokenWithNothingToRenewItFailsWithoutNamingIt) {
    put(kMossvaneAccessTokenKey, "secret-access");
    put(kMossvaneExpiresAtKey, localTime(kNow - 60'000));
    const std::string error = testing::errorOf(tokens.validAccessToken(kMossvaneBaseUrl));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("secret-access"), std::string::npos);
}

// ---- Publishing with the account's tokens ----

class MossvanePublishTest : public MossvaneTokensTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        prefs.open();
        (void)runTask(prefs->setBool("image_import.publish_public", true));
        host.setToken("secret-access");
        previousSink = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        setConsoleSink(previousSink);
        prefs.flush();
    }
    // A value of the sign-in at the fake host, which stands in for a developer server.
    void putAtHost(const std::string& key, const std::string& value) {
        put(tokens.keyFor(key, host.baseUrl()), value);
    }
    ImageImportResult publish(const std::string& owner) { return publishTo(owner, host.baseUrl()); }
    ImageImportResult publishTo(const std::string& owner, const std::string& baseUrl,
                                SecureMossvaneTokens* source = nullptr) {
        ImageHostUploaderFactory factory;
        factory.mossvaneTokens =
            std::shared_ptr<SecureMossvaneTokens>(source ? source : &tokens, [](auto*) {});
        factory.mossvaneBaseUrl = baseUrl;
        ImageUploader uploader(store, *prefs, &storage, factory);
        RgbaImage picture = RgbaImage::blank(16, 16);
        for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
        return runTask(uploader.storeAndPublish(encodePng(picture), true,
                                                ImageUploadConfigStore(*prefs).load(), "a.png",
                                                owner, "member", true, ImageRole::Avatar));
    }
    [[nodiscard]] bool logged(const std::string& text) const {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }

    QTemporaryDir dir;
    MemoryPreferences prefs;
    FakeMossvaneHost host;
    std::shared_ptr<ImageAssetStoreRegistry> registry =
        std::make_shared<ImageAssetStoreRegistry>(dir.path());
    std::shared_ptr<ImageAssetStore> store = registry->forKey(std::string(64, 'a'));
    std::vector<std::string> lines;
    ConsoleSink previousSink;
};

TEST_F(MossvanePublishTest, ASignedInAccountPublishesWithItsStoredToken) {
    putAtHost(kMossvaneAccessTokenKey, "secret-access");
    putAtHost(kMossvaneExpiresAtKey, localTime(kNow + 3'600'000));
    const ImageImportResult result = publish("m1");
    ASSERT_FALSE(result.error.has_value()) << result.error->toText();
    EXPECT_EQ(result.publicUrl, "https://cdn.mossvane.test/1.png");
    ASSERT_FALSE(host.requests().empty());
    EXPECT_FALSE(logged("secret-access"));
}

TEST_F(MossvanePublishTest, WithoutASignInOrWithAnExpiredTokenThePictureSaysWhy) {
    struct Case {
        const char* name;
        std::optional<std::string> expiry;
        const char* message;
    } cases[] = {
        {"not signed in", std::nullopt, "Sign in to Mossvane to upload images"},
        {"expired", localTime(kNow - 1000), "Sign in to Mossvane again to publish images"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expiry) {
            putAtHost(kMossvaneAccessTokenKey, "secret-access");
            putAtHost(kMossvaneExpiresAtKey, *c.expiry);
        }
        const ImageImportResult result = publish("m" + std::to_string(++n));
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->message(), c.message);
        EXPECT_EQ(result.asset.lastUploadError, c.message);
        EXPECT_TRUE(result.asset.wantsRemoteUpload);
        EXPECT_TRUE(host.requests().empty());
    }
    EXPECT_FALSE(logged("secret-access"));
}

// A token goes only to the host that gave it. `builtIn` stands for the built-in Mossvane host and
// `host` for the server an override points at; the same storage holds both hosts' sign-ins.
TEST_F(MossvanePublishTest, EachHostIsHandedOnlyTheTokenItGave) {
    FakeMossvaneHost builtIn;
    builtIn.setToken("built-in-access");
    SecureMossvaneTokens source(storage, clock, builtIn.baseUrl());
    // Signed in before any override: the plain keys, which are the built-in host's.
    put(kMossvaneAccessTokenKey, "built-in-access");
    put(kMossvaneExpiresAtKey, localTime(kNow + 3'600'000));
    const auto bearersAt = [](const FakeMossvaneHost& at) {
        std::vector<std::string> out;
        for (const auto& request : at.requests()) {
            for (const auto& [name, value] : request.headers) {
                if (name == "Authorization") out.push_back(value);
            }
        }
        return out;
    };
    struct Step {
        const char* name;
        bool toOverride;          // publish to the overriding host, else to the built-in one
        bool signInAtOverride;    // first sign in at the overriding host
        std::optional<std::string> error;
        std::vector<std::string> builtInBearers;  // everything each host has seen so far
        std::vector<std::string> overrideBearers;
    } steps[] = {
        {"without an override", false, false, std::nullopt, {"Bearer built-in-access"}, {}},
        {"override set: the built-in sign-in is held back", true, false,
         std::string("Sign in to Mossvane to upload images"), {"Bearer built-in-access"}, {}},
        {"override cleared: the built-in host has it again", false, false, std::nullopt,
         {"Bearer built-in-access", "Bearer built-in-access"}, {}},
        {"signed in under the override: only that host gets its token", true, true, std::nullopt,
         {"Bearer built-in-access", "Bearer built-in-access"}, {"Bearer secret-access"}},
        {"cleared again: the built-in host still gets its own", false, false, std::nullopt,
         {"Bearer built-in-access", "Bearer built-in-access", "Bearer built-in-access"},
         {"Bearer secret-access"}},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.signInAtOverride) {
            put(source.keyFor(kMossvaneAccessTokenKey, host.baseUrl()), "secret-access");
            put(source.keyFor(kMossvaneExpiresAtKey, host.baseUrl()), localTime(kNow + 3'600'000));
        }
        const ImageImportResult result = publishTo(
            "m" + std::to_string(++n), step.toOverride ? host.baseUrl() : builtIn.baseUrl(),
            &source);
        if (step.error) {
            ASSERT_TRUE(result.error.has_value());
            EXPECT_EQ(result.error->message(), *step.error);
            EXPECT_EQ(result.asset.lastUploadError, *step.error);
        } else {
            EXPECT_FALSE(result.error.has_value()) << result.error->toText();
        }
        EXPECT_EQ(bearersAt(builtIn), step.builtInBearers);
        EXPECT_EQ(bearersAt(host), step.overrideBearers);
    }
    // The built-in sign-in was never touched.
    EXPECT_EQ(runTask(storage.read(kMossvaneAccessTokenKey)), "built-in-access");
}

TEST_F(MossvaneTokensTest, ARenewalIsAskedForTheHostTheUploadGoesTo) {
    SecureMossvaneTokens source(storage, clock, "https://built-in.test");
    std::vector<std::string> asked;
    source.setRefresher([&asked](std::string baseUrl) -> QCoro::Task<std::string> {
        asked.push_back(baseUrl);
        co_return std::string("renewed");
    });
    put(kMossvaneAccessTokenKey, "built-in-access");  // no expiry: renewed when used
    EXPECT_EQ(runTask(source.validAccessToken("https://dev.test")), "renewed");
    EXPECT_TRUE(runTask(source.hasTokens("https://built-in.test")));
    EXPECT_FALSE(runTask(source.hasTokens("https://dev.test")));
    EXPECT_EQ(asked, std::vector<std::string>{"https://dev.test"});
}

TEST(MossvaneOrigin, TheDeveloperOverrideWinsWhenSet) {
    MemoryPreferences prefs;
    prefs.open();
    EXPECT_EQ(effectiveMossvaneBaseUrl(*prefs), kMossvaneBaseUrl);
    (void)runTask(prefs->setString(kMossvaneBaseUrlOverrideKey, "https://staging.mossvane.test"));
    EXPECT_EQ(effectiveMossvaneBaseUrl(*prefs), kMossvaneBaseUrl) << "developer mode is locked";
    (void)runTask(prefs->setBool("wizmode_unlocked", true));
    (void)runTask(prefs->setString(kMossvaneBaseUrlOverrideKey, ""));
    EXPECT_EQ(effectiveMossvaneBaseUrl(*prefs), kMossvaneBaseUrl);
    (void)runTask(prefs->setString(kMossvaneBaseUrlOverrideKey, "https://staging.mossvane.test"));
    EXPECT_EQ(effectiveMossvaneBaseUrl(*prefs), "https://staging.mossvane.test");
    (void)runTask(prefs->setString(kMossvaneBaseUrlOverrideKey, "http://staging.mossvane.test"));
    EXPECT_EQ(effectiveMossvaneBaseUrl(*prefs), kMossvaneBaseUrl) << "plain http elsewhere";
    prefs.flush();
}

}  // namespace
}  // namespace tambrel::images
