/*
 * Drives the synthesiser's page and its progress view as a user would, through their boxes,
 * sliders and buttons, and checks the settings, labels and stored systems that result. The page
 * tests share a fixture that supplies a container of providers; a test either uses that container
 * or builds a replacement with extra overrides, and does so before the page exists, because the
 * page reads its container when first shown. Settings flow from a control or a seed code into the
 * page's settings, then into a run, whose end is awaited by pumping the event loop. The progress
 * view is tested apart from any run, by handing it states directly and, where fades matter, by
 * moving a fake clock. Plain label and duration tables cover the text helpers.
 */
#include "devmode/ui/forge_page.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "devmode/text_generation.h"
#include "devmode/ui/create_from_color_page.h"
#include "devmode/ui/forge_progress_view.h"
#include "graph/system_kind.h"
#include "import/import_apply_test_support.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/system_session.h"
#include "testing/event_watch.h"
#include "testing/fake_clock.h"
#include "widgets/log_number_field.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::devmode::ui {
namespace {

using tambrel::testing::runTask;

// Waits by pumping this thread's event loop, since the page's deferred building and the results of
// a run arrive as events; a plain sleep would never let them in. The condition is tested once more
// after the loop, so one that comes true just as the deadline passes still counts as met.
bool waitFor(const std::function<bool()>& condition, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return condition();
}

// The fixture adds a window to the container it inherits. Whatever a test puts in place of that
// container has to be set up before open(), as the page binds to the one its window names.
class ForgePageTest : public importing::testing::ImportApplyFixture {
protected:
    // The page in a window of its own over `scope` (the fixture's container by default).
    ForgePage* open(state::Container* scope = nullptr) {
        // Assigning a new window destroys the one before it together with its page, so a pointer
        // from an earlier open() is dead after a second call.
        top = std::make_unique<QWidget>();
        // Comes before the page is shown, because the page looks up its window's container at that
        // moment.
        tambrel::ui::setContainerOf(top.get(), scope ? scope : container.get());
        auto* column = new QVBoxLayout(top.get());
        auto* page = new ForgePage(top.get());
        column->addWidget(page);
        top->resize(800, 900);
        top->show();
        // Gives the page the later turn in which it builds the lower form, so that callers can
        // reach controls such as the SYNTH button straight away.
        QApplication::processEvents();
        return page;
    }
    // The window goes first: its page is bound to a container and must not outlive it. The base
    // class then takes down what it owns.
    void TearDown() override {
        top.reset();
        overridden.reset();
        ImportApplyFixture::TearDown();
    }
    // The click runs the page's handler before it returns, so the error, summary and settings can
    // be checked on the next line.
    void apply(ForgePage* page, const QString& code) {
        page->codeBox()->setText(code);
        page->applyButton()->click();
    }
    // Runs with a small system and waits until the run is over.
    void runSmall(ForgePage* page, int members) {
        // QLineEdit::setText does not emit editingFinished, the signal that follows a user's Enter
        // or loss of focus, so it is emitted by hand for the field to take the value.
        page->countField()->box()->setText(QString::number(members));
        emit page->countField()->box()->editingFinished();
        page->findChild<QSlider*>(QStringLiteral("forgeEventCap"))->setValue(1);
        page->entryCapField()->box()->setText(QStringLiteral("5"));
        emit page->entryCapField()->box()->editingFinished();
        // A failed assertion here leaves this helper but not the test that called it, which then
        // carries on with its own checks.
        ASSERT_EQ(page->settings().memberCount, members);
        // A run this small may be over before the click returns (its worker can finish before
        // the page awaits it), so only its end is waited for; each test checks what it left.
        page->synthButton()->click();
        // Relies on running() being true from the click until the run's outcome has been dealt
        // with; if the run is already over, the first test of the condition returns at once.
        ASSERT_TRUE(waitFor([&] { return !page->running(); }));
    }

