/*
 * Runs the import and removal tasks to completion against a real store in a temporary directory.
 * One test follows a slot through pick, replacement, removal and reopening; the other checks that
 * failed picks throw and leave the store empty. Pictures are generated blank PNGs whose differing
 * sizes tell them apart.
 */
#include "members/member_image_import.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "core/errors.h"
#include "images/png_writer.h"
#include "images/rgba_image.h"
#include "testing/run_task.h"

namespace tambrel::members {
namespace {

using images::ImageRole;
using tambrel::testing::runTask;

// Used for both the fixture's store and the reopened one, so the second registry looks up the same
// store.
constexpr const char* kKey = "1111111111111111111111111111111111111111111111111111111111111111";

class MemberImageImportTest : public ::testing::Test {
protected:
    // The file closes when this returns, which flushes the bytes before the import opens the path.
    QString writeFile(const QString& name, const std::string& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }
    static std::string png(int width, int height) {
        return images::encodePng(images::RgbaImage::blank(width, height));
    }

    // Declared first because registry is built from its path; members are destroyed in reverse
    // order, so the directory outlives the store.
    QTemporaryDir dir;
    std::shared_ptr<images::ImageAssetStoreRegistry> registry =
        std::make_shared<images::ImageAssetStoreRegistry>(dir.path());
    std::shared_ptr<images::ImageAssetStore> store = registry->forKey(kKey);
};

TEST_F(MemberImageImportTest, APickedFileBecomesTheSlotsPrimaryPictureAndCanBeRemoved) {
    const auto first =
        runTask(importMemberImage(store, "m1", ImageRole::Avatar, writeFile("a.png", png(4, 3))));
    EXPECT_EQ(first.ownerType, "member");
    EXPECT_EQ(first.width, 4);
    EXPECT_EQ(first.height, 3);
    EXPECT_TRUE(first.isPrimary);
    // A second pick replaces the primary; the banner slot is another slot.
    const auto second =
        runTask(importMemberImage(store, "m1", ImageRole::Avatar, writeFile("b.png", png(8, 8))));
    (void)runTask(importMemberImage(store, "m1", ImageRole::Banner, writeFile("c.png", png(2, 1))));
    const auto shown = memberImageOf(*store->assets(), "m1", ImageRole::Avatar);
    // An assertion that stops the test, since shown is dereferenced from here on.
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->id, second.id);
    EXPECT_NE(second.id, first.id);
    // The picked bytes come back unchanged, as expected of a lossless import kept as is.
    EXPECT_EQ(runTask(store->readBytes(*shown)), png(8, 8));
    EXPECT_FALSE(memberImageOf(*store->assets(), "m2", ImageRole::Avatar));

    EXPECT_TRUE(runTask(removeMemberImage(store, "m1", ImageRole::Avatar)));
    EXPECT_FALSE(memberImageOf(*store->assets(), "m1", ImageRole::Avatar));
    EXPECT_TRUE(memberImageOf(*store->assets(), "m1", ImageRole::Banner));
    // shown is a copy of the record, so its slot key is still usable after the removal.
    EXPECT_TRUE(store->mirror().slotDeleted.contains(shown->slotKey()));
    EXPECT_FALSE(runTask(removeMemberImage(store, "m1", ImageRole::Avatar)));
    // The store reads the same after a restart.
    auto reopened = std::make_shared<images::ImageAssetStoreRegistry>(dir.path())->forKey(kKey);
    const auto reloaded = runTask(reopened->load());
    EXPECT_FALSE(memberImageOf(reloaded, "m1", ImageRole::Avatar));
    EXPECT_TRUE(memberImageOf(reloaded, "m1", ImageRole::Banner));
}

TEST_F(MemberImageImportTest, AFileThatIsNoPictureOrIsMissingStoresNothing) {
    // The name ends in .png but the content is text: the bytes decide, not the extension.
    EXPECT_THROW((void)runTask(importMemberImage(store, "m1", ImageRole::Avatar,
                                                 writeFile("notes.png", "just some text"))),
                 FormatError);
    EXPECT_THROW((void)runTask(importMemberImage(store, "m1", ImageRole::Avatar,
                                                 dir.filePath("missing.png"))),
                 IoError);
    // Both failures throw before a record is built, so even a fresh load finds nothing.
    EXPECT_TRUE(runTask(store->load()).empty());
}

}  // namespace
}  // namespace tambrel::members
