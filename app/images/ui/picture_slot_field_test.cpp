/*
 * Drives the picture slot field, its role gallery and the hosting status label through real
 * widgets, clicks and signals, over a picture store in a temporary directory. The fixture builds
 * one container whose preferences, clock, secure storage and image cache are test doubles, and the
 * field and the gallery are both opened on it. A test seeds the store, shows a field, acts on it,
 * and then runs the event loop until the coroutine behind the click has settled. Results are read
 * from both ends: what the widgets show or emit, and what the store holds afterwards. Waiting can
 * end by timeout without an error, so the checks after a wait are what fail a test.
 */
#include "images/ui/picture_slot_field.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <memory>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_image_hosts.h"
#include "images/image_slot_reload.h"
#include "images/image_store_providers.h"
#include "images/image_upload_config.h"
#include "images/remote_image_cache.h"
#include "images/ui/crop_image_dialog.h"
#include "images/ui/pending_upload_row.h"
#include "images/ui/picture_action_sheet.h"
#include "images/ui/picture_tile.h"
#include "images/ui/role_gallery.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::images::ui {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Encodes an 8 x 8 single-colour picture as PNG bytes. The size matters to callers: put() records
// 8 as the width and height, and the Discord test expects a stored width of 8.
std::string png(QRgb color = qRgb(0, 120, 0)) {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return out.toStdString();
}

// Runs the event loop until the condition holds or ten seconds have passed. It returns normally in
// both cases, so a caller has to check the awaited state itself afterwards; without that check, a
// timeout shows up only as a slow test.
void waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// Finds an open dialog by object name, since sheets and galleries opened by a click are not
// returned to the test. Hidden windows are passed over, so a dialog that was closed but not yet
// deleted is not picked up in place of a new one. A matching name with another type is skipped
// too; null means nothing fitted.
template <typename T>
T* topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible()) {
            if (auto* typed = qobject_cast<T*>(w)) return typed;
        }
    }
    return nullptr;
}

// Answers each GET by its URL with what the test set; an unknown URL fails as unreachable.
class ScriptedClient final : public HttpClient {
public:
    // The map is shared rather than copied, so a test can add answers after SetUp has already
    // moved this client into the cache.
    explicit ScriptedClient(std::shared_ptr<std::map<std::string, HttpResponse>> answers)
        : m_answers(std::move(answers)) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        const auto found = m_answers->find(request.url);
        // The function is a coroutine, so the exception is kept in the task and comes out where
        // the caller awaits it, as a failed connection would.
        if (found == m_answers->end()) throw SocketError(QStringLiteral("connection refused"));
        // Gives out a copy and leaves the entry in place, so the same link can be fetched more
        // than once.
        co_return found->second;
    }

private:
    std::shared_ptr<std::map<std::string, HttpResponse>> m_answers;
};

// Checks the status wording for a link alone, with no field or store. It shows which parts of a
// link count: the scheme, the host and, for Mossvane and Tallowquill, the form of the path.
TEST(HostingStatusLabel, ByHostAndPathShape) {
    // The path form the two picture hosts need: an eight-character folder, a 32-character name and
    // an extension. The cases below bend one part of it at a time.
    const std::string shape = "/abcd1234/" + std::string(32, 'f') + ".png";
    struct Case {
        std::optional<std::string> url;
        const char* status;
    };
    // Host case is ignored, but plain http is refused, and so are a 31-character name and an
    // upper-case folder. Appending "x" gives the extension "pngx", four letters, which still
    // passes; appending "xyzw" gives "pngxyzw", seven letters, which does not. PluralKit links
    // need only a path that is more than "/". A well-formed path on another host counts for
    // nothing.
    const Case cases[] = {
        {std::nullopt, "Not synced yet"},
        {"", "Not synced yet"},
        {"not a url at all", "Not synced yet"},
        {"https://cdn.mossvane.app" + shape, "Synced with Mossvane"},
        {"https://cdn.mossvane.app/c" + shape, "Synced with Mossvane"},
        {"https://CDN.Mossvane.app" + shape, "Synced with Mossvane"},
        {"http://cdn.mossvane.app" + shape, "Not synced yet"},
        {"https://cdn.mossvane.app/picture.png", "Not synced yet"},
        {"https://cdn.mossvane.app/abcd1234/" + std::string(31, 'f') + ".png", "Not synced yet"},
        {"https://cdn.mossvane.app/ABCD1234/" + std::string(32, 'f') + ".png", "Not synced yet"},
        {"https://cdn.mossvane.app" + shape + "x", "Synced with Mossvane"},
        {"https://cdn.mossvane.app" + shape + "xyzw", "Not synced yet"},
        {"https://cdn.mossvane.app/", "Not synced yet"},
        {"https://cdn.tallowquill.app" + shape, "Synced with Tallowquill"},
        {"https://files.tallowquill.app/c" + shape, "Synced with Tallowquill"},
        {"https://cdn.tallowquill.app/a.png", "Not synced yet"},
        {"https://cdn.pluralkit.me/anything/at/all.webp", "Synced with PluralKit"},
        {"https://files.pluralkit.me/x", "Synced with PluralKit"},
        {"http://files.pluralkit.me/x", "Not synced yet"},
        {"https://files.pluralkit.me/", "Not synced yet"},
        {"https://example.com" + shape, "Not synced yet"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostingStatusLabel(c.url).toStdString(), c.status) << c.url.value_or("<none>");
    }
}

