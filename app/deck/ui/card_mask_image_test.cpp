/*
 * Checks how a member's mask picture is chosen, decoded, loaded and finally used to cut a card.
 * The pure functions come first: one turns stored records and an address into an `asset:` or
 * `url:` key, the others bound and decode picture bytes. The fixture then feeds such keys to the
 * provider, over an image store in a temporary directory and canned HTTP replies. The last test
 * joins these steps through a real card widget. Pictures are generated in memory, so each expected
 * size follows from the size a test asked for.
 */
#include "deck/ui/card_mask_image.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QTest>

#include "core/ui/container_lookup.h"
#include "deck/ui/card_faces.h"
#include "deck/ui/card_mask_clip.h"
#include "deck/ui/member_card.h"
#include "images/image_store_providers.h"
#include "testing/canned_http_server.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::deck::ui {
namespace {

using images::ImageAsset;
using images::ImageRole;
using tambrel::testing::runTask;

std::string pictureBytes(QSize size, const char* format) {
    QImage image(size, QImage::Format_ARGB32);
    // A QImage made from a size starts with undefined pixels, so filling it keeps the encoded
    // bytes the same from run to run.
    image.fill(Qt::transparent);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out.toStdString();
}
std::string pngBytes(QSize size) { return pictureBytes(size, "PNG"); }

ImageAsset record(std::string id, std::string owner, ImageRole role, bool primary = true) {
    ImageAsset a;
    a.id = std::move(id);
    a.ownerType = "member";
    a.ownerId = std::move(owner);
    a.role = role;
    a.format = images::ImageFormat::Png;
    // A fixed date keeps the records independent of the clock.
    a.createdAt = images::ImageDateTime::fromParts(2024, 1, 1);
    a.isPrimary = primary;
    return a;
}

// ---- The key ----

struct KeyCase {
    const char* name;
    // `nullopt` stands for a store that has not loaded yet, an empty vector for a loaded store
    // without pictures; the cases cover both.
    std::optional<std::vector<ImageAsset>> assets;
    std::optional<std::string> url;
    std::optional<std::string> key;
};

class MaskKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MaskKey, PrefersTheStoredPicture) {
    const KeyCase& c = GetParam();
    // The member asked for is "m1" in every case, so a record owned by "m2" belongs to somebody
    // else.
    EXPECT_EQ(cardMaskImageKey(c.assets, "m1", c.url), c.key);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskKey,
    ::testing::Values(
        KeyCase{"a stored picture wins over an address",
                std::vector{record("a1", "m1", ImageRole::Mask)}, "https://x/m.png", "asset:a1"},
        KeyCase{"the address is trimmed", std::vector<ImageAsset>{}, "  https://x/m.png \n",
                "url:https://x/m.png"},
        KeyCase{"a store not loaded yet falls to the address", std::nullopt, "https://x/m.png",
                "url:https://x/m.png"},
        KeyCase{"another member's picture does not count",
                std::vector{record("a1", "m2", ImageRole::Mask)}, std::nullopt, std::nullopt},
        KeyCase{"an avatar is no mask", std::vector{record("a1", "m1", ImageRole::Avatar)},
                std::nullopt, std::nullopt},
        KeyCase{"an old picture of the slot does not count",
                std::vector{record("a1", "m1", ImageRole::Mask, false)}, "http://x/m.png",
                "url:http://x/m.png"},
        KeyCase{"a blank address is none", std::vector<ImageAsset>{}, "   ", std::nullopt}),
    testing::ByCaseName());

// ---- Decoding ----

TEST(MaskDecodeSize, ScalesTheLongerSideToAtMost512) {
    // The longer side sets the factor: 512 / 1024 = 0.5, so 256 becomes 128.
    EXPECT_EQ(maskPictureDecodeSize({1024, 256}), QSize(512, 128));
    EXPECT_EQ(maskPictureDecodeSize({256, 1024}), QSize(128, 512));
    // A picture already within the bound keeps its size; nothing is scaled up.
    EXPECT_EQ(maskPictureDecodeSize({300, 200}), QSize(300, 200));
    EXPECT_EQ(maskPictureDecodeSize({512, 512}), QSize(512, 512));
    // One pixel over the bound: 100 * 512 / 513 is about 99.8, and the expected 100 shows that the
    // shorter side is rounded, not cut down to 99.
    EXPECT_EQ(maskPictureDecodeSize({513, 100}), QSize(512, 100));
}

TEST(MaskDecode, DecodesAtTheBoundedSize) {
    EXPECT_EQ(decodeMaskPicture(pngBytes({1024, 256})).size(), QSize(512, 128));
    EXPECT_EQ(decodeMaskPicture(pngBytes({300, 200})).size(), QSize(300, 200));
}