    // Owns the window and, through Qt's parent and child ownership, the page and anything else a
    // test parents to it.
    std::unique_ptr<QWidget> top;
    std::unique_ptr<state::Container> overridden;
};

// The credits start open; a tap anywhere on the card folds the body away and points the arrow
// down, another brings it back.
TEST_F(ForgePageTest, TheCreditsCardFoldsAndUnfoldsOnATap) {
    // Without motion the body is hidden or shown at once, so its visibility can be checked right
    // after a click instead of 180 ms later. The setting is shared by the whole process and is
    // therefore turned off again at the end.
    widgets::lookNotifier().setReducedMotion(true);
    ForgePage* page = open();
    CreditsCard* credits = page->creditsCard();
    ASSERT_NE(credits, nullptr);
    EXPECT_TRUE(credits->expanded());
    EXPECT_TRUE(credits->body()->isVisible());
    // Kept as an image because images compare by their pixels, which tells the two arrows apart
    // without knowing how either is drawn.
    const QImage up = credits->arrow()->pixmap().toImage();
    // A point near the corner belongs to the card itself, which shows that the tap need not land
    // on the arrow.
    QTest::mouseClick(credits, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_FALSE(credits->expanded());
    EXPECT_FALSE(credits->body()->isVisible());
    EXPECT_NE(credits->arrow()->pixmap().toImage(), up);
    QTest::mouseClick(credits, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(credits->expanded());
    EXPECT_TRUE(credits->body()->isVisible());
    EXPECT_EQ(credits->arrow()->pixmap().toImage(), up);
    widgets::lookNotifier().setReducedMotion(false);
}

using tambrel::testing::EventWatch;

// The form from the visual options down is made a turn after the page, as a router view opens
// it in a window already on screen; that turn comes before the page is first painted, so no
// paint shows the top of the form alone (nor its column's room cut short), and the whole form
// stands in its order with the controls showing the settings.
TEST_F(ForgePageTest, TheLowerFormComesATurnLaterBeforeTheFirstPaint) {
    // Builds the window by hand instead of calling open(), since the window has to be on screen
    // before the page is made.
    top = std::make_unique<QWidget>();
    tambrel::ui::setContainerOf(top.get(), container.get());
    auto* column = new QVBoxLayout(top.get());
    top->resize(800, 2400);
    top->show();
    QApplication::processEvents();
    int paints = 0;
    int halfPaints = 0;
    ForgePage* page = nullptr;
    // Watches paint events of the whole application and keeps those sent to widgets inside the
    // page. While the page pointer is still null, during the constructor, nothing is counted.
    EventWatch spy([&](QObject* object, QEvent* event) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (page == nullptr || event->type() != QEvent::Paint || widget == nullptr ||
            !page->isAncestorOf(widget)) {
            return;
        }
        ++paints;
        // A paint counts as half when the SYNTH button, which stands in the lower part, is missing
        // or not yet visible.
        if (page->synthButton() == nullptr || !page->synthButton()->isVisible()) ++halfPaints;
    });
    qApp->installEventFilter(&spy);
    page = new ForgePage(top.get());
    // Straight after construction the upper part exists and the lower does not; this is the state
    // that must never reach the screen.
    EXPECT_NE(page->countField(), nullptr);
    EXPECT_EQ(page->synthButton(), nullptr);
    // Shown at once, as the router view's stack shows the page it brings to the top.
    column->addWidget(page);
    page->show();
    // Requires at least one paint as well as the button, because with no paints at all the count
    // of half paints would be zero without proving anything.
    ASSERT_TRUE(waitFor([&] { return page->synthButton() != nullptr && paints > 0; }));
    QApplication::processEvents();
    qApp->removeEventFilter(&spy);
    EXPECT_EQ(halfPaints, 0);
    // Maps each widget's top edge into the page's coordinates, so that widgets nested in different
    // cards can be compared by height.
    const auto y = [&](const QWidget* w) { return w->mapTo(page, QPoint(0, 0)).y(); };
    const auto* markdown = page->findChild<QWidget*>(QStringLiteral("forgeMarkdown"));
    const auto* avatars = page->findChild<QWidget*>(QStringLiteral("forgeAvatars"));
    ASSERT_NE(markdown, nullptr);
    ASSERT_NE(avatars, nullptr);
    EXPECT_LT(y(page->countField()), y(markdown));
    EXPECT_LT(y(markdown), y(avatars));
    EXPECT_LT(y(avatars), y(page->entryCapField()));
    EXPECT_LT(y(page->entryCapField()), y(page->synthButton()));
    EXPECT_TRUE(page->synthButton()->isVisible());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("forgeSeedHex"))->text(),
              QStringLiteral("#cda84c"));
    // The entry cap is in the part built later, so this shows that late controls also take their
    // values from the settings.
    EXPECT_EQ(page->entryCapField()->value(), page->settings().journalCount);
}