// The file the test picker answers with, kept by the window the field is in.
QCoro::Task<std::optional<QString>> pickFrom(QWidget* context) {
    // Reads the path from the window, so the context widget must sit inside the fixture's window.
    // It answers at once with a path and has no branch for a cancelled pick.
    co_return context->window()->property("pickedFile").toString();
}

// Holds everything a field needs for its whole life. The field asks that its container outlives
// it, and the container is given bare pointers to the clock, preferences and secure storage, so
// both the member order and TearDown follow those dependencies.
class PictureSlotFieldTest : public ::testing::Test {
protected:
    // Opens the preferences before anything reads them, then builds the store registry and the
    // cache, and only then the container that hands them out. The window and its snack bar host
    // come last, as the field's parent and the place its messages appear.
    void SetUp() override {
        prefs.open();
        // Published copies off unless a test asks: nothing tries to reach an image host.
        (void)runTask(prefs->setBool("image_import.publish_public", false));
        registry = std::make_shared<ImageAssetStoreRegistry>(dir.path());
        // Linked images are fetched through this cache, so giving it the scripted client decides
        // what every download in these tests returns.
        cache = std::make_shared<RemoteImageCache>(dir.path() + "/cache", clock,
                                                   std::make_unique<ScriptedClient>(answers));
        // Each override replaces what the provider would otherwise build. They must be in place
        // before the first read, which is the view store just below.
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{imageStoreRegistryProvider.overrideWithValue(registry),
                                         systems::clockProvider.overrideWithValue(&clock),
                                         preferenceStoreProvider.overrideWithValue(prefs.get()),
                                         uploadSecureStorageProvider.overrideWithValue(&secure),
                                         avatarCacheManagerProvider.overrideWithValue(cache)});
        store = container->read(viewImageStoreProvider);
        window = std::make_unique<QWidget>();
        window->resize(600, 800);
        snacks = std::make_unique<widgets::SnackBarHost>(window.get(), clock);
        pictureFile = dir.filePath("picked.png");
        // pickFrom() looks this property up on the window, which lets the picker stay a plain
        // function with no link to the fixture.
        window->setProperty("pickedFile", pictureFile);
        QFile out(pictureFile);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // picture file that could not be written.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const std::string bytes = png();
        out.write(bytes.data(), qint64(bytes.size()));
    }
    // The window owns the field, so the pointer is only cleared here and the widget goes with its
    // window. Events still queued are run next, while the container exists, because late work of
    // the widgets may reach into it; the container goes after that.
    void TearDown() override {
        field = nullptr;
        snacks.reset();
        window.reset();
        drainEvents();
        container.reset();
        prefs.flush();
    }

    // Stores one member avatar directly, without going through the field. The second argument pair
    // of uses for "second" is the creation time, so a higher number is a newer picture, and the
    // red value: 1 gives red 20 and 2 gives red 40, which makes the bytes of the pictures differ.
    // Keep it at 12 or below, as 13 * 20 = 260 no longer fits a colour channel.
    ImageAsset put(const std::string& id, const std::string& owner, bool primary, int second,
                   std::optional<std::string> remote = std::nullopt) {
        ImageAsset asset;
        asset.id = id;
        asset.ownerType = "member";
        asset.ownerId = owner;
        asset.role = ImageRole::Avatar;
        asset.format = ImageFormat::Png;
        asset.width = asset.height = 8;
        asset.createdAt = ImageDateTime::fromParts(2024, 1, 1, 0, 0, second);
        asset.isPrimary = primary;
        ImageAsset stored = runTask(store->putAsset(asset, png(qRgb(second * 20, 0, 0))));
        if (remote) {
            (void)runTask(store->markUploaded(id, *remote));
            // The copy was taken before the upload was marked, so the link is filled in by hand to
            // match the store.
            stored.remoteUrl = remote;
        }
        return stored;
    }

    // Creates a field for member "m1" unless the options name another owner, puts it on screen and
    // waits until its pictures are listed. The picker is replaced whatever the options hold. The
    // window keeps each field as a child, so a test that shows a second one deletes the first
    // beforehand.
    PictureSlotField* show(PictureSlotOptions options) {
        if (options.ownerType.empty()) options.ownerType = "member";
        if (options.ownerId.empty()) options.ownerId = "m1";
        options.picker = [](QWidget* context) { return pickFrom(context); };
        field = new PictureSlotField(*container, std::move(options), window.get());
        field->resize(560, 400);
        window->show();
        field->show();
        waitFor([this] { return !field->isLoading(); });
        return field;
    }

    // Gives an empty text when no snack bar is up, so a prefix check also fails if the message
    // never appeared.
    QString snackText() const {
        return snacks->current() != nullptr ? snacks->current()->definition().text : QString();
    }

    // Declared first and therefore destroyed last, so the directory is still there while the
    // registry and the store that work in it are torn down.
    QTemporaryDir dir;
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage secure;
    // Filled by the tests and read by the scripted client through the same shared map; a link that
    // is not in it counts as unreachable.
    std::shared_ptr<std::map<std::string, HttpResponse>> answers =
        std::make_shared<std::map<std::string, HttpResponse>>();
    std::shared_ptr<ImageAssetStoreRegistry> registry;
    std::shared_ptr<RemoteImageCache> cache;
    std::unique_ptr<state::Container> container;
    ImageStorePtr store;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<widgets::SnackBarHost> snacks;
    QString pictureFile;
    // Owned by the window, not by the fixture. After a test deletes the field this pointer dangles
    // until show() or TearDown sets it again.
    PictureSlotField* field = nullptr;
};

