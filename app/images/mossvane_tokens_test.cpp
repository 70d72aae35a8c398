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
        EXPECT_EQ(runTask(source.hasTokens()), c.signedIn);
        int asked = 0;
        source.setRefresher([&asked]() -> QCoro::Task<std::string> {
            ++asked;
            co_return std::string("renewed");
        });
        EXPECT_EQ(runTask(source.validAccessToken()), c.token);
        EXPECT_EQ(asked, std::string(c.token) == "renewed" ? 1 : 0);
    }
}

TEST_F(MossvaneTokensTest, AnExpiredTokenWithNothingToRenewItFailsWithoutNamingIt) {
    put(kMossvaneAccessTokenKey, "secret-access");
    put(kMossvaneExpiresAtKey, localTime(kNow - 60'000));
    const std::string error = testing::errorOf(tokens.validAccessToken());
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
    ImageImportResult publish(const std::string& owner) {
        ImageHostUploaderFactory factory;
        factory.mossvaneTokens = std::shared_ptr<SecureMossvaneTokens>(&tokens, [](auto*) {});
        factory.mossvaneBaseUrl = host.baseUrl();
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
    put(kMossvaneAccessTokenKey, "secret-access");
    put(kMossvaneExpiresAtKey, localTime(kNow + 3'600'000));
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
            put(kMossvaneAccessTokenKey, "secret-access");
            put(kMossvaneExpiresAtKey, *c.expiry);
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
