/*
 * Drives the picture import flow end to end over an asset store in a temporary folder, in-memory
 * preferences and secure storage, and a fake upload broker on the loopback. The fixture's helpers
 * build the input: generated pictures are written as picked files, and scripted prompts stand in
 * for the screen and note each crop asked for. Tests then look at the returned result and at the
 * record read back from the store, since a publication failure has to show in both. The
 * preferences, secure storage and broker are shared within a test, so the order of its steps
 * matters. The last tests call the upload copy and file name functions directly, without the
 * fixture.
 */
#include "images/image_uploader.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/closed_port.h"
#include "core/testing/fake_image_hosts.h"
#include "images/image_format.h"
#include "images/png_writer.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::images {
namespace {

using tambrel::testing::FakeUploadBroker;
using tambrel::testing::MemoryPreferences;
using tambrel::testing::runTask;

// Alpha is 255 throughout, so nothing here calls for a format with transparency. Red follows the
// byte index modulo 251 (0, 4, 8, up to 248, then 1), which gives the picture some detail. Since
// the pictures carry no randomness, two calls with the same size give the same bytes and so the
// same content id; tests that need distinct pictures vary the size.
RgbaImage opaque(int width, int height) {
    RgbaImage picture = RgbaImage::blank(width, height);
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        picture.pixels[i] = uint8_t(i % 251);
        picture.pixels[i + 1] = 90;
        picture.pixels[i + 2] = 30;
        picture.pixels[i + 3] = 255;
    }
    return picture;
}

std::string jpeg(int width, int height) { return encodeJpeg(opaque(width, height), 90); }

// A PNG with a tEXt chunk (an author's name, say) placed before its image data.
std::string pngWithText(int side) {
    const std::string plain = encodePng(opaque(side, side));
    // The text chunk's layout is keyword, one zero byte, then the value: 6 + 1 + 6 = 13 bytes
    // here.
    const std::string data = std::string("Author") + '\0' + "Jo Doe";
    std::string chunk;
    // PNG stores chunk lengths as four bytes, highest first, so 13 becomes 00 00 00 0D. The length
    // counts the data alone, not the chunk's type or checksum.
    for (int shift : {24, 16, 8, 0}) chunk += char((data.size() >> shift) & 0xFF);
    chunk += "tEXt" + data + std::string(4, '\0');  // readers skip ancillary chunks' CRC faults
    // The cut at 33 falls right after the header chunk: 8 signature bytes plus 4 length, 4 type,
    // 13 data and 4 checksum bytes. PNG wants that chunk first, so an earlier cut would make the
    // file unreadable.
    return plain.substr(0, 33) + chunk + plain.substr(33);
}

