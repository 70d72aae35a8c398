/*
 * Runs ImageFrontPortraits over a picture store in a temporary folder and a scripted download,
 * without a network. The pictures are encoded in the test and the portraits decoded again, so the
 * checks compare sizes and not exact bytes. The tests cover the order of the sources, the failures
 * that must give the empty text, and the reduced read. The fixture's `asked` list shows which
 * addresses were tried, and so which sources were passed over.
 */
#include "shell/front_portrait_images.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QImageReader>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "images/image_asset_store.h"
#include "images/image_transcode.h"
#include "images/png_writer.h"
#include "images/rgba_image.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using tambrel::testing::runTask;

// Four bytes for each pixel, all of one value: 120 x 80 needs 38,400 bytes. The cast comes first
// so that the whole product is worked out in size_t.
std::string png(int width, int height) {
    images::RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height * 4, 0xC8);
    return images::encodePng(image);
}

// The size of the portrait's picture, (0, 0) when it does not decode.
std::pair<int, int> sizeOf(const std::string& base64) {
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(base64));
    const auto picture =
        images::decodeFirstFrame(std::string_view(bytes.constData(), bytes.size()));
    if (!picture) return {0, 0};
    return {picture->width, picture->height};
}

// Returns equal addresses on every call, so a picture put under its namespace is found again by
// portrait. The store is looked up by the namespace alone; the subspace plays no part.
willow::WillowAddress system() {
    willow::WillowAddress a;
    a.namespaceId.fill(0x42);
    a.namespaceId[31] = 0x43;
    a.subspaceId.fill(0x11);
    return a;
}

class ImageFrontPortraitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // unusable folder.
        ASSERT_TRUE(folder.isValid());
        stores = std::make_shared<images::ImageAssetStoreRegistry>(folder.path());
    }
    // Answers what `served` holds for each address; records the addresses asked.
    ImageFrontPortraits::Download download() {
        // The lambda writes to `asked` through `this`, so an ImageFrontPortraits built with it
        // must not be used after the fixture is gone.
        return
            [this](std::optional<std::string> address) -> QCoro::Task<std::optional<std::string>> {
                asked.push_back(address.value_or(""));
                // Thrown inside a coroutine, so the error comes out where portrait awaits the
                // task. Addresses not listed here give no bytes, which is the other way a download
                // can fail.
                if (address == "https://down.example/a.png") throw SocketError("host unreachable");
                if (address == "https://pics.example/a.png") co_return png(300, 200);
                if (address == "https://pics.example/junk") co_return std::string("not a picture");
                co_return std::nullopt;
            };
    }

    QTemporaryDir folder;
    std::shared_ptr<images::ImageAssetStoreRegistry> stores;
    std::vector<std::string> asked;
};

TEST_F(ImageFrontPortraitsTest, StoredAvatarComesFirstAsA96PixelSquare) {
    images::ImageAsset asset;
    asset.id = "p1";
    asset.ownerType = "member";
    asset.ownerId = "m1";
    asset.role = images::ImageRole::Avatar;
    asset.format = images::ImageFormat::Png;
    asset.isPrimary = true;
    asset.createdAt = images::ImageDateTime::fromParts(2024, 1, 1, 0, 0, 0);
    // The owner id equals the member's id below, which is what the lookup goes by. The source is
    // neither square nor 96 pixels high, so a 96 x 96 result shows that it was both cut and
    // enlarged.
    runTask(stores->forKey(system().namespace_hex())->putAsset(asset, png(120, 80)));
    ImageFrontPortraits portraits(stores, download());
    graph::Member member;
    member.id = "m1";
    // This address would give a picture, so an empty `asked` proves that the stored one was
    // preferred, not that nothing else was there.
    member.avatarUrl = "https://pics.example/a.png";
    EXPECT_EQ(sizeOf(runTask(portraits.portrait(system(), member))), std::make_pair(96, 96));
    EXPECT_TRUE(asked.empty());  // no download with a stored picture
}

TEST_F(ImageFrontPortraitsTest, WithoutAStoredPictureTheAddressesAreTriedAndFailuresAreEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> profile;
        std::optional<std::string> avatar;
        bool picture;
        std::vector<std::string> asked;
    };
    // In the first row the avatar address would give no bytes, so choosing it by mistake fails
    // both the picture check and the list of addresses.
    const Case cases[] = {
        {"profile picture first",
         "https://pics.example/a.png",
         "https://other.example/b.png",
         true,
         {"https://pics.example/a.png"}},
        {"avatar when no profile picture",
         std::nullopt,
         "https://pics.example/a.png",
         true,
         {"https://pics.example/a.png"}},
        {"no address", std::nullopt, std::nullopt, false, {}},
        {"bytes that do not decode",
         std::nullopt,
         "https://pics.example/junk",
         false,
         {"https://pics.example/junk"}},
        {"a failing download",
         "https://down.example/a.png",
         std::nullopt,
         false,
         {"https://down.example/a.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and would otherwise carry the addresses of earlier cases
        // into this one.
        asked.clear();
        ImageFrontPortraits portraits(stores, download());
        graph::Member member;
        member.id = "m9";
        member.profileAvatarUrl = c.profile;
        member.avatarUrl = c.avatar;
        const std::string text = runTask(portraits.portrait(system(), member));
        EXPECT_EQ(!text.empty(), c.picture);
        if (c.picture) {
            EXPECT_EQ(sizeOf(text), std::make_pair(96, 96));
        }
        EXPECT_EQ(asked, c.asked);
    }
}

TEST_F(ImageFrontPortraitsTest, APictureTooLargeToDecodeWholeFallsBackToTheReducedRead) {
    images::RgbaImage photo;
    photo.width = 2000;
    photo.height = 1500;
    photo.pixels.assign(static_cast<size_t>(photo.width) * photo.height * 4, 0x80);
    // A JPEG, because its decoder can scale down while it reads, so the reduced read does not have
    // to hold the whole picture first.
    const std::string jpeg = images::encodeJpeg(photo, 80);
    // Lower the decoder's allocation limit so the whole picture (about 12 MB) is refused while
    // a copy at 192 pixels wide is not.
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(4);
    // The limit applies to the whole process. Restoring it in a destructor also covers the early
    // return of a failed ASSERT, so later tests keep the usual limit.
    struct Restore {
        int limit;
        ~Restore() { QImageReader::setAllocationLimit(limit); }
    } restore{limit};
    // Without this check the test could pass through the ordinary decode and say nothing about the
    // fallback.
    ASSERT_FALSE(images::decodeFirstFrame(jpeg)) << "the full decode must fail for this test";
    // The coroutine reaches jpeg through its closure, which portraits keeps as its download
    // function, so both outlast the run.
    ImageFrontPortraits portraits(stores, [&jpeg](std::optional<std::string>)
                                              -> QCoro::Task<std::optional<std::string>> {
        co_return jpeg;
    });
    graph::Member member;
    member.id = "m7";
    member.avatarUrl = "https://pics.example/large.jpg";
    EXPECT_EQ(sizeOf(runTask(portraits.portrait(system(), member))), std::make_pair(96, 96));
}

}  // namespace
}  // namespace tambrel::shell
