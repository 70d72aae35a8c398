/*
 * Drives the import settings panel and the two image settings screens offscreen from any real
 * storage, by clicking their real widgets and then reading the preferences, the secure storage and
 * the visible text. The fixture keeps the stores apart from the container and the window, so a
 * test can delete a screen, open another and see what was really stored. Screens find their
 * container through the window they are children of, so it must be attached before they are shown.
 * Loads and saves finish on the event loop, which is why checks follow a settle or a wait for a
 * condition. The encoding handlers are tested first, as plain functions without widgets.
 */
#include "images/ui/image_settings_screens.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <memory>
#include <vector>

#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/ui/container_lookup.h"
#include "images/image_encoding_options.h"
#include "images/mossvane_tokens.h"
#include "testing/fake_clock.h"
#include "testing/fault_injection_file_system.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::images::ui {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Compares the whole saved config with a copy of `shown` in which one field is altered, so a
// handler that resets an unrelated field fails. publishPublic and lossyQuality are set beforehand
// for that reason: a handler that started from a fresh ImageUploadConfig would lose them.
TEST(ImageEncodingHandlers, EachReplacesOneFieldAndNoneChangesNothing) {
    ImageUploadConfig shown;
    shown.publishPublic = true;
    shown.lossyQuality = 60;
    // `save` and the case lambdas capture by reference, so `saved` and `shown` must stay declared
    // before the table and outlive the loop.
    std::vector<ImageUploadConfig> saved;
    const ImageConfigChange save = [&saved](const ImageUploadConfig& c) { saved.push_back(c); };
    const struct {
        const char* name;
        std::function<void()> run;
        std::function<void(ImageUploadConfig&)> expect;  // null: no save
    } cases[] = {
        {"lossy", [&] { onQualityModeChanged(shown, ImageQualityMode::Lossy, save); },
         [](ImageUploadConfig& c) { c.qualityMode = ImageQualityMode::Lossy; }},
        {"mode none", [&] { onQualityModeChanged(shown, std::nullopt, save); }, nullptr},
        {"lossless webp", [&] { onLosslessFormatChanged(shown, LosslessFormatChoice::Webp, save); },
         [](ImageUploadConfig& c) { c.losslessFormat = LosslessFormatChoice::Webp; }},
        {"lossless none", [&] { onLosslessFormatChanged(shown, std::nullopt, save); }, nullptr},
        {"lossy webp (coming soon)",
         [&] { onLossyFormatChanged(shown, LossyFormatChoice::Webp, save); },
         [](ImageUploadConfig& c) { c.lossyFormat = LossyFormatChoice::Webp; }},
        {"lossy none", [&] { onLossyFormatChanged(shown, std::nullopt, save); }, nullptr},
        {"72.5", [&] { onLossyQualityChanged(shown, 72.5, save); },
         [](ImageUploadConfig& c) { c.lossyQuality = 73; }},
        {"72.4", [&] { onLossyQualityChanged(shown, 72.4, save); },
         [](ImageUploadConfig& c) { c.lossyQuality = 72; }},
        {"strip", [&] { onStripMetadataChanged(shown, true, save); },
         [](ImageUploadConfig& c) { c.stripMetadata = true; }},
    };
    // The list is emptied before each case, so the count below belongs to that case alone.
    for (const auto& c : cases) {
        saved.clear();
        c.run();
        // A `nullptr` entry becomes an empty std::function, which tests false. For these cases a
        // choice of std::nullopt must not reach `save` at all; saving an unchanged config would
        // fail too.
        if (!c.expect) {
            EXPECT_TRUE(saved.empty()) << c.name;
            continue;
        }
        // Exactly one save is required, and the assertion stops the test before `saved[0]` could
        // be read from an empty list.
        ASSERT_EQ(saved.size(), 1u) << c.name;
        // Traced for quality: `shown` has 60, the slider reports 72.5, the expected copy gets 73
        // and the other fields stay as they were. With 72.4 it gets 72, so the two cases pin
        // rounding to the nearest whole number with the half going up.
        ImageUploadConfig expected = shown;
        c.expect(expected);
        EXPECT_EQ(saved[0], expected) << c.name;
    }
}