TEST(MaskDecode, RefusesEmptyGarbledAndOverLargeBytes) {
    EXPECT_TRUE(decodeMaskPicture("").isNull());
    EXPECT_TRUE(decodeMaskPicture("not a picture at all").isNull());
    std::string cut = pngBytes({64, 64});
    // Half of a PNG still begins with a valid signature and header, so this reaches the failure in
    // the pixel data, unlike the plain text above.
    cut.resize(cut.size() / 2);
    EXPECT_TRUE(decodeMaskPicture(cut).isNull());
    // A BMP is decoded whole before it is scaled: 1200 by 1200 needs about 5.5 MiB, which a
    // 1 MiB limit refuses instead of decoding.
    const std::string big = pictureBytes({1200, 1200}, "BMP");
    // The second argument is the memory limit in MiB.
    EXPECT_TRUE(decodeMaskPicture(big, 1).isNull());
    // The same bytes pass under the default limit, which shows that the refusal above came from
    // the limit and not from the BMP format.
    EXPECT_EQ(decodeMaskPicture(big).size(), QSize(512, 512));
}

// ---- The provider over a real store and a loopback host ----

std::string httpReply(const std::string& status, const std::string& body) {
    // The length is taken from the body itself, so the client can tell a complete reply whatever
    // bytes a test passes in.
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Each test gets its own empty store, and the override makes the providers in `root` read that
// store, so what a test puts into `images` is what the provider finds.
class MaskProvider : public ::testing::Test {
protected:
    MaskProvider()
        : images(std::make_shared<images::ImageAssetStoreRegistry>(dir.path())),
          root({images::imageStoreRegistryProvider.overrideWithValue(images)}) {}

    MaskPicture picture(const std::string& key) {
        return runTask(root.future(cardMaskImageProvider(key)));
    }

    // The order of these members matters: the registry needs the directory's path and the
    // container needs the registry. Destruction runs in reverse, so the directory is removed last.
    QTemporaryDir dir;
    std::shared_ptr<images::ImageAssetStoreRegistry> images;
    state::Container root;
};

TEST_F(MaskProvider, AStoredPictureIsReadAndDecoded) {
    runTask(images->defaultStore()->putAsset(record("a1", "m1", ImageRole::Mask),
                                             pngBytes({1024, 256})));
    const MaskPicture p = picture("asset:a1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), QSize(512, 128));
    // An id without a record yields an empty picture rather than an error.
    EXPECT_FALSE(picture("asset:missing"));
}

TEST_F(MaskProvider, AnAddressIsFetchedOnlyWithStatus200) {
    tambrel::testing::CannedHttpServer ok(httpReply("200 OK", pngBytes({40, 60})));
    const MaskPicture p = picture("url:" + ok.url("/mask.png"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), QSize(40, 60));
    // The body is a valid picture, so only the status can be the reason for refusing it.
    tambrel::testing::CannedHttpServer missing(httpReply("404 Not Found", pngBytes({40, 60})));
    EXPECT_FALSE(picture("url:" + missing.url("/mask.png")));
    // Here the status and the content type are fine and the body is not, so the decoder has to
    // refuse it.
    tambrel::testing::CannedHttpServer garbled(httpReply("200 OK", "<html>nope</html>"));
    EXPECT_FALSE(picture("url:" + garbled.url("/mask.png")));
}

TEST_F(MaskProvider, OtherSchemesAndKeysGiveNoPicture) {
    EXPECT_FALSE(picture("url:ftp://127.0.0.1/mask.png"));
    EXPECT_FALSE(picture("url:file:///etc/passwd"));
    EXPECT_FALSE(picture("url:not a uri"));
    // An unknown prefix is refused even though the rest looks like an asset id.
    EXPECT_FALSE(picture("blob:a1"));
}

TEST_F(MaskProvider, ACustomMaskCardCutsItsPictureByTheStoredMask) {
    runTask(
        images->defaultStore()->putAsset(record("a1", "m1", ImageRole::Mask), pngBytes({64, 64})));
    QWidget host;
    ::tambrel::ui::setContainerOf(&host, &root);
    graph::Member m;
    m.id = "m1";
    m.name = "Ada";
    m.cardMask = graph::CardMask::Custom;
    // The stored record takes precedence over this address, and no test server stands behind it,
    // so the picture found below has to come from the store.
    m.cardMaskUrl = "http://127.0.0.1:9/never.png";
    auto* card = new MemberCardView(m, CardSize::Portrait, {}, &host);
    card->resize(135, 240);
    host.show();
    const auto* view = static_cast<const CardImageView*>(card->face()->picture());
    // The picture arrives asynchronously after the card is shown; qWaitFor runs the event loop
    // until it is there or 10 seconds have passed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bool(view->clip().picture); }, 10000));
    ASSERT_TRUE(view->clip().picture);
    EXPECT_EQ(view->clip().picture->size(), QSize(64, 64));
    ASSERT_NE(card->badgeClip(), nullptr);
    // The badges must be cut by the same picture as the face, or they would show outside the
    // card's visible shape.
    EXPECT_EQ(card->badgeClip()->clip().picture, view->clip().picture);
    ::tambrel::ui::setContainerOf(&host, nullptr);
}

}  // namespace
}  // namespace tambrel::deck::ui
