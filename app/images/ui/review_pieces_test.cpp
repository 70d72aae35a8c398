/*
 * Runs the avatar circle and the review row as real widgets. The picture cases let a canned HTTP
 * server answer, wait for pictureResolved and then look at the picture and at the requests the
 * server recorded. The fallback cases build a circle without an address and read its initial and
 * ring at once. The row cases click the two tap areas and follow the selection until its easing
 * has ended.
 */
#include "images/ui/review_pieces.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>

#include "core/ui/container_lookup.h"
#include "images/image_store_providers.h"
#include "images/remote_image_cache.h"
#include "shell/theme_look.h"
#include "testing/canned_http_server.h"
#include "testing/case_name.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::images::ui {
namespace {

// Encodes a small blue image in memory and wraps it in a whole HTTP reply. The plain blue lets a
// case recognise the picture by one pixel.
std::string pngReply() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes into `png`, so the size sent as Content-Length is right only once save()
    // has run.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
           std::to_string(png.size()) + "\r\nConnection: close\r\n\r\n" + png.toStdString();
}

// The texts are UTF-8 bytes. `ring` is an opaque ARGB value, so "#ff8800" is expected as
// 0xFFFF8800.
struct CircleCase {
    const char* name;
    const char* member;
    const char* color;
    const char* initial;
    std::optional<shell::Argb> ring;  // none: the look's tertiary text colour
};

class AvatarCircleFallback : public ::testing::TestWithParam<CircleCase> {};

// With an empty address the circle need not be shown: the initial and the ring follow from the
// name and colour text alone, and the size is the default 44.
TEST_P(AvatarCircleFallback, InitialAndRingColour) {
    const CircleCase& c = GetParam();
    const MemberAvatarCircle circle(c.member, "", c.color);
    EXPECT_EQ(circle.initial(), QString::fromUtf8(c.initial));
    EXPECT_EQ(circle.ringColor(), c.ring.value_or(widgets::currentThemeLook().textTertiary));
    EXPECT_EQ(circle.size(), QSize(44, 44));
}

// The accented name starts with the two bytes C3 A9 and must give C3 89, which upper-casing byte
// by byte would miss. Its literal is split because the "c" of "clair" would otherwise be read as a
// further hex digit of \xA9. Six hex digits count with or without "#"; four digits or other
// letters leave the ring to the look.
INSTANTIATE_TEST_SUITE_P(
    Cases, AvatarCircleFallback,
    ::testing::Values(CircleCase{"PrecomposedAccent",
                                 "\xC3\xA9"
                                 "clair",
                                 "#ff8800", "\xC3\x89", 0xFFFF8800u},
                      CircleCase{"NoNumberSign", "bo", "ff8800", "B", 0xFFFF8800u},
                      CircleCase{"EmptyName", "", "#00ff00", "?", 0xFF00FF00u},
                      CircleCase{"FourDigits", "Ada", "ff88", "A", std::nullopt},
                      CircleCase{"NotHex", "Ada", "zzzzzz", "A", std::nullopt}),
    tambrel::testing::ByCaseName());

TEST(AvatarCircle, APictureAddressShowsThePictureFetchedLikeABrowser) {
    tambrel::testing::CannedHttpServer server(pngReply());
    MemberAvatarCircle circle("Ada", server.url("/a.png"), "#ff8800");
    // The spy is connected before show(), so that a signal sent while showing is not lost.
    QSignalSpy resolved(&circle, &MemberAvatarCircle::pictureResolved);
    circle.show();
    ASSERT_TRUE(resolved.wait(5000));
    EXPECT_FALSE(circle.picture().isNull());
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_NE(server.requests[0].find("User-Agent: Mozilla/5.0"), std::string::npos);
}