// Members are destroyed in reverse order of declaration, so the stores, declared first, outlive
// the container and the window that use them. Keep that order when adding members.
class ImageSettingsScreensTest : public ::testing::Test {
protected:
    // The preferences must be open before build(), which hands the store's pointer to the
    // container.
    void SetUp() override {
        prefs.open();
        build();
    }
    // Makes a container over the existing stores and a visible window to hold the screens. The
    // container takes the value of `linked` here, so changing the flag later needs a new
    // container, as relink() does.
    void build() {
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            uploadSecureStorageProvider.overrideWithValue(static_cast<SecureStorage*>(&secure)),
            mossvaneAccountLinkedProvider.overrideWithValue(linked)});
        window = std::make_unique<QWidget>();
        window->resize(800, 1000);
        // Attached before any screen exists: a screen binds to the container above it when first
        // shown.
        tambrel::ui::setContainerOf(window.get(), container.get());
        window->show();
    }
    // The window goes first because it deletes the screens in it, which hold a pointer to the
    // container. Remaining events are then run while the stores still exist, and the preferences
    // are flushed last so that writes started by those events are included.
    void TearDown() override {
        window.reset();
        container.reset();
        drainEvents();
        prefs.flush();
    }
    // Replaces the window and the container but leaves both stores alone, so values written before
    // the call are still there afterwards. Pointers to screens opened earlier are dead once it
    // returns.
    void relink(bool on) {
        window.reset();
        container.reset();
        linked = on;
        build();
    }
    // The window owns the new screen, so the returned pointer is valid until the test deletes it
    // or the window is reset. show() is called explicitly because a child added to a visible
    // parent stays hidden, and showing is what starts the binding and the load.
    template <typename Screen>
    Screen* open() {
        auto* screen = new Screen(window.get());
        screen->resize(window->size());
        screen->show();
        settle();
        return screen;
    }
    // Five rounds rather than one, since work done in one turn can queue more for the next. It
    // waits about 25 ms in total and checks no condition, so use settleUntil() where a slow save
    // matters.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(5);
            drainEvents();
        }
    }
    // Settles, then waits by time until `done` holds: a choice is stored by a save that may take
    // more turns of the event loop than settle() gives it on a loaded machine.
    template <typename Done>
    bool settleUntil(Done done) {
        settle();
        QDeadlineTimer deadline(10'000);
        // The condition is tested before the deadline, so one that already holds returns without
        // another wait, and one that comes true during the last wait still counts. After 10,000 ms
        // the result is false, which the caller has to check.
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QTest::qWait(2);
        }
        return true;
    }
    // Shared by all containers a test builds, which is what lets a reopened screen show earlier
    // choices.
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage secure;
    bool linked = false;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<QWidget> window;
};