TEST_F(ForgePageTest, BadCodesSayWhatIsWrongAndChangeNothing) {
    ForgePage* page = open();
    // A count that differs from the default of 50000, so that a code which wrongly reset the
    // settings would be noticed as well as one that changed them.
    page->changeSettings([](ForgeSettings& s) { s.memberCount = 777; });
    const struct {
        const char* text;
        const char* error;
    } cases[] = {{"   ", "Paste a code first."},
                 {"", "Paste a code first."},
                 {"abcde!fghij", "Could not decode that code."},
                 {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "Could not decode that code."}};
    // The cases run on one page in turn, so each bad code is also tried while the previous error
    // is still showing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        apply(page, QString::fromLatin1(c.text));
        EXPECT_EQ(page->codeError()->text(), QLatin1String(c.error));
        EXPECT_TRUE(page->codeError()->isVisible());
        EXPECT_FALSE(page->codeSummary()->isVisible());
        EXPECT_EQ(page->settings().memberCount, 777);
        EXPECT_EQ(page->settings().seed.rgb(), 0xCDA84Cu);
    }
}

TEST_F(ForgePageTest, ACodeRestoresCountSeedAndTheme) {
    ForgePage* page = open();
    // Makes a code with the generator's own encoder, so the test follows any change of format as
    // long as encoding and decoding agree.
    const auto codeOf = [](uint32_t count, synth::GenerationTheme theme, uint32_t rgb) {
        return QString::fromStdString(
            synth::SeedCode::forGenerated(theme, synth::SeedColour::fromRgb(rgb), count)
                .fullCode());
    };
    // The leading spaces show that a code pasted with blanks around it is still accepted.
    apply(page,
          QStringLiteral("  ") + codeOf(50000, synth::GenerationTheme::GensokyoForge, 0xCDA84C));
    EXPECT_FALSE(page->codeError()->isVisible());
    // The summary gives the kind's label, the seed in upper case without a hash sign, the count,
    // then the theme's label.
    EXPECT_EQ(page->codeSummary()->text(),
              QStringLiteral("Loaded: Vezev · seed CDA84C · 50000 members · Dizadavi Vezev"));

    // The order matters, as the all-ones count keeps what the row before it left. 5 is raised to
    // 10 and all ones leaves 10, where clamping it as a number would have given 500000; then
    // 900000 is cut to 500000, which all ones again leaves alone.
    const struct {
        uint32_t count;
        int expected;
    } counts[] = {
        {5, 10}, {0xFFFFFFFFu, 10}, {900000, 500000}, {0xFFFFFFFFu, 500000}, {1234, 1234}};
    for (const auto& c : counts) {
        SCOPED_TRACE(c.count);
        apply(page, codeOf(c.count, synth::GenerationTheme::VocaloidFields, 0x102030));
        EXPECT_EQ(page->settings().memberCount, c.expected);
        EXPECT_EQ(page->settings().seed.rgb(), 0x102030u);
        EXPECT_EQ(page->settings().theme, synth::GenerationTheme::VocaloidFields);
        // The box is read as well as the settings, to show that applying a code also refreshes the
        // controls.
        EXPECT_EQ(page->countField()->box()->text(), QString::number(c.expected));
    }
}