// Follows one slot from a single picture to a gallery of two and a change of primary, checking
// that the status and the sheet's entries keep up with the store.
TEST_F(PictureSlotFieldTest, StatusComesFromThePrimaryPictureAndOptionsFollowTheSlot) {
    const std::string hosted = "https://cdn.mossvane.app/abcd1234/" + std::string(32, 'a') + ".png";
    put("p1", "m1", true, 1, hosted);
    // The link alone would read "Not synced yet", so the status expected next can only come from
    // the stored primary picture.
    show({.url = "https://example.com/linked.png"});
    EXPECT_EQ(field->statusText()->text(), "Synced with Mossvane");
    EXPECT_EQ(field->pickButton()->text(), "Replace");
    EXPECT_FALSE(field->keepCopyButton()->isVisible());
    PictureActionSheet* sheet = field->openOptions();
    ASSERT_NE(sheet, nullptr);
    // One picture: no gallery to manage.
    EXPECT_EQ(sheet->titles(), (QStringList{"Pick another image", "Remove this image"}));
    sheet->reject();
    drainEvents();

    // Written straight to the store with no reload() call, so the wait also shows that the field
    // picks up changes made elsewhere.
    put("p2", "m1", false, 2);
    waitFor([this] { return field->galleryCount() == 2; });
    sheet = field->openOptions();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titles(),
              (QStringList{"Pick another image", "Manage gallery (2)", "Remove this image"}));
    QTest::mouseClick(sheet->entry("Manage gallery (2)"), Qt::LeftButton);
    drainEvents();
    auto* gallery = topLevel<RoleGallery>("roleGallery");
    ASSERT_NE(gallery, nullptr);
    // The tiles exist only after the gallery's own listing has finished, so they must not be
    // indexed before this.
    waitFor([gallery] { return !gallery->isLoading(); });
    ASSERT_EQ(gallery->tiles().size(), 2u);
    // Newest first: the tap makes p2 primary; the field follows when the gallery closes.
    EXPECT_EQ(gallery->tiles()[0]->asset().id, "p2");
    EXPECT_EQ(gallery->tiles()[1]->marks(), (QStringList{"PRIMARY", "hosted"}));
    QTest::mouseClick(gallery->tiles()[0], Qt::LeftButton);
    waitFor(
        [gallery] { return !gallery->tiles().empty() && gallery->tiles()[0]->asset().isPrimary; });
    EXPECT_EQ(gallery->tiles()[0]->marks(), QStringList{"PRIMARY"});
    EXPECT_EQ(gallery->tiles()[1]->marks(), QStringList{"hosted"});
    gallery->reject();
    waitFor([this] { return field->primary() && field->primary()->id == "p2"; });
    // p1 is still hosted, but p2 has no hosted link and is now primary: the status describes the
    // primary picture and not the best one in the gallery.
    EXPECT_EQ(field->statusText()->text(), "Not synced yet");
}

// The status mark: a ringed tick in green once the picture is hosted somewhere lasting, an
// empty ring while not.
TEST_F(PictureSlotFieldTest, StatusMarkTellsHostedFromNotYet) {
    const std::string hosted = "https://cdn.mossvane.app/abcd1234/" + std::string(32, 'a') + ".png";
    // The second case stores no picture, so the example.com link alone decides its status. It
    // relies on the cleanup at the end of the loop having emptied the slot.
    const struct {
        const char* name;
        bool hostedPrimary;
        widgets::IconKind mark;
        QColor color;
    } cases[] = {
        {"hosted", true, widgets::IconKind::CheckCircle, QColor(0x23, 0x86, 0x36)},
        {"not yet", false, widgets::IconKind::RadioUnchecked,
         widgets::toQColor(widgets::currentThemeLook().textTertiary)},
    };
    for (const auto& c : cases) {
        if (c.hostedPrimary) put("p1", "m1", true, 1, hosted);
        show({.url = "https://example.com/linked.png"});
        // The mark is the picture beside the status text on its line.
        QLabel* icon = nullptr;
        for (auto* label : field->statusText()->parentWidget()->findChildren<QLabel*>()) {
            // A label holding only text has a null pixmap, which is how the mark is told apart
            // without knowing its name.
            if (!label->pixmap().isNull()) icon = label;
        }
        ASSERT_NE(icon, nullptr) << c.name;
        // Drawn at the field's own pixel ratio, since on a scaled display the two images would
        // otherwise differ in size and never compare equal.
        const QImage expected =
            widgets::iconPixmap(c.mark, c.color, 16, field->devicePixelRatioF()).toImage();
        EXPECT_EQ(icon->pixmap().toImage(), expected) << c.name;
        delete field;
        drainEvents();
        // Without this the hosted picture of the first case would still be the primary one in the
        // second, and the mark would stay a tick.
        for (const ImageAsset& a : runTask(store->listAssets())) {
            runTask(store->deleteFromSlot(a.id, a.ownerId, a.role));
        }
    }
}