// Owns everything an uploader refers to, so uploaders made inside a test body can hold plain
// references and pointers to the members. The members are destroyed in reverse order, which keeps
// the temporary folder until the store and registry working in it are gone.
class UploaderTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        prefs.open();
    }
    void TearDown() override { prefs.flush(); }

    ImageHostUploaderFactory factory() const { return ImageHostUploaderFactory{}; }
    // A new uploader per call over the same store and settings; whatever has to carry over between
    // two of them must therefore come from those.
    ImageUploader uploader() { return ImageUploader(store, *prefs, &secure, factory()); }

    // Publishing to the loopback broker with its token.
    void configureBroker(bool withToken = true) {
        (void)runTask(prefs->setString("upload_config.endpoint", broker.url()));
        (void)runTask(prefs->setString("upload_config.cdn_base", "https://cdn.test/"));
        // Without a token the endpoint is still set, which is a state of its own in the failure
        // cases. A token written earlier in the same test is not removed.
        if (withToken) runTask(secure.write("upload_config.auth_token", "broker-token"));
        (void)runTask(prefs->setBool("image_import.publish_public", true));
    }

    // A picked file in the temporary folder.
    QString pickedFile(const std::string& bytes, const QString& name = "pick.jpg") {
        const QString path = dir.path() + "/" + name;
        // The file closes when the function returns, which writes out its buffer before a test
        // reads the path. A second call with the same name replaces the earlier content, because
        // opening for writing alone truncates.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), qint64(bytes.size()));
        return path;
    }

    // Prompts that pick `path` and record each crop; `cropTo` is what the crop answers.
    ImagePickPrompts prompts(std::optional<QString> path,
                             std::optional<std::string> cropTo = std::nullopt) {
        ImagePickPrompts p;
        // The path is captured by value, but a coroutine lambda reads its captures from the
        // closure and not from its own frame. The prompts must therefore stay alive until the task
        // has finished.
        p.pick = [path]() -> QCoro::Task<std::optional<QString>> { co_return path; };
        p.crop = [this, cropTo](std::string bytes,
                                double aspect) -> QCoro::Task<std::optional<std::string>> {
            // Recorded before the answer is chosen, so a cancelled crop is counted too.
            crops.push_back(aspect);
            if (!cropTo) co_return std::nullopt;
            // `cropTo` has three meanings: none cancels the crop, an empty string hands the bytes
            // back as they came, and anything else is returned as the cropped picture.
            co_return cropTo->empty() ? bytes : *cropTo;
        };
        p.shown = [] { return true; };
        return p;
    }

    // Picks the bytes as a file for owner "m1" and runs the whole flow. The default `cropTo`
    // accepts the picture uncropped, unlike the default of prompts(), which cancels; a test that
    // wants a cancelled crop has to pass none explicitly.
    std::optional<ImageImportResult> run(ImageRole role, std::string bytes,
                                         bool forceLossless = false,
                                         std::optional<std::string> cropTo = std::string()) {
        auto up = uploader();
        return runTask(up.prepareAndUpload(prompts(pickedFile(bytes), cropTo), "m1", "member",
                                           role, true, std::nullopt, forceLossless));
    }

    QTemporaryDir dir;
    MemoryPreferences prefs;
    MemorySecureStorage secure;
    FakeUploadBroker broker;
    tambrel::testing::ClosedPort nowhere;
    // Takes its path from `dir` and hands out `store` below, so these members have to stay
    // declared in this order.
    std::shared_ptr<ImageAssetStoreRegistry> registry =
        std::make_shared<ImageAssetStoreRegistry>(dir.path());
    std::shared_ptr<ImageAssetStore> store = registry->forKey(std::string(64, 'a'));
    std::vector<double> crops;
};

// With default settings nothing is re-encoded, so no crop is asked for even though avatars have a
// crop shape. The id equals the hash of the picked bytes because those very bytes are stored.
TEST_F(UploaderTest, WithNoSettingsAPictureIsStoredAsPickedAndNotPublished) {
    const std::string picked = jpeg(40, 30);
    const std::optional<ImageImportResult> result = run(ImageRole::Avatar, picked);
    ASSERT_TRUE(result);
    EXPECT_TRUE(crops.empty());
    EXPECT_EQ(result->publicUrl, std::nullopt);
    EXPECT_FALSE(result->error.has_value());
    const ImageAsset& a = result->asset;
    EXPECT_EQ(a.id, imageHashKey(picked));
    EXPECT_EQ(a.format, ImageFormat::Jpeg);
    EXPECT_EQ(a.qualityMode, ImageQualityMode::Lossless);
    EXPECT_FALSE(a.metadataStripped);
    EXPECT_EQ(a.lossyQuality, std::nullopt);
    EXPECT_EQ(std::pair(a.width, a.height), std::pair(int64_t(40), int64_t(30)));
    EXPECT_TRUE(a.wantsEncryptedSync);
    EXPECT_FALSE(a.wantsRemoteUpload);
    EXPECT_EQ(runTask(store->readBytes(a)), picked);
    // Looked up again by owner and role, to check the stored record and not just the returned one.
    EXPECT_TRUE(runTask(store->findAsset("m1", ImageRole::Avatar))->wantsEncryptedSync);
    EXPECT_TRUE(broker.requests().empty());
}