TEST_F(ForgePageTest, TheOrchardThemeNeedsItsUnlockAndPostProcessingStaysHidden) {
    ForgePage* page = open();
    // Until the stored unlock has been loaded a missing chip would prove nothing, so the load is
    // awaited first.
    ASSERT_TRUE(waitFor([&] { return container->notifier(orchardUnlockedProvider).isLoaded(); }));
    EXPECT_EQ(page->themeChip(synth::GenerationTheme::Orchard), nullptr);
    EXPECT_FALSE(page->postProcessing()->isVisible());
    // A code can name the theme; without the unlock the page falls back to the first one.
    page->changeSettings([](ForgeSettings& s) { s.theme = synth::GenerationTheme::Orchard; });
    // The fallback happens within changeSettings itself, so the settings never come back naming a
    // theme that has no chip.
    EXPECT_EQ(page->settings().theme, synth::GenerationTheme::GensokyoForge);

    runTask(container->notifier(orchardUnlockedProvider).set(true));
    // The chip is added when the page hears of the changed preference, hence the wait for it to
    // appear.
    ASSERT_TRUE(waitFor([&] { return page->themeChip(synth::GenerationTheme::Orchard); }));
    page->themeChip(synth::GenerationTheme::Orchard)->click();
    EXPECT_EQ(page->settings().theme, synth::GenerationTheme::Orchard);
    // The archetype slots do not apply to this theme, so choosing it hides their row.
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("forgeArchetypes"))->isVisible());
    EXPECT_FALSE(page->postProcessing()->isVisible());  // the generator is unsupported here
}

TEST_F(ForgePageTest, DefaultsBuildTheDocumentedOptions) {
    ForgePage* page = open();
    const synth::SynthesiserOptions o = page->settings().options();
    // The colour read as one number: 0xCD × 65536 + 0xA8 × 256 + 0x4C = 13434880 + 43008 + 76 =
    // 13477964.
    EXPECT_EQ(o.seed, 13477964u);
    EXPECT_EQ(o.tagsPerMemberMin, 1);
    EXPECT_EQ(o.tagsPerMemberMax, 6);
    // The default cap index is 6, and entry 6 of kFrontCaps, counted from zero, is 2000.
    EXPECT_EQ(o.frontCap, 2000);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("forgeSeedHex"))->text(),
              QStringLiteral("#cda84c"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("forgeSeedDecimal"))->text(),
              QStringLiteral("13477964"));
    // A moved end of the range snaps to an even value.
    page->findChild<QSlider*>(QStringLiteral("forgePerMemberHigh"))->setValue(4);
    // Position 4 gives a maximum of 8, so the slider's position is not itself the number of tags.
    EXPECT_EQ(page->settings().options().tagsPerMemberMax, 8);
    // Count above 12000 warns; exactly 12000 does not.
    page->countField()->box()->setText(QStringLiteral("12000"));
    emit page->countField()->box()->editingFinished();
    EXPECT_FALSE(page->countField()->warningRow()->isVisible());
    page->countField()->box()->setText(QStringLiteral("12001"));
    emit page->countField()->box()->editingFinished();
    EXPECT_TRUE(page->countField()->warningRow()->isVisible());
}

TEST_F(ForgePageTest, SynthRegistersAnActiveReadOnlySystemAndCollectsItsBases) {
    ForgePage* page = open();
    runSmall(page, 20);
    const auto active = registry().activeAddress();
    ASSERT_TRUE(active.has_value());
    // A generated system is registered without ownership, which is what makes it read-only.
    EXPECT_FALSE(active->isOwned());
    const auto entry = registry().entryFor(*active);
    EXPECT_EQ(entry->mode, graph::SystemMode::Collectathon);
    // The kind follows the default theme, GensokyoForge.
    EXPECT_EQ(entry->kind, graph::SystemKind::TouhouGen);
    EXPECT_EQ(systems::liveMemberCount(*registry().storeFor(*active)), 20);
    EXPECT_FALSE(container->read(collectionStateProvider).empty());
    // Without the generator nothing is averaged.
    EXPECT_EQ(container->read(fuzzPerItemEmaProvider), std::nullopt);
}