// Inside a container the circles go through its remote picture cache: a list built again shows
// the saved copy without asking the host a second time.
TEST(AvatarCircle, CirclesOfAContainerShareItsSavedCopy) {
    QTemporaryDir dir;
    auto images = std::make_shared<ImageAssetStoreRegistry>(dir.path());
    state::Container root({imageStoreRegistryProvider.overrideWithValue(images)});
    QWidget host;
    ::tambrel::ui::setContainerOf(&host, &root);
    tambrel::testing::CannedHttpServer server(pngReply());
    const std::string url = server.url("/a.png");
    // Each pass adds a new circle to the same host: the first has to ask the server, the second
    // must find the saved copy.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto* circle = new MemberAvatarCircle("Ada", url, "#ff8800", 44, &host);
        QSignalSpy resolved(circle, &MemberAvatarCircle::pictureResolved);
        host.show();
        circle->show();
        // wait() sees only signals that arrive after it is called, so one already sent during
        // show() is looked for first.
        ASSERT_TRUE(resolved.count() > 0 || resolved.wait(5000));
        EXPECT_EQ(circle->picture().pixelColor(circle->picture().rect().center()),
                  QColor(Qt::blue));
    }
    // Two circles and one request: the second picture did not come from the server.
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_TRUE(root.read(avatarCacheManagerProvider)->savedFile(url).has_value());
    ::tambrel::ui::setContainerOf(&host, nullptr);
}

TEST(AvatarCircle, AddressesThatAreNoWebPicturesKeepTheInitial) {
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/a.png", "not an address"}) {
        SCOPED_TRACE(url);
        MemberAvatarCircle circle("Ada", url, "");
        QSignalSpy resolved(&circle, &MemberAvatarCircle::pictureResolved);
        circle.show();
        // The signal is due for a refused address too, so the null picture below is a final result
        // and not a load still running.
        ASSERT_TRUE(resolved.count() > 0 || resolved.wait(5000));
        EXPECT_TRUE(circle.picture().isNull());
    }
}

TEST(PkReviewChoiceRow, TheRadioSelectsAndTheRestOpens) {
    int selects = 0;
    int opens = 0;
    // The last `{}` leaves the local member out, so the row draws the circle that avatar()
    // returns.
    PkReviewChoiceRow row(
        QStringLiteral("Ada"), PkReviewRecord{"Ada PK", "from the old server", "", "#ff8800", {}},
        false, QStringLiteral("92%"), [&] { ++selects; }, [&] { ++opens; });
    row.resize(420, 64);
    row.show();
    QTest::mouseClick(row.radio(), Qt::LeftButton);
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(opens, 0);
    QTest::mouseClick(row.openArea(), Qt::LeftButton);
    // The second click must raise `opens` alone, which shows that the two areas don't pass taps to
    // each other.
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(opens, 1);
    // The avatar is the record's; the note shows under the label.
    EXPECT_EQ(row.avatar()->initial(), QStringLiteral("A"));
    EXPECT_EQ(row.avatar()->ringColor(), 0xFFFF8800u);
    ASSERT_NE(row.noteView(), nullptr);
    EXPECT_EQ(row.noteView()->text(), QStringLiteral("from the old server"));
    EXPECT_TRUE(row.noteView()->font().italic());
}

TEST(PkReviewChoiceRow, WithoutARecordTheLabelNamesTheAvatarAndSelectionEasesIn) {
    // The callbacks may be empty here because nothing is clicked.
    PkReviewChoiceRow row(QStringLiteral("zed"), std::nullopt, false, QString(), {}, {});
    row.show();
    EXPECT_EQ(row.avatar()->initial(), QStringLiteral("Z"));
    EXPECT_EQ(row.noteView(), nullptr);
    EXPECT_EQ(row.selectedness(), 0.0);
    row.setSelected(true);
    EXPECT_TRUE(row.selected());
    // The row reports itself selected at once, but the box takes 200 ms to get from 0 to 1, so
    // this check runs the event loop until it has.
    QTRY_COMPARE(row.selectedness(), 1.0);
    // The chosen row's label stands out by weight, in the look's own text colour.
    EXPECT_TRUE(row.labelView()->styleSheet().contains(QStringLiteral("font-weight:600")));
    row.setSelected(false);
    // The weight goes with the choice itself, not with the easing, so it is checked without
    // waiting.
    EXPECT_FALSE(row.labelView()->styleSheet().contains(QStringLiteral("font-weight")));
}

}  // namespace
}  // namespace tambrel::images::ui