// While a copy is offered, the status and the words are one target: a click on the status keeps
// the copy too; without the offer the status is only text.
TEST_F(PictureSlotFieldTest, TheStatusBesideKeepACopyKeepsTheCopyToo) {
    // Left out of the scripted answers, so the keep fails and its message proves that the click
    // started one.
    const std::string url = "https://nowhere.example/a.png";
    show({.url = url});
    ASSERT_TRUE(field->keepCopyButton()->isVisible());
    QTest::mouseClick(field->statusText(), Qt::LeftButton);
    // Waits for both the message and the end of the work, so the field is not deleted while a keep
    // is still running.
    ASSERT_TRUE(
        tambrel::testing::waitUntil([this] { return !snackText().isEmpty() && !field->isBusy(); }));
    EXPECT_TRUE(snackText().startsWith("Could not keep a copy of this image: "))
        << snackText().toStdString();
    // Taken down here so that the empty text expected at the end speaks for the second click
    // alone.
    snacks->hideCurrent();
    delete field;
    drainEvents();

    show({.url = ""});
    ASSERT_FALSE(field->keepCopyButton()->isVisible());
    QTest::mouseClick(field->statusText(), Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(field->isBusy());
    EXPECT_TRUE(snackText().isEmpty());
}

// Removing the picture must touch the store only: the owner's link stays as it was, and the field
// falls back to what it offers for a slot with nothing but a link.
TEST_F(PictureSlotFieldTest, RemoveLeavesTheUrlAndReturnsToPick) {
    put("p1", "m1", true, 1);
    int changes = 0;
    show({.url = "https://example.com/linked.png"});
    QObject::connect(field, &PictureSlotField::changed, [&changes] { ++changes; });
    PictureActionSheet* sheet = field->openOptions();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->entry("Remove this image"), Qt::LeftButton);
    // Waits for the empty slot and the signal together, as either may come first; the count that
    // follows then shows the signal was sent once.
    waitFor([&] { return !field->hasPrimary() && changes > 0; });
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(field->pickButton()->text(), "Pick");
    EXPECT_EQ(field->options().url, "https://example.com/linked.png");
    // The link can now be kept as a copy again.
    EXPECT_TRUE(field->keepCopyButton()->isVisible());
    // The accessible name joins the status and the action, so a screen reader hears both from the
    // one button.
    EXPECT_EQ(field->keepCopyButton()->accessibleName(), "Not synced yet. Keep a copy");
}

// Only an explicit false promises that the picture stays on the device. A publish choice that is
// not set is worded like true.
TEST_F(PictureSlotFieldTest, DownloadCopyWordingFollowsThePublishChoice) {
    struct Case {
        std::optional<bool> publish;
        const char* subtitle;
    };
    for (const Case& c :
         {Case{false, "Keep this image on this device."},
          Case{std::nullopt, "Keep this image on this device and upload it to Mossvane."},
          Case{true, "Keep this image on this device and upload it to Mossvane."}}) {
        show({.url = "https://example.com/a.png", .publish = c.publish});
        PictureActionSheet* sheet = field->openOptions();
        ASSERT_NE(sheet, nullptr);
        ASSERT_NE(sheet->entry("Download copy"), nullptr);
        EXPECT_EQ(sheet->entry("Download copy")->accessibleDescription(), c.subtitle);
        // With no stored picture the sheet offers a download and "Pick image"; once there is one,
        // the wording becomes "Pick another image" and removal appears.
        EXPECT_EQ(sheet->titles(), (QStringList{"Download copy", "Pick image"}));
        sheet->reject();
        delete field;
        drainEvents();
    }
}