TEST_F(ForgePageTest, AnInjectedGeneratorEnrichesAndFeedsTheAverage) {
    int calls = 0;
    // The fixture's container again, with a platform that has a generator.
    container.reset();
    container = std::make_unique<state::Container>(std::vector<state::Override>{
        graph::willowKeystoreOverride(keystore), systems::clockProvider.overrideWithValue(&clock),
        systems::graphFileOpsProvider.overrideWithValue(files.ops()),
        tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::identityRegistryProvider.overrideWithValue(
            std::make_shared<keys::IdentityRegistry>(
                keys::IdentityRegistryFile(root() + "/identities.json"))),
        orchardAvailabilityProvider.overrideWithValue(
            OrchardStatus{OrchardAvailability::Available, "test"}),
        textGeneratorProvider.overrideWithValue(
            TextGenerator([this, &calls](GenerationRequest) -> QCoro::Task<std::string> {
                // The counter belongs to the test and is captured by reference, so it has to
                // outlive the container that holds this generator.
                ++calls;
                clock.advance(40);  // each answer takes 40 ms of the fake clock
                co_return R"({"name":"Riverstone","desc":"Quiet."})";
            }))});
    overridden.reset();
    // Both preferences are set before the page opens, so the post-processing card can be expected
    // without waiting.
    runTask(container->notifier(orchardEnabledProvider).set(true));
    runTask(container->notifier(orchardUnlockedProvider).set(true));
    ForgePage* page = open();
    EXPECT_TRUE(page->postProcessing()->isVisible());
    runSmall(page, 10);
    // Ten members cause ten requests, one for each.
    EXPECT_EQ(calls, 10);
    const auto active = registry().activeAddress();
    ASSERT_TRUE(active.has_value());
    const auto names = importing::testing::memberNames(*registry().storeFor(*active));
    EXPECT_TRUE(names.count("Riverstone") == 1) << names.size();
    // 10 members in 400 ms of the fake clock.
    EXPECT_EQ(container->read(fuzzPerItemEmaProvider), 40.0);
}

// The text generator's switch and theme still apply when the preferences file refuses them, and
// the page says the choice was not kept.
TEST_F(ForgePageTest, TextGeneratorChoicesTheFileRefusesSaySo) {
    container.reset();
    container = std::make_unique<state::Container>(std::vector<state::Override>{
        graph::willowKeystoreOverride(keystore), systems::clockProvider.overrideWithValue(&clock),
        systems::graphFileOpsProvider.overrideWithValue(files.ops()),
        tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
        orchardAvailabilityProvider.overrideWithValue(
            OrchardStatus{OrchardAvailability::Available, "test"})});
    // The generator's own switch is left alone here, because the first case below has to turn it
    // on by a click.
    runTask(container->notifier(orchardUnlockedProvider).set(true));
    ForgePage* page = open();
    // The window owns the host, where the page's messages appear; current() is null while none is
    // showing.
    auto* host = new widgets::SnackBarHost(top.get(), clock);
    const auto shown = [host] {
        return host->current() != nullptr ? host->current()->definition().text : QString();
    };
    ASSERT_TRUE(page->postProcessing()->isVisible());
    auto* flourish = page->findChild<QAbstractButton*>(QStringLiteral("forgeFlourish"));
    ASSERT_NE(flourish, nullptr);
    QPushButton* seafaring = nullptr;
    // The theme pills are told apart by their visible text.
    for (auto* pill : page->postProcessing()->findChildren<QPushButton*>()) {
        if (pill->text() == QStringLiteral("Seafaring")) seafaring = pill;
    }
    ASSERT_NE(seafaring, nullptr);
    // Refusal starts after the unlock has been stored, so that the two choices below are the
    // writes that fail.
    prefs.refuseWrites();
    const struct {
        const char* name;
        QAbstractButton* button;
        std::function<bool()> applied;
    } cases[] = {
        {"switch", flourish, [&] { return container->read(orchardEnabledProvider); }},
        {"theme", seafaring,
         [&] { return container->read(orchardThemeProvider) == OrchardTheme::Seafaring; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.button->click();
        // The message follows a failed write and may come after the click has returned.
        ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !shown().isEmpty(); }));
        EXPECT_EQ(shown(), QStringLiteral("Couldn't save this choice \u2014 it applies until you "
                                          "restart."));
        EXPECT_TRUE(c.applied());
        // Takes the message away so that the next case cannot pass on this one's text.
        host->hideCurrent();
    }
    prefs.refuseWrites(false);
}