// Each case loads a preferences text and compares the whole config, so a setting that changes
// unexpectedly fails it as well.
TEST_F(UploaderTest, SettingsLoadWithTheirDefaultsAndSurviveARestart) {
    struct Case {
        const char* prefs;
        ImageUploadConfig expected;
    } cases[] = {
        {"{}", ImageUploadConfig{}},
        {R"({"image_import.storage":"remote"})", [] {
             // The storage value "remote" turns publishing on while `image_import.publish_public`
             // is absent. The case after this one sets that key to false, and the explicit key
             // wins. The fourth case holds an unlisted format, a wrongly capitalised mode and a
             // text where a number belongs, and each falls back to its default.
             ImageUploadConfig c;
             c.publishPublic = true;
             return c;
         }()},
        {R"({"image_import.storage":"remote","image_import.publish_public":false})",
         ImageUploadConfig{}},
        {R"({"image_import.lossy_format":"gif","image_import.quality_mode":"Lossy",)"
         R"("image_import.lossy_quality":"high"})",
         ImageUploadConfig{}},
        {R"({"image_import.quality_mode":"lossy","image_import.lossy_format":"webp",)"
         R"("image_import.lossy_quality":40,"image_import.lossless_format":"avif"})",
         [] {
             ImageUploadConfig c;
             c.qualityMode = ImageQualityMode::Lossy;
             c.lossyFormat = LossyFormatChoice::Webp;
             c.lossyQuality = 40;
             c.losslessFormat = LosslessFormatChoice::Avif;
             return c;
         }()},
    };
    for (const Case& c : cases) {
        // A new set of preferences for each case, so no key leaks from one into the next.
        MemoryPreferences p;
        p.open(c.prefs);
        EXPECT_EQ(ImageUploadConfigStore(*p).load(), c.expected) << c.prefs;
    }

    ImageUploadConfig strip;
    strip.stripMetadata = true;
    // Out of range on purpose: 300 has to come back as 100 after the round trip.
    strip.lossyQuality = 300;
    runTask(ImageUploadConfigStore(*prefs).save(strip));
    // Has to come before the reopening, which reads the same files through a second store and
    // would otherwise depend on writes still pending.
    prefs.flush();
    const std::unique_ptr<PreferenceStore> reopened =
        runTask(PreferenceStore::open(MemoryPreferences::kPath, &prefs.files()));
    const ImageUploadConfig loaded = ImageUploadConfigStore(*reopened).load();
    EXPECT_TRUE(loaded.stripMetadata);
    EXPECT_EQ(loaded.lossyQuality, 100);
}

// The lossy setting is on, so a role without special treatment would be re-encoded. A mask
// overrides it: the stored bytes equal the picked PNG and the crop prompt is not reached.
TEST_F(UploaderTest, MasksAreNeverCroppedAndStayLossless) {
    (void)runTask(prefs->setString("image_import.quality_mode", "lossy"));
    const std::string picked = encodePng(opaque(30, 20));
    const std::optional<ImageImportResult> result = run(ImageRole::Mask, picked);
    ASSERT_TRUE(result);
    EXPECT_TRUE(crops.empty());
    EXPECT_EQ(result->asset.qualityMode, ImageQualityMode::Lossless);
    EXPECT_EQ(runTask(store->readBytes(result->asset)), picked);
    EXPECT_TRUE(result->asset.wantsEncryptedSync);
}

// The crop answers with a PNG although a JPEG was picked, so the stored format shows which bytes
// went on. Forcing lossless does not skip the crop: the 40 by 20 picture is offered at the
// avatar's ratio of 1.0, and the 20 by 20 answer is stored byte for byte.
TEST_F(UploaderTest, ForcedLosslessStillCropsThenStoresLosslessly) {
    const std::string cropped = encodePng(opaque(20, 20));
    const std::optional<ImageImportResult> result =
        run(ImageRole::Avatar, jpeg(40, 20), true, cropped);
    ASSERT_TRUE(result);
    EXPECT_EQ(crops, std::vector<double>{1.0});
    EXPECT_EQ(result->asset.format, ImageFormat::Png);
    EXPECT_EQ(runTask(store->readBytes(result->asset)), cropped);
}