// Four ways a download can go wrong must end alike: a message, an empty store, the link unchanged
// and the field free again.
TEST_F(PictureSlotFieldTest, KeepingACopyOfBadInputStoresNothing) {
    struct Case {
        const char* name;
        std::string url;
        std::optional<HttpResponse> answer;
    };
    // The first case answers 200 under a .png name, so only the content can give it away. The
    // second is one byte past the size limit. The third has no answer and fails as a connection
    // error, while the fourth is a proper reply with status 404.
    const Case cases[] = {
        {"not a picture", "https://example.com/notes.png", HttpResponse{200, {}, "just text"}},
        {"too large", "https://example.com/huge.png",
         HttpResponse{200, {}, std::string(size_t(kMaxRemoteImageBytes) + 1, 'x')}},
        {"unreachable", "https://nowhere.example/a.png", std::nullopt},
        {"missing", "https://example.com/gone.png", HttpResponse{404, {}, {}}},
    };
    for (const Case& c : cases) {
        if (c.answer) (*answers)[c.url] = *c.answer;
        show({.url = c.url});
        ASSERT_TRUE(field->keepCopyButton()->isVisible()) << c.name;
        QTest::mouseClick(field->keepCopyButton(), Qt::LeftButton);
        waitFor([this] { return !field->isBusy(); });
        EXPECT_TRUE(snackText().startsWith("Could not keep a copy of this image: "))
            << c.name << ": " << snackText().toStdString();
        EXPECT_TRUE(runTask(store->listAssets()).empty()) << c.name;
        EXPECT_EQ(field->options().url, c.url) << c.name;
        // Hidden so that the next case cannot pass on the message left by this one.
        snacks->hideCurrent();
        delete field;
        drainEvents();
    }
}

// The same button does two jobs. While the slot has no hosted picture it keeps a copy of the
// linked image; once the primary picture has a hosted link it hands that link to the editor.
TEST_F(PictureSlotFieldTest, DiscordLinkWarnsAndMoveKeepsACopyThenHandsTheHostedLink) {
    const std::string discord = "https://cdn.discordapp.com/attachments/1/2/a.png";
    (*answers)[discord] = HttpResponse{200, {}, png()};
    std::vector<QString> handed;
    int imported = 0;
    // Publishing is off, so the first press stores the picture locally and there is no hosted link
    // to hand over yet.
    show({.url = discord, .publish = false});
    QObject::connect(field, &PictureSlotField::urlHanded,
                     [&handed](const QString& url) { handed.push_back(url); });
    QObject::connect(field, &PictureSlotField::imported, [&imported] { ++imported; });
    ASSERT_TRUE(field->warningBox()->isVisible());
    EXPECT_EQ(field->warningText()->text(),
              "Discord images expire... this image will break. Move it to Mossvane to keep it "
              "fresh.");
    // A refused host offers no "Keep a copy" in the status line: the warning's button does it.
    EXPECT_FALSE(field->keepCopyButton()->isVisible());
    QTest::mouseClick(field->moveButton(), Qt::LeftButton);
    waitFor([this] { return !field->isBusy() && field->hasPrimary(); });
    EXPECT_EQ(imported, 1);
    EXPECT_TRUE(handed.empty());
    const auto stored = runTask(store->findAsset("m1", ImageRole::Avatar));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 8);

    // Once published, the same button hands the hosted link over and changes nothing else.
    const std::string hosted = "https://cdn.mossvane.app/abcd1234/" + std::string(32, 'b') + ".png";
    (void)runTask(store->markUploaded(stored->id, hosted));
    waitFor([this] { return field->primary() && field->primary()->remoteUrl; });
    QTest::mouseClick(field->moveButton(), Qt::LeftButton);
    // Checked right after the click with no wait, because handing over a known link happens within
    // the press itself.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].toStdString(), hosted);
    // The second press stored nothing: still the one picture from the first.
    EXPECT_EQ(runTask(store->listAssets()).size(), 1u);

    delete field;
    drainEvents();
    show({.url = "https://files.catbox.moe/x.png"});
    EXPECT_EQ(field->warningText()->text(),
              "catbox can block us, so this image might break... Move it to Mossvane to keep it "
              "fresh.");
}

// In this mode the field is nothing but the warning, so for a link on an ordinary host it shows
// nothing at all.
TEST_F(PictureSlotFieldTest, WarningOnlyShowsNothingForOtherHosts) {
    show({.previewWidth = 0, .url = "https://example.com/a.png", .warningOnly = true});
    // isVisibleTo() asks whether the widget would show inside the field, which leaves out whether
    // the field itself is on screen.
    EXPECT_FALSE(field->warningBox()->isVisibleTo(field));
    EXPECT_FALSE(field->preview()->isVisibleTo(field));
    EXPECT_FALSE(field->statusText()->isVisibleTo(field));
    // A new link is judged at once: the warning appears with no reload and no wait.
    field->setUrl("https://cdn.discordapp.com/a.png");
    EXPECT_TRUE(field->warningBox()->isVisibleTo(field));
}