TEST_F(ForgePageTest, AFailedRegistrationSaysSoAndStaysOnThePage) {
    // The fixture's container again, on a device whose identity cannot be read.
    container.reset();
    container = std::make_unique<state::Container>(std::vector<state::Override>{
        graph::willowKeystoreOverride(keystore), systems::clockProvider.overrideWithValue(&clock),
        systems::graphFileOpsProvider.overrideWithValue(files.ops()),
        tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::deviceIdentityProvider.overrideWith(
            [](state::Ref&) -> std::shared_ptr<graph::DeviceIdentity> {
                // Thrown when the identity is read, which makes registration fail while the
                // generation before it succeeds.
                throw StateError(QStringLiteral("no device identity"));
            })});
    ForgePage* page = open();
    auto* host = new widgets::SnackBarHost(top.get(), clock);
    // Compared after the run, to show that a failed registration leaves no system behind.
    const size_t systemsBefore = registry().stores().size();
    runSmall(page, 12);
    // Checked without a further wait, so the message must already be up when running() turns
    // false.
    ASSERT_NE(host->current(), nullptr);
    // Only the opening is fixed; what follows it describes the particular failure.
    EXPECT_TRUE(host->current()->definition().text.startsWith(QStringLiteral("synth failed: ")))
        << host->current()->definition().text.toStdString();
    EXPECT_EQ(host->current()->definition().durationMs, 30000);
    EXPECT_EQ(registry().stores().size(), systemsBefore);
    // The engine had returned: the card shows that run's coverage.
    EXPECT_TRUE(page->lastRunCard()->isVisible());
    // The SYNTH button is on the form, so its being visible means that the progress view has given
    // way and another run can be started.
    EXPECT_TRUE(page->synthButton()->isVisible());
    EXPECT_TRUE(page->synthButton()->isEnabled());
}

// Each generated kind and theme has one label, the same on the forge, the create page and the
// system information sheet (which share graph::systemKindLabelText and themeDisplayName).
TEST(GeneratedLabels, EachKindAndThemeReadsTheSameEverywhere) {
    const struct {
        graph::SystemKind kind;
        const char* label;
    } kinds[] = {
        {graph::SystemKind::UserOwned, "Yours"}, {graph::SystemKind::UserLockedPrivate, "Locked"},
        {graph::SystemKind::TouhouGen, "Vezev"}, {graph::SystemKind::VocaloidGen, "Fields"},
        {graph::SystemKind::PpGen, "Orchard"},   {graph::SystemKind::RemoteSocial, "Remote"}};
    for (const auto& k : kinds) {
        EXPECT_EQ(kindLabel(k.kind), QString::fromUtf8(k.label));
        // One literal is compared with both functions, and EXPECT_STREQ compares the characters,
        // not the pointers.
        EXPECT_STREQ(graph::systemKindLabelText(k.kind), k.label);
    }
    const struct {
        synth::GenerationTheme theme;
        const char* label;
    } themes[] = {{synth::GenerationTheme::GensokyoForge, "Dizadavi Vezev"},
                  {synth::GenerationTheme::VocaloidFields, "Voice Fields"},
                  {synth::GenerationTheme::Orchard, "Orchard"}};
    for (const auto& t : themes) {
        EXPECT_EQ(themeLabel(t.theme), QString::fromUtf8(t.label));
        EXPECT_EQ(CreateFromColorPage::themeName(t.theme), QString::fromUtf8(t.label));
    }
}

TEST(FormatRemaining, RoundsToTheUnitThatReads) {
    // The values sit around the changes of unit. 59499 ms rounds to 59 s but 59500 ms to 60 s,
    // shown as 1m; 69 s drops its nine seconds while 75 s keeps its fifteen; 345000 ms is 5.75
    // minutes and goes up to 6m, as steps there are half minutes.
    const std::pair<int64_t, const char*> cases[] = {
        {999, "<1s"},      {1000, "1s"},   {59499, "59s"},   {59500, "1m"},  {69000, "1m"},
        {75000, "1m 15s"}, {300000, "5m"}, {330000, "5.5m"}, {345000, "6m"},
    };
    for (const auto& [ms, text] : cases) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(formatRemaining(ms), QString::fromUtf8(text));
    }
}