TEST_F(UploaderTest, LossyBannersAreCroppedWideAndRecordTheirQuality) {
    (void)runTask(prefs->setString("image_import.quality_mode", "lossy"));
    (void)runTask(prefs->setInt("image_import.lossy_quality", 70));
    const std::optional<ImageImportResult> result = run(ImageRole::Banner, jpeg(64, 36));
    ASSERT_TRUE(result);
    // The ratio is 16 / 9, compared exactly as a double, so a rounded constant such as 1.78 would
    // fail.
    EXPECT_EQ(crops, std::vector<double>{1.7777777777777777});
    EXPECT_EQ(result->asset.lossyQuality, 70);
    // Re-encoding leaves the source's metadata behind, so the flag is set although the strip
    // setting was not turned on.
    EXPECT_TRUE(result->asset.metadataStripped);
    EXPECT_EQ(result->asset.format, ImageFormat::Jpeg);
}

// The three ways out run against one store, and the final load shows that none of them left a
// record.
TEST_F(UploaderTest, ACancelledPickOrCropOrAFileThatIsNoPictureStoresNothing) {
    auto up = uploader();
    EXPECT_EQ(runTask(up.prepareAndUpload(prompts(std::nullopt), "m1", "member", ImageRole::Avatar)),
              std::nullopt);
    (void)runTask(prefs->setBool("image_import.strip_metadata", true));
    // Stripping metadata makes the flow re-encode, which is what brings up the crop prompt; with
    // default settings the flow would store the picture without reaching the cancellation.
    EXPECT_EQ(run(ImageRole::Avatar, jpeg(10, 10), false, std::nullopt), std::nullopt);
    // One crop in total: the cancelled pick before it ended without asking for any.
    EXPECT_EQ(crops.size(), 1u);
    (void)runTask(prefs->setBool("image_import.strip_metadata", false));
    // An attachment has no crop ratio, so the text file gets to the decoding check without a
    // prompt.
    EXPECT_EQ(testing::errorOf(up.prepareAndUpload(prompts(pickedFile("hello, world")), "m1",
                                                   "member", ImageRole::Attachment)),
              "Unable to decode picked image");
    EXPECT_TRUE(runTask(store->load()).empty());
}

// The broker keeps the copy under the stored picture's id, and the URL is the configured base plus
// that id and the extension. The copy's own bytes differ, as 1200 by 1200 is shrunk to the
// avatar's limit of 512.
TEST_F(UploaderTest, PublishingSendsASmallerCopyAndRecordsItsUrl) {
    configureBroker();
    const std::optional<ImageImportResult> result = run(ImageRole::Avatar, jpeg(1200, 1200));
    ASSERT_TRUE(result);
    const std::string id = result->asset.id;
    EXPECT_EQ(result->publicUrl, "https://cdn.test/" + id + ".jpg");
    EXPECT_FALSE(result->error.has_value());
    EXPECT_EQ(result->asset.remoteUrl, result->publicUrl);
    const ImageAsset stored = *runTask(store->findAsset("m1", ImageRole::Avatar));
    EXPECT_EQ(stored.remoteUrl, result->publicUrl);
    // A successful publication leaves the wish in place; the URL is what tells that it is done.
    EXPECT_TRUE(stored.wantsRemoteUpload);
    const std::string sent = broker.stored().at(id).bytes.toStdString();
    EXPECT_EQ(imageDimensions(sent), (PixelSize{512, 512}));
}