// A slot whose pictures cannot be listed stops spinning and says so under its preview.
TEST_F(PictureSlotFieldTest, AnUnreadableStoreSaysThePictureCouldNotBeLoaded) {
    // Opening for writing empties the index, and the fragment put in its place cannot be parsed,
    // so the field's listing fails.
    QFile index(store->paths().index);
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("{broken");
    index.close();
    // Built here instead of through show(), which waits for loading to end. After a failed listing
    // isLoading() stays true, so that wait would run its full ten seconds.
    field =
        new PictureSlotField(*container, {.ownerType = "member", .ownerId = "m1"}, window.get());
    window->show();
    waitFor([this] { return field->loadErrorText()->isVisibleTo(field); });
    ASSERT_TRUE(field->loadErrorText()->isVisibleTo(field));
    EXPECT_EQ(field->loadErrorText()->text(),
              QStringLiteral("This picture couldn't be loaded; nothing was changed. Reopen this "
                             "screen to try again."));
    EXPECT_TRUE(field->isLoading());  // no summary to offer a gallery of
}

TEST_F(PictureSlotFieldTest, CompactShowsOnlyThePreviewAndItsTapPicks) {
    int imported = 0;
    // Published unless told otherwise; told so here, as nothing could take the upload.
    show({.url = "https://cdn.discordapp.com/a.png", .publish = false, .compact = true});
    QObject::connect(field, &PictureSlotField::imported, [&imported] { ++imported; });
    EXPECT_TRUE(field->preview()->isVisibleTo(field));
    // The link is a Discord one, which would bring up the warning box in a full field; compact
    // mode hides even that.
    for (QWidget* hidden :
         {static_cast<QWidget*>(field->statusText()), static_cast<QWidget*>(field->pickButton()),
          static_cast<QWidget*>(field->warningBox())}) {
        EXPECT_FALSE(hidden->isVisibleTo(field)) << hidden->objectName().toStdString();
    }
    QTest::mouseClick(field->preview(), Qt::LeftButton);
    ASSERT_TRUE(field->isBusy());
    // Kept lossless, so cropped to the role's shape first.
    CropImageDialog* crop = nullptr;
    // The crop dialog opens some time after the click and then reads its picture, so the wait
    // covers both before the crop button is pressed.
    waitFor([&] {
        crop = window->findChild<CropImageDialog*>();
        return crop != nullptr && !crop->isLoading();
    });
    ASSERT_NE(crop, nullptr);
    crop->cropButton()->click();
    waitFor([this] { return !field->isBusy(); });
    EXPECT_EQ(imported, 1);
    // Compact pictures keep every pixel.
    const auto stored = runTask(store->findAsset("m1", ImageRole::Avatar));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->qualityMode, ImageQualityMode::Lossless);
}

// The member is switched while a pick is under way. The picture must be stored for the member the
// pick began with, and the field, now on another member, must not report it as its own.
TEST_F(PictureSlotFieldTest, APickLandsOnlyInTheOwnerItStartedFor) {
    std::vector<bool> busy;
    int imported = 0;
    show({});
    QObject::connect(field, &PictureSlotField::busyChanged,
                     [&busy](bool on) { busy.push_back(on); });
    QObject::connect(field, &PictureSlotField::imported, [&imported] { ++imported; });
    QTest::mouseClick(field->pickButton(), Qt::LeftButton);
    // The click marks the field busy before returning. No events run between this and setOwner(),
    // so the switch is certain to fall inside the pick.
    ASSERT_TRUE(field->isBusy());
    // The editor moves on to another member while the picture is read and stored.
    field->setOwner("m2", ImageRole::Avatar);
    waitFor([this] { return !field->isBusy(); });
    EXPECT_EQ(imported, 0);
    // One true and one false: changing the owner midway neither ends the busy state early nor
    // leaves it on.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    waitFor([this] { return !field->isLoading(); });
    EXPECT_FALSE(field->hasPrimary());
    // Stored for the member it started for all the same.
    EXPECT_TRUE(runTask(store->findAsset("m1", ImageRole::Avatar)).has_value());
    EXPECT_FALSE(runTask(store->findAsset("m2", ImageRole::Avatar)).has_value());

    // The same owner takes the result.
    QTest::mouseClick(field->pickButton(), Qt::LeftButton);
    EXPECT_TRUE(field->isBusy());
    waitFor([this] { return !field->isBusy(); });
    // The counter is still the one from the start, so 1 here means that only this second pick was
    // reported.
    EXPECT_EQ(imported, 1) << snackText().toStdString();
    waitFor([this] { return field->hasPrimary(); });
    EXPECT_EQ(field->pickButton()->text(), "Replace");
}

// The same rule as for a pick, here for a download: m1 gets the copy, while m2 gets neither a
// picture nor a signal.
TEST_F(PictureSlotFieldTest, AKeepForAnotherOwnerIsDropped) {
    const std::string link = "https://example.com/slow.png";
    (*answers)[link] = HttpResponse{200, {}, png()};
    int imported = 0;
    show({.url = link});
    QObject::connect(field, &PictureSlotField::imported, [&imported] { ++imported; });
    QTest::mouseClick(field->keepCopyButton(), Qt::LeftButton);
    field->setOwner("m2", ImageRole::Avatar);
    waitFor([this] { return !field->isBusy(); });
    EXPECT_EQ(imported, 0);
    EXPECT_TRUE(runTask(store->findAsset("m1", ImageRole::Avatar)).has_value());
    EXPECT_FALSE(runTask(store->findAsset("m2", ImageRole::Avatar)).has_value());
}