// Until the stored settings are read (here never: no settings to read), each screen shows its
// form in grey: three labelled field bars with no picture above them.
TEST_F(ImageSettingsScreensTest, WhileReadingTheScreensShowTheirFormInGrey) {
    // A container of its own, because the fixture's one has a working store. It is declared before
    // `host` and so is destroyed after it.
    state::Container noPrefs(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(static_cast<PreferenceStore*>(nullptr)),
        uploadSecureStorageProvider.overrideWithValue(static_cast<SecureStorage*>(&secure)),
        mossvaneAccountLinkedProvider.overrideWithValue(linked)});
    QWidget host;
    tambrel::ui::setContainerOf(&host, &noPrefs);
    host.resize(800, 1000);
    host.show();
    // The loading state is passed as a callable because the two screens have separate isLoading()
    // methods. An ASSERT in this lambda leaves the lambda only, and the test then goes on with the
    // next screen.
    const auto check = [this](QWidget* screen, const auto& loading) {
        screen->resize(800, 1000);
        screen->show();
        settle();
        auto* form = screen->findChild<widgets::SkeletonForm*>();
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(loading());
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->accessibleName(), QStringLiteral("Loading"));
        const auto shapes = form->layoutFor(400).shapes;
        EXPECT_EQ(shapes.size(), 6u);  // a label and a field bar for each of three fields
        for (const auto& shape : shapes) EXPECT_FALSE(shape.circle);
    };
    auto* defaults = new ImageImportDefaultsScreen(&host);
    check(defaults, [defaults] { return defaults->isLoading(); });
    auto* publishing = new ImagePublishingScreen(&host);
    check(publishing, [publishing] { return publishing->isLoading(); });
    // The screens are deleted while their container is still attached and alive, and the host lets
    // go of it afterwards.
    delete defaults;
    delete publishing;
    tambrel::ui::setContainerOf(&host, nullptr);
}

// Walks one screen through strip, lossless WebP, as-is and lossy in turn, so each step starts from
// what the one before stored. The switch and the choices are fetched from the panel again at each
// use, since a rebuild can replace them.
TEST_F(ImageSettingsScreensTest, ImportDefaultsFollowEveryChoiceAndStoreItAtOnce) {
    auto* screen = open<ImageImportDefaultsScreen>();
    ImageImportQualityPanel* panel = screen->panel();
    ASSERT_NE(panel, nullptr);
    // In lossless mode there is no quality section; the lossy list further down has four titles
    // instead of three.
    EXPECT_EQ(panel->sectionTitles(), (QStringList{"Quality", "Lossless format", "Metadata"}));
    EXPECT_FALSE(panel->stripSwitch()->isChecked());
    EXPECT_TRUE(panel->stripSwitch()->isEnabled());

    // Strip on, stored; a re-encoding then shows it on and locked; as-is again gives it back.
    panel->stripSwitch()->click();
    EXPECT_TRUE(
        settleUntil([&] { return prefs->getBool("image_import.strip_metadata").value_or(false); }));
    panel->choice("Re-encode to lossless WebP")->click();
    settle();
    EXPECT_TRUE(panel->stripSwitch()->isChecked());
    // Re-encoding locks the switch on, whatever the person chose. The lock must not overwrite the
    // stored choice, which is shown again once pictures are kept as they are.
    EXPECT_FALSE(panel->stripSwitch()->isEnabled());
    EXPECT_EQ(prefs->getString("image_import.lossless_format").value_or(""), "webp");
    panel->choice("Keep as-is")->click();
    settle();
    EXPECT_TRUE(panel->stripSwitch()->isEnabled());
    EXPECT_TRUE(panel->stripSwitch()->isChecked());  // the stored choice

    // Lossy: its format and quality replace the lossless format.
    panel->choice("Lossy")->click();
    EXPECT_TRUE(settleUntil(
        [&] { return prefs->getString("image_import.quality_mode").value_or("") == "lossy"; }));
    EXPECT_EQ(panel->sectionTitles(),
              (QStringList{"Quality", "Lossy format", "Quality (85)", "Metadata"}));
    EXPECT_FALSE(panel->stripSwitch()->isEnabled());
    // setValue() moves the slider without any mouse press or release, so both the stored number
    // and the title have to follow from the value change itself.
    panel->qualitySlider()->setValue(72);
    EXPECT_TRUE(
        settleUntil([&] { return prefs->getInt("image_import.lossy_quality").value_or(0) == 72; }));
    EXPECT_EQ(panel->qualityTitle()->text(), "Quality (72)");
    // The last store ends (waited for: on a loaded machine it can outlast the settling above).
    for (int i = 0; i < 2000 && screen->isSaving(); ++i) QTest::qWait(5);
    // The wait above is bounded at 2000 rounds of 5 ms, about 10 seconds, so a save that never
    // ends fails here instead of hanging the run.
    EXPECT_FALSE(screen->isSaving());

    // Reopened, the stored settings show.
    delete screen;
    // `panel` was deleted together with the first screen, so everything is reached through the new
    // one, whose values can only come from the store.
    auto* again = open<ImageImportDefaultsScreen>();
    EXPECT_EQ(again->panel()->qualityTitle()->text(), "Quality (72)");
    EXPECT_TRUE(again->panel()->choice("Lossy")->isChecked());
}