// A progress view over a container whose clock moves only when the test says so.
struct ProgressViewOnAFakeClock {
    ProgressViewOnAFakeClock()
        : container(std::vector<state::Override>{
              systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))}) {
        tambrel::ui::setContainerOf(&view, &container);
        view.resize(640, 400);
        view.show();
        QApplication::processEvents();
    }
    // Detaches the container while both it and the view are still alive.
    ~ProgressViewOnAFakeClock() { tambrel::ui::setContainerOf(&view, nullptr); }

    // The order of these members matters: the container holds the clock's address, so the clock is
    // built first, and destruction in reverse takes the view, then the container, then the clock.
    tambrel::testing::FakeClock clock;
    state::Container container;
    ForgeProgressView view;
};

TEST(ForgeProgressView, ShowsPhaseCountAndTheHazyEstimate) {
    ProgressViewOnAFakeClock fixture;
    ForgeProgressView& view = fixture.view;
    EXPECT_EQ(view.phaseText()->text(), QStringLiteral("warming up…"));
    EXPECT_EQ(view.percentLabel()->text(), QStringLiteral("0%"));
    EXPECT_FALSE(view.indicator()->isVisible());

    std::vector<synth::SynthProgressDot> points(3, synth::SynthProgressDot{0.5, 0.5, 0.2});
    synth::SynthProgress event{synth::FuzzPhase::Members, 0.4, 400, 1000, points.back()};
    view.setState({event, &points, true, 25.0});
    // 600 of 1000 members remain at an average of 25 ms each: 600 × 25 = 15000 ms, shown as 15 s.
    EXPECT_EQ(view.estimateText()->text(), QStringLiteral("~15s remaining (hazy)"));
    EXPECT_EQ(view.countText()->text(), QStringLiteral("400 / 1000"));
    EXPECT_EQ(view.phaseText()->text(), QStringLiteral("Casting voices"));
    EXPECT_TRUE(view.indicator()->isVisible());
    EXPECT_EQ(view.percentLabel()->text(), QStringLiteral("40%"));

    view.setState({event, &points, false, 25.0});
    // The average is still passed in; the flag alone, now false, blanks the estimate to a single
    // space.
    EXPECT_EQ(view.estimateText()->text(), QStringLiteral(" "));
    fixture.clock.advance(240);  // the indicator's fade out
    EXPECT_FALSE(view.indicator()->isVisible());

    // After the run's last step the system is stored: said so, with something moving.
    synth::SynthProgress done{synth::FuzzPhase::Done, 1.0, 1, 1, std::nullopt};
    ForgeProgressView::State storing{done, &points, false, std::nullopt};
    // Saving overrides what the event would show: the count text is empty although the event says
    // 1 of 1, and the indicator shows although the generator flag is false.
    storing.saving = true;
    view.setState(storing);
    EXPECT_EQ(view.phaseText()->text(), QStringLiteral("Storing the new system"));
    EXPECT_TRUE(view.countText()->text().isEmpty());
    EXPECT_TRUE(view.indicator()->isVisible());
    EXPECT_EQ(view.indicator()->word(), QStringLiteral("Storing"));
}