// This test sets no upload endpoint or token, unlike the next one, and the retry is expected to
// fail. The slot must then still read as pending and offer another try.
TEST_F(PictureSlotFieldTest, PendingUploadRowAndFailedRetry) {
    put("p1", "m1", true, 1);
    (void)runTask(store->markUploadFailed("p1", "quota"));
    show({});
    ASSERT_TRUE(field->pendingRow()->isVisible());
    EXPECT_EQ(field->pendingRow()->message()->text(), "Upload pending, quota");
    QTest::mouseClick(field->pendingRow()->retryButton(), Qt::LeftButton);
    waitFor([this] { return !field->isBusy(); });
    EXPECT_TRUE(snackText().startsWith("Upload failed: ")) << snackText().toStdString();
    ASSERT_NE(snacks->current(), nullptr);
    EXPECT_EQ(snacks->current()->definition().actionLabel, "Retry");
    EXPECT_EQ(snacks->current()->definition().durationMs, 8000);
    // The row first shows the stored reason "quota". The failed retry records a new one, which
    // reaches the row through the store and may arrive after the busy state has ended.
    waitFor([this] { return field->pendingRow()->message()->text() != "Upload pending, quota"; });
    EXPECT_TRUE(field->pendingRow()->message()->text().startsWith("Upload pending, "));
    EXPECT_TRUE(field->pendingRow()->isVisible());
}

// A retry that succeeds after the member was switched still publishes the picture for its owner,
// but its link must not be handed to the editor of the other member.
TEST_F(PictureSlotFieldTest, ARetryForAnotherOwnerHandsNoLinkToTheNewOne) {
    testing::FakeUploadBroker broker;
    (void)runTask(prefs->setString("upload_config.endpoint", broker.url()));
    (void)runTask(prefs->setString("upload_config.cdn_base", "https://cdn.test"));
    runTask(secure.write("upload_config.auth_token", "broker-token"));
    put("p1", "m1", true, 1);
    (void)runTask(store->markUploadFailed("p1", "quota"));
    std::vector<QString> handed;
    show({});
    QObject::connect(field, &PictureSlotField::urlHanded,
                     [&handed](const QString& url) { handed.push_back(url); });
    QTest::mouseClick(field->pendingRow()->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(field->isBusy());
    field->setOwner("m2", ImageRole::Avatar);
    waitFor([this] { return !field->isBusy(); });
    EXPECT_TRUE(handed.empty());
    // Published for the member it started for.
    EXPECT_EQ(runTask(store->findAsset("m1", ImageRole::Avatar))->remoteUrl,
              "https://cdn.test/p1.png");

    // Back on that member, the same press hands the hosted link over.
    field->setOwner("m1", ImageRole::Avatar);
    // Waits for the field to show m1's published picture again, so the pending state awaited
    // further down is a new one.
    waitFor([this] { return field->primary() && field->primary()->remoteUrl; });
    (void)runTask(store->markUploadFailed("p1", "again"));
    (void)runTask(store->updateAsset("p1", [](const ImageAsset& a) {
        // Passes an explicitly empty link to clear the stored one. Together with the failed mark
        // this puts the published picture back to pending, so there is something to retry.
        return a.copyWith({.remoteUrl = std::optional<std::string>()});
    }));
    waitFor([this] { return field->pendingRow()->isVisible(); });
    QTest::mouseClick(field->pendingRow()->retryButton(), Qt::LeftButton);
    waitFor([this] { return !field->isBusy(); });
    // The list has been filling since the first press, so one entry means the dropped result did
    // not turn up later either.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], "https://cdn.test/p1.png");
}

// ---- The gallery on its own ------------------------------------------------------------

TEST_F(PictureSlotFieldTest, GalleryDeletesThePrimaryAfterAskingAndShowsPendingBadges) {
    // p2 is newer and so takes the first tile: tiles()[0] is the pending picture and tiles()[1]
    // the primary one until the deletion.
    put("p1", "m1", true, 1);
    put("p2", "m1", false, 2);
    (void)runTask(store->markUploadFailed("p2", "quota"));
    window->show();
    RoleGallery* gallery = openRoleGallery(window.get(), *container, "m1", ImageRole::Avatar);
    waitFor([gallery] { return !gallery->isLoading(); });
    ASSERT_EQ(gallery->tiles().size(), 2u);
    EXPECT_EQ(gallery->columns(), 3);
    EXPECT_EQ(gallery->tiles()[0]->uploadBadge(), "UPLOAD PENDING");

    gallery->openActions(gallery->tiles()[0]->asset());
    auto* actions = topLevel<PictureActionSheet>("galleryActions");
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->titles(),
              (QStringList{"Set as primary", "Retry upload", "Dismiss upload", "Delete image"}));
    EXPECT_EQ(actions->entry("Retry upload")->accessibleDescription(), "Last error: quota");
    actions->reject();
    drainEvents();

    // The primary picture offers no "Set as primary"; its delete question says what follows.
    gallery->openActions(gallery->tiles()[1]->asset());
    actions = topLevel<PictureActionSheet>("galleryActions");
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->titles(), QStringList{"Delete image"});
    QTest::mouseClick(actions->entry("Delete image"), Qt::LeftButton);
    drainEvents();
    QWidget* dialog = topLevel<QWidget>("deleteImageDialog");
    ASSERT_NE(dialog, nullptr);
    bool said = false;
    // The sentence about falling back belongs to the primary picture, so it is looked for among
    // all labels of the dialog and not by position.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        said |= label->text() ==
                "This is the active pick. Deleting it will fall back to the URL or silhouette.";
    }
    EXPECT_TRUE(said);
    QTest::mouseClick(dialog->findChild<QPushButton*>("deleteButton"), Qt::LeftButton);
    waitFor([gallery] { return gallery->tiles().size() == 1; });
    ASSERT_EQ(gallery->tiles().size(), 1u);
    // Deleting the primary picture does not promote the one left over; p2 stays an ordinary
    // picture.
    EXPECT_FALSE(gallery->tiles()[0]->marks().contains("PRIMARY"));

    // A failed retry says so and leaves the badge at pending.
    gallery->openActions(gallery->tiles()[0]->asset());
    actions = topLevel<PictureActionSheet>("galleryActions");
    ASSERT_NE(actions, nullptr);
    QTest::mouseClick(actions->entry("Retry upload"), Qt::LeftButton);
    // Checked before any events run: the press itself marks this one picture busy, by its id, and
    // turns its badge to uploading.
    EXPECT_TRUE(gallery->isBusy("p2"));
    EXPECT_EQ(gallery->tiles()[0]->uploadBadge(), "UPLOADING…");
    waitFor([gallery] { return !gallery->isBusy("p2"); });
    waitFor([gallery] { return gallery->tiles().size() == 1; });
    EXPECT_EQ(gallery->tiles()[0]->uploadBadge(), "UPLOAD PENDING");
    EXPECT_TRUE(snackText().startsWith("Retry failed: ")) << snackText().toStdString();
    gallery->reject();
    drainEvents();
}