// Each section folds away under its title's button, and stays folded while the panel follows
// later choices.
TEST_F(ImageSettingsScreensTest, ImportDefaultsSectionsFoldAndStayFolded) {
    // The callback needs the panel before it is constructed, so it captures this pointer by
    // reference and the pointer is filled in right after. The callback stands in for a screen: it
    // hands every change straight back through setSettings().
    ImageImportQualityPanel* panel = nullptr;
    ImageImportQualityPanel shown(
        ImageUploadConfig{}, [&panel](const ImageUploadConfig& next) { panel->setSettings(next); });
    panel = &shown;
    shown.resize(400, 800);
    shown.show();
    // Matches the end of the accessible name, so "Lossless format" finds the button both as
    // "Collapse Lossless format" and as "Expand Lossless format". It returns null when the section
    // is not shown.
    const auto fold = [&shown](const QString& title) -> QToolButton* {
        for (QToolButton* b :
             shown.findChildren<QToolButton*>(QStringLiteral("qualitySectionFold"))) {
            if (b->accessibleName().endsWith(QStringLiteral(" ") + title)) return b;
        }
        return nullptr;
    };
    QToolButton* lossless = fold(QStringLiteral("Lossless format"));
    ASSERT_NE(lossless, nullptr);
    EXPECT_EQ(lossless->accessibleName(), QStringLiteral("Collapse Lossless format"));
    EXPECT_TRUE(shown.choice(QStringLiteral("Keep as-is"))->isVisible());
    lossless->click();
    // The choice is still found while folded: folding hides the section's content and does not
    // remove it. isVisible() also depends on the parents, which is why the panel had to be shown
    // first.
    EXPECT_FALSE(shown.choice(QStringLiteral("Keep as-is"))->isVisible());
    EXPECT_EQ(lossless->accessibleName(), QStringLiteral("Expand Lossless format"));

    // Lossy and back: the panel is built anew, the folded section still folded, the rest open.
    shown.choice(QStringLiteral("Lossy"))->click();
    drainEvents();
    EXPECT_TRUE(shown.choice(QStringLiteral("JPEG"))->isVisible());
    shown.choice(QStringLiteral("Lossless"))->click();
    drainEvents();
    EXPECT_FALSE(shown.choice(QStringLiteral("Keep as-is"))->isVisible());
    EXPECT_TRUE(shown.stripSwitch()->isVisible());
    // Looked up anew because `lossless` points to a button from before the rebuilds.
    ASSERT_NE(fold(QStringLiteral("Lossless format")), nullptr);
    fold(QStringLiteral("Lossless format"))->click();
    EXPECT_TRUE(shown.choice(QStringLiteral("Keep as-is"))->isVisible());
}