// Every case must return normally with an error, and the same message must appear in the result,
// on the returned asset and on the stored record. The cases share one fixture and build on each
// other's state: the one without a token has to run first, because later ones write a token that
// stays.
TEST_F(UploaderTest, PublicationFailuresAreStoredOnThePicture) {
    struct Case {
        const char* name;
        std::function<void(UploaderTest&)> setUp;
        std::string message;
    } cases[] = {
        {"endpoint without token", [](UploaderTest& t) { t.configureBroker(false); },
         "Sign in to Mossvane to upload images"},
        {"broker refuses",
         [](UploaderTest& t) {
             t.configureBroker();
             // The device keeps sending "broker-token" while the broker now expects another one.
             // The following cases set it back, or they would fail on the sign-in and not reach
             // the storage step.
             t.broker.setToken("other");
         },
         "the image host did not accept this device's sign-in. The picture is kept on this "
         "device; sign in to the image host again, then retry."},
        {"storage refuses",
         [](UploaderTest& t) {
             t.configureBroker();
             t.broker.setToken("broker-token");
             t.broker.failStorage(500, R"({"error":"internal"})");
         },
         "the image host had a problem and took nothing. The picture is kept on this device; "
         "retry later."},
        {"storage refuses a large picture",
         [](UploaderTest& t) {
             t.configureBroker();
             t.broker.setToken("broker-token");
             // Replaces the 500 of the case before. Status 413 has its own message, since retrying
             // the same picture would not help, and the HTML body does not show up in it.
             t.broker.failStorage(413, "<html>Entity Too Large</html>");
         },
         "the image host does not take a picture this large. The picture is kept on this "
         "device; pick a smaller one."},
        {"nothing listens at the host",
         [](UploaderTest& t) {
             // Everything is set up as for a working broker before the endpoint alone is swapped,
             // so the failure can only come from the connection.
             t.configureBroker();
             (void)runTask(
                 t.prefs->setString("upload_config.endpoint", t.nowhere.url("https", "")));
         },
         "the image host could not be reached. The picture is kept on this device; check your "
         "connection and retry."},
    };
    int n = 0;
    for (const Case& c : cases) {
        c.setUp(*this);
        auto up = uploader();
        // Width and owner change with `n`: 10 by 10 for "m0", 11 by 10 for "m1" and so on. Each
        // lookup below therefore finds the picture of its own case and not a leftover message.
        const ImageImportResult result = runTask(up.storeAndPublish(
            jpeg(10 + n, 10), true, ImageUploadConfigStore(*prefs).load(), "a.jpg",
            "m" + std::to_string(n), "member", true, ImageRole::Avatar));
        ++n;
        ASSERT_TRUE(result.error.has_value()) << c.name;
        EXPECT_EQ(result.error->message(), c.message) << c.name;
        EXPECT_EQ(result.asset.lastUploadError, c.message) << c.name;
        const ImageAsset stored = *runTask(store->findAsset(result.asset.ownerId, ImageRole::Avatar));
        EXPECT_EQ(stored.lastUploadError, c.message) << c.name;
        // A failed picture keeps asking to be published, which is what lets a later retry pick it
        // up.
        EXPECT_TRUE(stored.wantsRemoteUpload) << c.name;
        EXPECT_EQ(stored.remoteUrl, std::nullopt) << c.name;
    }
}

// The token cannot be read, so publication ends before any request is sent. The picture is stored
// all the same and carries the reason.
TEST_F(UploaderTest, SecureStorageOutOfReachKeepsThePictureAndSaysWhy) {
    configureBroker();
    secure.setAvailable(false);
    // The temporary uploader lives until the end of this full expression, and the task has
    // finished by then.
    const ImageImportResult result = runTask(uploader().storeAndPublish(
        jpeg(12, 12), true, ImageUploadConfigStore(*prefs).load(), "a.jpg", "m1", "member", true,
        ImageRole::Avatar));
    ASSERT_TRUE(result.error.has_value());
    EXPECT_FALSE(result.error->message().empty());
    const ImageAsset stored = *runTask(store->findAsset("m1", ImageRole::Avatar));
    EXPECT_EQ(stored.lastUploadError, result.error->message());
    EXPECT_TRUE(stored.wantsRemoteUpload);
    EXPECT_TRUE(broker.requests().empty());
}