// The shape of the gallery follows the role: one column for banners against three for avatars.
// Banner cells are 16:9, 16 / 9 = 1.777..., and card cells the upright 9:16, 9 / 16 = 0.5625.
TEST_F(PictureSlotFieldTest, BannerGalleryIsOneColumnAndAnEmptySlotSaysSo) {
    window->show();
    // Nothing is stored for "m9", so the listing succeeds and comes back empty, which is a
    // different state from a listing that failed.
    RoleGallery* gallery = openRoleGallery(window.get(), *container, "m9", ImageRole::Banner);
    EXPECT_EQ(gallery->columns(), 1);
    waitFor([gallery] { return !gallery->isLoading(); });
    EXPECT_TRUE(gallery->emptyText()->isVisible());
    EXPECT_EQ(gallery->emptyText()->text(), "No images yet. Pick one to start a gallery.");
    EXPECT_EQ(galleryTitle(ImageRole::Banner), "Banner gallery");
    EXPECT_DOUBLE_EQ(roleCellAspect(ImageRole::Banner), 1.7777777777777777);
    EXPECT_DOUBLE_EQ(roleCellAspect(ImageRole::Card), 0.5625);
    gallery->reject();
    drainEvents();
}

// A gallery whose listing fails says so instead of its loading grid, and lists again on demand.
TEST_F(PictureSlotFieldTest, GalleryWhoseListingFailsSaysSoAndTriesAgain) {
    QFile index(store->paths().index);
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("{broken");
    index.close();
    window->show();
    RoleGallery* gallery = openRoleGallery(window.get(), *container, "m1", ImageRole::Avatar);
    waitFor([gallery] { return gallery->failedView()->isVisible(); });
    ASSERT_TRUE(gallery->failedView()->isVisible());
    EXPECT_FALSE(gallery->findChild<QWidget*>("galleryLoading")->isVisible());
    EXPECT_EQ(gallery->findChild<QLabel*>("galleryFailedText")->text(),
              "The pictures couldn't be listed; nothing was changed. Try again.");

    // With the broken index gone the store can list again and finds no pictures, so a successful
    // second try ends in the empty text and not in a grid.
    ASSERT_TRUE(QFile::remove(store->paths().index));
    QTest::mouseClick(gallery->findChild<QPushButton*>("galleryTryAgain"), Qt::LeftButton);
    waitFor([gallery] { return gallery->emptyText()->isVisible(); });
    EXPECT_TRUE(gallery->emptyText()->isVisible());
    EXPECT_FALSE(gallery->failedView()->isVisible());
    gallery->reject();
    drainEvents();
}

}  // namespace
}  // namespace tambrel::images::ui