// The formats not finished yet carry "Coming soon" on the look's raised surface in a box with
// small round corners, no card edge.
TEST_F(ImageSettingsScreensTest, ComingSoonSitsOnTheRaisedSurfaceWithRoundCorners) {
    ImageImportQualityPanel shown(ImageUploadConfig{}, [](const ImageUploadConfig&) {});
    shown.resize(400, 800);
    shown.show();
    const QList<QLabel*> badges = shown.findChildren<QLabel*>(QStringLiteral("comingSoonBadge"));
    // An assertion, because front() on an empty list is undefined.
    ASSERT_EQ(badges.size(), 2);  // lossless WebP and AVIF
    QLabel* badge = badges.front();
    EXPECT_EQ(badge->text(), QStringLiteral("Coming soon"));
    const QImage picture = badge->grab().toImage();
    const QColor raised = widgets::toQColor(widgets::currentThemeLook().surfaceHigh);
    // The grabbed picture is in device pixels while the widget's width is in logical ones. A badge
    // 80 wide grabbed at a ratio of 2 gives a picture 160 wide and a scale of 2, so the sample
    // below is taken at x = 6.
    const double scale = picture.width() / double(badge->width());
    // Three logical pixels in from the left at mid-height: past where a border line would be drawn
    // and before the text begins.
    const QColor edge = picture.pixelColor(int(3 * scale), picture.height() / 2);
    EXPECT_EQ(edge.rgb(), raised.rgb()) << edge.name().toStdString();
    // The outermost corner pixel lies outside the rounding, so the raised colour must not reach
    // it.
    EXPECT_NE(picture.pixelColor(0, 0).rgb(), raised.rgb());
}

// A choice the preferences file cannot take is said: it holds until the app ends, then goes.
TEST_F(ImageSettingsScreensTest, ImportDefaultsSayWhenAChoiceCouldNotBeSaved) {
    // Each object from here to the snack bar host relies on ones declared above it, so the
    // declaration order is also the safe order of destruction.
    tambrel::testing::MemoryFileSystem memory;
    tambrel::testing::FaultInjectionFileSystem faults{memory};
    // The file exists with an empty JSON object before the store opens, so that opening and the
    // first load succeed.
    memory.set_contents(tambrel::testing::MemoryPreferences::kPath.toStdString(),
                        base::to_bytes(std::string("{}")));
    std::unique_ptr<PreferenceStore> broken =
        runTask(PreferenceStore::open(tambrel::testing::MemoryPreferences::kPath, &faults));
    state::Container scope(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(broken.get()),
        uploadSecureStorageProvider.overrideWithValue(static_cast<SecureStorage*>(&secure)),
        mossvaneAccountLinkedProvider.overrideWithValue(false)});
    QWidget host;
    host.resize(800, 1000);
    tambrel::ui::setContainerOf(&host, &scope);
    tambrel::testing::FakeClock clock;
    // Placed on the host before the screen makes its choice, so that the message has somewhere to
    // appear.
    widgets::SnackBarHost snacks(&host, clock);
    host.show();
    auto* screen = new ImageImportDefaultsScreen(&host);
    screen->resize(host.size());
    screen->show();
    settle();
    ASSERT_NE(screen->panel(), nullptr);
    // Switched off only after the panel is loaded: the failure then falls on the write and not on
    // the read.
    faults.set_active(false);  // the disk went away
    screen->panel()->choice(QStringLiteral("Lossy"))->click();
    EXPECT_TRUE(settleUntil([&] { return snacks.current() != nullptr; }));
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("Couldn't save the image import defaults — they apply until you "
                             "restart."));
    snacks.hideCurrent();
    delete screen;
    tambrel::ui::setContainerOf(&host, nullptr);
    // The file system works again before the flush, which would otherwise run into the same
    // failure.
    faults.set_active(true);
    (void)runTask(broken->flush());
}