// Loading has a side effect here: the token found in the preferences is returned, written to
// secure storage and removed from the preferences.
TEST_F(UploaderTest, ATokenLeftInThePreferencesMovesToSecureStorage) {
    (void)runTask(prefs->setString("upload_config.endpoint", "https://broker.test"));
    (void)runTask(prefs->setString("upload_config.auth_token", "old-token"));
    UploadEndpointConfigStore endpoints(*prefs, &secure);
    const UploadEndpointConfig loaded = runTask(endpoints.load());
    EXPECT_EQ(loaded.authToken, "old-token");
    EXPECT_TRUE(loaded.isConfigured());
    EXPECT_EQ(loaded.store, ImageStore::TambrelBroker);
    EXPECT_FALSE(prefs->contains("upload_config.auth_token"));
    EXPECT_EQ(secure.items().at("upload_config.auth_token").value, "old-token");

    UploadEndpointConfig plain = loaded;
    // The loaded config is valid, so changing only the scheme shows that saving refuses this plain
    // http endpoint.
    plain.endpoint = "http://broker.test";
    EXPECT_THROW(runTask(endpoints.save(plain)), ArgumentError);
}

// The setting says publish. An explicit false overrides it and sends nothing to the broker, while
// no choice follows the setting.
TEST_F(UploaderTest, DownloadedBytesFollowThePublishChoice) {
    configureBroker();
    auto up = uploader();
    const ImageImportResult kept =
        runTask(up.importDownloaded(jpeg(20, 20), "a.jpg", "m1", "member", false, ImageRole::Card));
    EXPECT_EQ(kept.publicUrl, std::nullopt);
    EXPECT_FALSE(kept.asset.wantsRemoteUpload);
    EXPECT_TRUE(broker.requests().empty());
    const ImageImportResult published =
        runTask(up.importDownloaded(jpeg(21, 20), "b.jpg", "m2", "member", std::nullopt,
                                    ImageRole::Card));
    EXPECT_TRUE(published.publicUrl.has_value());
}

// Follows one picture through its states: stored without publishing, failed, published, failed
// again, dismissed. `stored` is read back after the steps so that each check sees the record and
// not an old copy.
TEST_F(UploaderTest, RetryPublishesOrRecordsWhyNotAndDismissGivesUp) {
    const ImageImportResult first = runTask(uploader().storeAndPublish(
        jpeg(30, 30), true, ImageUploadConfig{}, "a.jpg", "m1", "member", true, ImageRole::Avatar));
    UploadRetryService retry(store, *prefs, &secure, factory());

    EXPECT_EQ(testing::errorOf(retry.retryUpload(first.asset)),
              "Sign in to Mossvane to upload images");
    ImageAsset stored = *runTask(store->findAsset("m1", ImageRole::Avatar));
    EXPECT_EQ(stored.lastUploadError, "Sign in to Mossvane to upload images");
    // The picture was stored with publishing off; asking for a retry is what turns the wish on,
    // even though the attempt fails.
    EXPECT_TRUE(stored.wantsRemoteUpload);

    configureBroker();
    // An unknown id with its path cleared leaves no bytes to send. The broker is configured by
    // now, so the error is about the bytes and not the sign-in.
    ImageAsset ghost = first.asset;
    ghost.id = "ffffffffffffffff";
    ghost.localPath.clear();
    EXPECT_EQ(testing::errorOf(retry.retryUpload(ghost)), "Local bytes missing for ffffffffffffffff");

    // Success sets the URL and clears the message left by the first attempt.
    const ImageAsset published = runTask(retry.retryUpload(stored));
    EXPECT_EQ(published.remoteUrl, "https://cdn.test/" + stored.id + ".jpg");
    EXPECT_EQ(published.lastUploadError, std::nullopt);
    stored = *runTask(store->findAsset("m1", ImageRole::Avatar));
    EXPECT_EQ(stored.remoteUrl, published.remoteUrl);
    EXPECT_EQ(stored.lastUploadError, std::nullopt);

    broker.failStorage(500, "down");
    EXPECT_EQ(testing::errorOf(retry.retryUpload(stored)),
              "the image host had a problem and took nothing. The picture is kept on this "
              "device; retry later.");
    // Dismissing clears both the wish and the message of the failure just recorded, so the picture
    // no longer asks for attention.
    runTask(retry.dismissUpload(stored));
    stored = *runTask(store->findAsset("m1", ImageRole::Avatar));
    EXPECT_FALSE(stored.wantsRemoteUpload);
    EXPECT_EQ(stored.lastUploadError, std::nullopt);
}