// The indicator's line fades to 0.85 over 240 ms and the estimate's to 0.7 over 280 ms, both
// easing out; without the text generator both fade back to nothing, the indicator then gone.
TEST(ForgeProgressView, TheIndicatorAndTheEstimateFadeInAndOut) {
    ProgressViewOnAFakeClock fixture;
    ForgeProgressView& view = fixture.view;
    EXPECT_EQ(view.indicatorOpacity(), 0.0);
    EXPECT_EQ(view.estimateOpacity(), 0.0);

    std::vector<synth::SynthProgressDot> points(2, synth::SynthProgressDot{0.5, 0.5, 0.2});
    synth::SynthProgress event{synth::FuzzPhase::Members, 0.4, 400, 1000, points.back()};
    view.setState({event, &points, true, 25.0});
    EXPECT_TRUE(view.indicator()->isVisible());
    // The bounds for one moment. At 120 ms the indicator is half through its 240 ms, so easing out
    // must put it above 0.85 × 0.5 = 0.425; the estimate is 120 / 280, about 0.43, of the way and
    // must be above 0.7 × 0.43 = 0.301.
    struct Step {
        int64_t atMs;
        double indicatorAtLeast;
        double indicatorAtMost;
        double estimateAtLeast;
        double estimateAtMost;
    };
    // Eased out: past the straight line's share halfway through, short of the end before it.
    const Step fadingIn[] = {
        {0, 0.0, 0.0, 0.0, 0.0},
        {120, 0.85 * 0.5, 0.84, 0.7 * 0.43, 0.69},
        {240, 0.85, 0.85, 0.7 * 0.86, 0.699},
        {280, 0.85, 0.85, 0.7, 0.7},
    };
    int64_t now = 0;
    for (const Step& step : fadingIn) {
        SCOPED_TRACE(step.atMs);
        // The clock takes a difference, not a time, so the table's moments become advances of 0,
        // 120, 120 and 40 ms.
        fixture.clock.advance(step.atMs - now);
        now = step.atMs;
        EXPECT_GE(view.indicatorOpacity(), step.indicatorAtLeast - 1e-9);
        EXPECT_LE(view.indicatorOpacity(), step.indicatorAtMost + 1e-9);
        EXPECT_GE(view.estimateOpacity(), step.estimateAtLeast - 1e-9);
        EXPECT_LE(view.estimateOpacity(), step.estimateAtMost + 1e-9);
    }

    view.setState({event, &points, false, 25.0});
    EXPECT_TRUE(view.indicator()->isVisible());  // still fading out
    fixture.clock.advance(120);
    EXPECT_GT(view.indicatorOpacity(), 0.0);
    // Easing out covers more than half of the way in half of the time, so at 120 ms less than half
    // of the opacity is left.
    EXPECT_LT(view.indicatorOpacity(), 0.85 * 0.5);
    // Brings the total to 280 ms, past the indicator's 240 and exactly at the end of the
    // estimate's fade.
    fixture.clock.advance(160);
    EXPECT_EQ(view.indicatorOpacity(), 0.0);
    EXPECT_EQ(view.estimateOpacity(), 0.0);
    EXPECT_FALSE(view.indicator()->isVisible());
}

TEST(ForgeProgressView, TheTrailIsDrawnAnewOnlyWhenItsPointsOrFractionChange) {
    ForgeProgressView view;
    view.resize(320, 240);
    view.show();
    std::vector<synth::SynthProgressDot> points(5, synth::SynthProgressDot{0.3, 0.6, 0.1});
    synth::SynthProgress event{synth::FuzzPhase::Members, 0.2, 5, 100, points.back()};
    view.setState({event, &points, false, std::nullopt});
    (void)view.backdrop()->grab();
    // Taken as a baseline after the first grab, as showing the view may already have caused a
    // rendering. Each grab forces a paint, so an unchanged count means that the earlier picture
    // was reused.
    const int first = view.backdrop()->renders();
    view.setState({event, &points, false, std::nullopt});
    (void)view.backdrop()->grab();
    EXPECT_EQ(view.backdrop()->renders(), first);
    // The vector stays at the same address and grows by one, so the view must notice the new point
    // and not just compare pointers.
    points.push_back({0.9, 0.1, 0.7});
    view.setState({event, &points, false, std::nullopt});
    (void)view.backdrop()->grab();
    EXPECT_EQ(view.backdrop()->renders(), first + 1);
    // The points stay as they are, which shows that the fraction alone is enough for a new
    // rendering.
    event.fraction = 0.3;
    view.setState({event, &points, false, std::nullopt});
    (void)view.backdrop()->grab();
    EXPECT_EQ(view.backdrop()->renders(), first + 2);
}

}  // namespace
}  // namespace tambrel::devmode::ui