// Goes through one form in order: empty, filled, saved, refused, restored, then retargeted. Later
// steps depend on the endpoint stored by the first save.
TEST_F(ImageSettingsScreensTest, PublishingPicksTheTargetAndSavesItTrimmed) {
    // Nothing stored and no Mossvane account: the own CDN, not ready.
    auto* screen = open<ImagePublishingScreen>();
    // The status card's icon: a crossed-out cloud until ready, a cloud with a tick then.
    const auto showsIcon = [screen](widgets::IconKind kind, shell::Argb color) {
        auto* icon = screen->findChild<QLabel*>(QStringLiteral("publishingStatusIcon"));
        const QImage shown = icon->pixmap().toImage();
        // The expected icon is drawn at the same size and device pixel ratio as the label's, since
        // images of different dimensions never compare equal.
        const QImage expected =
            widgets::iconPixmap(kind, widgets::toQColor(color), 20, screen->devicePixelRatioF())
                .toImage();
        return shown == expected;
    };
    EXPECT_TRUE(showsIcon(widgets::IconKind::CloudOff, widgets::currentThemeLook().textSecondary));
    ASSERT_FALSE(screen->isLoading());
    EXPECT_TRUE(screen->ownChoice()->isChecked());
    EXPECT_EQ(screen->statusLine()->text(),
              "Set the broker endpoint and your auth token to publish pictures.");
    EXPECT_EQ(screen->tokenField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(screen->tokenToggle()->toolTip(), "Show token");
    // The button doubles as a state display: "Saved" and disabled while the form equals what is
    // stored, "Save" and enabled once they differ.
    EXPECT_EQ(screen->saveButton()->text(), "Saved");
    EXPECT_FALSE(screen->saveButton()->isEnabled());

    screen->endpointField()->setText("  https://broker.example/api  ");
    screen->tokenField()->setText("secret");
    // The status line follows the form as it is typed, before anything is saved.
    EXPECT_EQ(screen->statusLine()->text(), "New pictures will be published to your own CDN.");
    EXPECT_TRUE(showsIcon(widgets::IconKind::CloudDone, widgets::currentThemeLook().accent));
    EXPECT_TRUE(screen->saveButton()->isEnabled());
    screen->saveButton()->click();
    EXPECT_TRUE(settleUntil([&] { return screen->saveButton()->text() == "Saved"; }));
    EXPECT_EQ(prefs->getString("upload_config.endpoint").value_or(""),
              "https://broker.example/api");
    // The two values go to different places: the endpoint to the preferences, the token to secure
    // storage.
    EXPECT_EQ(runTask(secure.read("upload_config.auth_token")).value_or(""), "secret");

    // A plain http endpoint is refused and stays unsaved.
    screen->endpointField()->setText("http://broker.example/api");
    screen->saveButton()->click();
    settle();
    EXPECT_FALSE(screen->errorLine()->isHidden());
    // The refused text stays in the field and still differs from the stored endpoint, so the
    // button keeps offering to save.
    EXPECT_EQ(screen->saveButton()->text(), "Save");
    EXPECT_EQ(prefs->getString("upload_config.endpoint").value_or(""),
              "https://broker.example/api");

    // The public thumbnail switch stores it with the encrypted sync.
    screen->publishSwitch()->click();
    EXPECT_TRUE(
        settleUntil([&] { return prefs->getBool("image_import.publish_public").value_or(false); }));
    EXPECT_TRUE(prefs->getBool("image_import.sync_encrypted").value_or(false));

    // Changing only the target offers Save.
    screen->endpointField()->setText("https://broker.example/api");
    // Putting the stored endpoint back makes the form equal to the saved target again, so nothing
    // is left to save.
    EXPECT_FALSE(screen->saveButton()->isEnabled());
    screen->mossvaneChoice()->click();
    EXPECT_TRUE(screen->saveButton()->isEnabled());
    // An unlinked account can still be selected and saved as the target; the status line says what
    // is missing.
    EXPECT_EQ(screen->statusLine()->text(),
              "Link a Mossvane account to publish pictures this way.");
}

// The token toggle draws an eye: open while the token can be read, struck through while it is
// hidden; both buttons of the form carry their marks.
TEST_F(ImageSettingsScreensTest, PublishingTokenToggleAndButtonsShowTheirMarks) {
    auto* screen = open<ImagePublishingScreen>();
    ASSERT_FALSE(screen->isLoading());
    QToolButton* toggle = screen->tokenToggle();
    // Whether the stroke across the eye is drawn: a point on the slash, well off the eye's lid.
    const auto struckThrough = [toggle] {
        const QImage shown = toggle->icon().pixmap(QSize(20, 20)).toImage();
        // Scales the point from a 20-unit icon to the real pixmap: a width of 20 gives (4, 4) and
        // a width of 40 gives (8, 8).
        const int at = shown.width() * 4 / 20;
        return qAlpha(shown.pixel(at, at)) > 0;
    };
    const struct {
        const char* name;
        QLineEdit::EchoMode echo;
        const char* tooltip;
        bool struck;
    } states[] = {
        {"hidden", QLineEdit::Password, "Show token", true},
        {"shown", QLineEdit::Normal, "Hide token", false},
        {"hidden again", QLineEdit::Password, "Show token", true},
    };
    // The rows are consecutive states, not independent cases: the click at the end of each round
    // leads to the next row, so their order matters. The third row shows that a second click hides
    // the token again.
    for (const auto& state : states) {
        EXPECT_EQ(screen->tokenField()->echoMode(), state.echo) << state.name;
        EXPECT_EQ(toggle->toolTip(), state.tooltip) << state.name;
        EXPECT_TRUE(toggle->text().isEmpty()) << state.name;
        ASSERT_FALSE(toggle->icon().isNull()) << state.name;
        EXPECT_EQ(struckThrough(), state.struck) << state.name;
        toggle->click();
    }
    EXPECT_FALSE(screen->saveButton()->icon().isNull());
    EXPECT_FALSE(screen->forgetButton()->icon().isNull());
}

// The endpoint and token are written before relink(), which keeps the stores, and the screen is
// opened after it, because relink() deletes the window with everything in it.
TEST_F(ImageSettingsScreensTest, ForgettingFallsBackToALinkedMossvaneAccount) {
    (void)runTask(prefs->setString("upload_config.endpoint", "https://broker.example/api"));
    runTask(secure.write("upload_config.auth_token", "secret"));
    relink(true);
    auto* screen = open<ImagePublishingScreen>();
    EXPECT_TRUE(screen->ownChoice()->isChecked());  // a stored endpoint keeps its target
    screen->forgetButton()->click();
    // Searched for right after the click, so the button must open the dialog without blocking; a
    // nested dialog loop would never let the test get here.
    auto* dialog = screen->findChild<QDialog*>("forgetPublishingDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>("forgetButton")->click();
    settle();
    EXPECT_TRUE(screen->endpointField()->text().isEmpty());
    EXPECT_EQ(prefs->getString("upload_config.endpoint").value_or("x"), "");

    delete screen;
    // A fresh screen has no stored endpoint to hold on to, so the linked account becomes the
    // selected target.
    auto* again = open<ImagePublishingScreen>();
    EXPECT_TRUE(again->mossvaneChoice()->isChecked());
    EXPECT_EQ(again->statusLine()->text(),
              "New pictures will be published through your Mossvane account — the same place a "
              "picture set from Discord goes.");
}

// `linked` stays false throughout, so the only difference between the two screens is the token in
// secure storage. Both share one container, so the second screen has to look for the token itself
// and not reuse the first one's answer.
TEST_F(ImageSettingsScreensTest, AMossvaneSignInLeftInSecureStorageCountsAsLinked) {
    auto* unlinked = open<ImagePublishingScreen>();
    EXPECT_FALSE(unlinked->mossvaneChoice()->isChecked());
    delete unlinked;

    runTask(secure.write(kMossvaneRefreshTokenKey, "refresh"));
    auto* screen = open<ImagePublishingScreen>();
    EXPECT_TRUE(screen->mossvaneChoice()->isChecked());
    // The token's value must not show up in the text; its presence is all the screen needs.
    EXPECT_FALSE(screen->statusLine()->text().contains(QStringLiteral("refresh")));
}

}  // namespace
}  // namespace tambrel::images::ui