// The avatar limit is 512 on the longest side, so 3000 by 1500 becomes 512 by 256 with its ratio
// kept.
TEST(PrepareUploadBytes, ShrinksToTheRolesSideAndStripsWhatIdentifies) {
    const std::string wide = jpeg(3000, 1500);
    const UploadBytes shrunk =
        runTask(prepareUploadBytes(85, ImageRole::Avatar, wide, "image/jpeg"));
    EXPECT_EQ(shrunk.contentType, "image/jpeg");
    EXPECT_EQ(imageDimensions(shrunk.bytes), (PixelSize{512, 256}));

    RgbaImage clear = opaque(600, 300);
    // Byte 3 is the first pixel's alpha. One translucent pixel is enough to need PNG, since JPEG
    // has no alpha, and 600 is within the card's limit of 1024, so the size stays.
    clear.pixels[3] = 10;
    const UploadBytes transparent =
        runTask(prepareUploadBytes(85, ImageRole::Card, encodePng(clear), "image/png"));
    EXPECT_EQ(transparent.contentType, "image/png");
    EXPECT_EQ(imageDimensions(transparent.bytes), (PixelSize{600, 300}));

    // Already within 512 and without metadata, so the very same bytes are expected back. Bytes
    // that decode to no picture also come back unchanged, with their content type.
    const std::string small = encodePng(opaque(400, 400));
    EXPECT_EQ(runTask(prepareUploadBytes(85, ImageRole::Avatar, small, "image/png")),
              (UploadBytes{small, "image/png"}));
    EXPECT_EQ(runTask(prepareUploadBytes(85, ImageRole::Avatar, "garbage", "image/webp")),
              (UploadBytes{"garbage", "image/webp"}));

    const std::string tagged = pngWithText(40);
    // Makes sure the helper really planted the text; otherwise the search in the cleaned copy
    // would prove nothing.
    ASSERT_NE(tagged.find("Jo Doe"), std::string::npos);
    // At 40 pixels there is nothing to shrink, so it is the text chunk alone that causes the new
    // encoding.
    const UploadBytes cleaned = runTask(prepareUploadBytes(85, ImageRole::Avatar, tagged, "image/png"));
    EXPECT_EQ(cleaned.bytes.find("Jo Doe"), std::string::npos);
    EXPECT_EQ(imageDimensions(cleaned.bytes), (PixelSize{40, 40}));
}

TEST(PrepareUploadBytes, AJpegWithExifIsEncodedAgain) {
    const std::string plain = jpeg(50, 40);
    EXPECT_FALSE(jpegHasMetadata(plain));
    // An APP1 "Exif" segment right after the start marker.
    const std::string exif = std::string("\xFF\xE1\x00\x10", 4) + "Exif" + std::string(2, '\0') +
                             "SERIAL12";
    // The segment's length field, 0x0010, counts itself: 2 bytes, 6 for "Exif" with its two zeros
    // and 8 for the serial make 16. It goes after the first two bytes because a JPEG has to begin
    // with its start marker.
    const std::string tagged = plain.substr(0, 2) + exif + plain.substr(2);
    EXPECT_TRUE(jpegHasMetadata(tagged));
    const UploadBytes copy = runTask(prepareUploadBytes(85, ImageRole::Avatar, tagged, "image/jpeg"));
    EXPECT_EQ(copy.bytes.find("SERIAL12"), std::string::npos);
    EXPECT_EQ(imageDimensions(copy.bytes), (PixelSize{50, 40}));
    // Without metadata the small JPEG is passed through byte for byte, which spares it a second
    // lossy encoding.
    EXPECT_EQ(runTask(prepareUploadBytes(85, ImageRole::Avatar, plain, "image/jpeg")).bytes, plain);
}

TEST(PickedFileName, IsTheBaseName) {
    EXPECT_EQ(pickedFileName("/home/jo/Pictures/me.png"), "me.png");
    // A path without a folder is its own base name.
    EXPECT_EQ(pickedFileName("me.png"), "me.png");
}

}  // namespace
}  // namespace tambrel::images
