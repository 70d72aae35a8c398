#include "onboarding/ui/example_preview.h"

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "onboarding/ui/about_credits_page.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {
namespace {

using tambrel::testing::drainEvents;

ExampleSystem threeMembers() {
    return parseExampleSystem(R"({"system": {"name": "Trio"},
        "members": [{"id": "a", "name": "Ash", "color": "#FF0000"}, {"id": "b", "name": "Bo"},
                    {"id": "c", "name": "Cy"}],
        "frontHistory": [{"isLive": true, "memberIds": ["b"]}]})");
}

// The member ids of the cards a zone shows, in their order, and whether each is drawn live.
std::vector<std::string> cardsIn(QWidget* zone, bool liveOnly = false) {
    std::vector<std::string> out;
    for (auto* card : zone->findChildren<ExampleMemberCard*>()) {
        if (card->isHidden() || (liveOnly && !card->live())) continue;
        out.push_back(card->memberId());
    }
    return out;
}

void drop(QWidget* zone, const char* mime, const std::string& id) {
    QMimeData data;
    data.setData(mime, QByteArray::fromStdString(id));
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    QDropEvent event(QPointF(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &event);
    drainEvents();
}

using Ids = std::vector<std::string>;

TEST(ExamplePreview, StartsFromTheLiveMembersAndDropsMoveCardsBetweenTheZones) {
    ExamplePreview preview(threeMembers());
    preview.resize(500, 500);
    preview.show();
    drainEvents();
    EXPECT_EQ(cardsIn(preview.frontZone()), Ids{"b"});
    EXPECT_EQ(cardsIn(preview.deckZone()), (Ids{"a", "b", "c"}));
    EXPECT_EQ(cardsIn(preview.deckZone(), true), Ids{"b"});

    drop(preview.frontZone(), kExampleMemberMime, "a");
    EXPECT_EQ(preview.frontingIds(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(cardsIn(preview.frontZone()), (Ids{"a", "b"}));  // member order, not drop order
    EXPECT_EQ(cardsIn(preview.deckZone(), true), (Ids{"a", "b"}));

    drop(preview.deckZone(), kExampleMemberMime, "a");
    drop(preview.deckZone(), kExampleMemberMime, "b");
    EXPECT_TRUE(cardsIn(preview.frontZone()).empty());
    auto* hint = preview.findChild<QLabel*>(QStringLiteral("exampleFrontHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), "Drag a deck card here to front them");
}

// Fronting cards stand 96 square in their zone; deck cards are 78 high and 0.62 of that wide,
// so a row of the deck holds several of them; the empty zone's hint stands in its middle.
TEST(ExamplePreview, CardsTakeTheirZonesSizesAndTheHintIsCentred) {
    ExamplePreview preview(threeMembers());
    preview.resize(500, 500);
    preview.show();
    drainEvents();
    for (auto* card : preview.deckZone()->findChildren<ExampleMemberCard*>()) {
        if (!card->isHidden()) {
            EXPECT_EQ(card->size(), QSize(48, 78)) << card->memberId();
        }
    }
    const auto fronting = preview.frontZone()->findChildren<ExampleMemberCard*>();
    ASSERT_FALSE(fronting.empty());
    for (auto* card : fronting) {
        if (!card->isHidden()) {
            EXPECT_EQ(card->size(), QSize(96, 96)) << card->memberId();
        }
    }

    drop(preview.deckZone(), kExampleMemberMime, "b");
    auto* hint = preview.findChild<QLabel*>(QStringLiteral("exampleFrontHint"));
    ASSERT_NE(hint, nullptr);
    const QPoint middle = hint->mapTo(preview.frontZone(), hint->rect().center());
    EXPECT_NEAR(middle.x(), preview.frontZone()->width() / 2, 2);
}

// "preview" and the two zone labels are spread small capitals; the zone labels are semi-bold
// and muted (the secondary text role).
TEST(ExamplePreview, TheSmallLabelsAreLetterSpacedAndTheZoneLabelsMuted) {
    ExamplePreview preview(threeMembers());
    preview.resize(500, 500);
    preview.show();
    drainEvents();
    auto* mark = preview.findChild<QLabel*>(QStringLiteral("examplePreviewMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->text(), "preview");
    EXPECT_GT(mark->font().letterSpacing(), 0);
    QStringList zones;
    for (auto* label : preview.findChildren<QLabel*>(QStringLiteral("exampleZoneLabel"))) {
        zones << label->text();
        EXPECT_GT(label->font().letterSpacing(), 0) << label->text().toStdString();
        EXPECT_EQ(label->font().weight(), QFont::DemiBold) << label->text().toStdString();
        EXPECT_EQ(label->property("tbText").toString(), QStringLiteral("secondary"))
            << label->text().toStdString();
    }
    EXPECT_EQ(zones, (QStringList{"FRONTING NOW", "DECK"}));
    // The deck's label stands 18 below the fronting zone.
    ASSERT_EQ(zones.size(), 2);
    QLabel* deckLabel = preview.findChildren<QLabel*>(QStringLiteral("exampleZoneLabel")).at(1);
    const QRect zone = preview.frontZone()->geometry();
    EXPECT_EQ(deckLabel->geometry().top() - (zone.top() + zone.height()), 18);
}

TEST(ExamplePreview, OtherDragsAreIgnoredAndNothingOutsideChanges) {
    ExamplePreview preview(threeMembers());
    drop(preview.frontZone(), "text/plain", "a");
    EXPECT_EQ(preview.frontingIds(), std::set<std::string>{"b"});
    // A fresh preview starts again from the example's live members.
    preview.dropOnFront("c");
    EXPECT_EQ(ExamplePreview(threeMembers()).frontingIds(), std::set<std::string>{"b"});
}

QImage renderedOn(QWidget& widget, QColor background) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The example's name row stands on a tint of its own, 12 above and below its content, apart from
// the card's surface that the zones below lie on.
TEST(ExamplePreview, TheHeaderIsTintedAndPaddedApartFromTheZones) {
    ExamplePreview preview(threeMembers());
    preview.resize(500, 500);
    preview.show();
    drainEvents();
    auto* header = preview.findChild<QWidget*>(QStringLiteral("exampleHeader"));
    ASSERT_NE(header, nullptr);
    ASSERT_NE(header->layout(), nullptr);
    EXPECT_EQ(header->layout()->contentsMargins(), QMargins(16, 12, 16, 12));
    const shell::ThemeLook& look = widgets::currentThemeLook();
    ASSERT_NE(look.surfaceHigh, look.surface);
    const QImage image = renderedOn(preview, Qt::black);
    const QPoint inHeader = header->mapTo(&preview, QPoint(header->width() / 2, 4));
    EXPECT_EQ(image.pixelColor(inHeader).rgb(), widgets::toQColor(look.surfaceHigh).rgb());
    const QPoint inDeck =
        preview.deckZone()->mapTo(&preview, QPoint(preview.deckZone()->width() - 4, 2));
    EXPECT_NE(image.pixelColor(inDeck).rgb(), widgets::toQColor(look.surfaceHigh).rgb());
}

// A card puts the same picture down at every repaint, drawing its face only once; a new look
// draws it again, as a card made under that look draws it. Live and not, with and without a
// colour of its own.
TEST(ExampleMemberCard, KeepsItsPictureAcrossRepaintsUntilTheLookChanges) {
    const shell::ThemeData saved = widgets::lookNotifier().themeData();
    struct Restore {
        const shell::ThemeData& look;
        ~Restore() { (void)widgets::lookNotifier().setThemeData(look); }
    } restore{saved};
    const ExampleSystem example = threeMembers();
    const struct Case {
        size_t member;
        int height;
        double aspect;
        bool live;
    } cases[] = {{0, 96, 1.0, true}, {1, 78, 0.62, false}, {2, 78, 0.62, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(example.members[c.member].name);
        ExampleMemberCard card(example.members[c.member], c.height, c.aspect, c.live);
        const QImage first = renderedOn(card, Qt::darkGray);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(renderedOn(card, Qt::darkGray), first);
        EXPECT_EQ(card.facePaints(), 1);
        // The corners stay see-through: the picture lies on whatever is beneath.
        EXPECT_NE(renderedOn(card, Qt::white).pixel(0, 0), first.pixel(0, 0));

        shell::ThemeData other = saved;
        other.look.textPrimary = 0xFF10E0A0;
        other.look.surfaceHigh = 0xFF2050F0;
        other.look.border = 0xFFF04020;
        ASSERT_TRUE(widgets::lookNotifier().setThemeData(other));
        const QImage changed = renderedOn(card, Qt::darkGray);
        EXPECT_EQ(card.facePaints(), 2);
        EXPECT_NE(changed, first) << "the card kept the picture of the old look";
        ExampleMemberCard fresh(example.members[c.member], c.height, c.aspect, c.live);
        EXPECT_EQ(changed, renderedOn(fresh, Qt::darkGray));
        ASSERT_TRUE(widgets::lookNotifier().setThemeData(saved));
    }
}

TEST(VersionCopyChip, EachTapStartsItsOwnTimerAndTheFirstEndsCopied) {
    tambrel::testing::FakeClock clock;
    auto chip = std::make_unique<VersionCopyChip>(QStringLiteral("v1.2.3"), nullptr, clock);
    EXPECT_EQ(chip->shownText(), "v1.2.3");
    chip->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "v1.2.3");
    EXPECT_EQ(chip->shownText(), "Copied!");
    clock.advance(1000);
    chip->copy();
    clock.advance(999);
    EXPECT_EQ(chip->shownText(), "Copied!");
    clock.advance(1);  // two seconds after the first tap
    EXPECT_EQ(chip->shownText(), "v1.2.3");
    clock.advance(1000);
    EXPECT_EQ(chip->shownText(), "v1.2.3");

    // Leaving before a reset is due drops it.
    chip->copy();
    chip.reset();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(5000);
}

// The credits toggle says what it does in words alone, with the arrow beside them as an icon
// that turns with the credits.
TEST(AboutCreditsPage, TheCreditsToggleIsWordsBesideAnArrow) {
    shell::RouteFacts facts;
    shell::Router router(facts);
    AboutCreditsPage page(router);
    auto* toggle = page.findChild<QPushButton*>(QStringLiteral("creditsToggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text().toStdString(), "Show the full credits");
    ASSERT_FALSE(toggle->icon().isNull());
    EXPECT_EQ(toggle->iconSize(), QSize(18, 18));
    const QImage down = toggle->icon().pixmap(18).toImage();

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(page.fullCreditsShown());
    EXPECT_EQ(toggle->text().toStdString(), "Hide the full credits");
    ASSERT_FALSE(toggle->icon().isNull());
    EXPECT_NE(toggle->icon().pixmap(18).toImage(), down);

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(page.fullCreditsShown());
    EXPECT_EQ(toggle->text().toStdString(), "Show the full credits");
    EXPECT_EQ(toggle->icon().pixmap(18).toImage(), down);
}

// The full credits are built the first time they are unfolded, and only then: a start that
// never unfolds them makes none of their labels. Unfolded, they show in the page; folded and
// unfolded again, they are the same list.
TEST(AboutCreditsPage, BuildsTheFullCreditsWhenFirstUnfolded) {
    shell::RouteFacts facts;
    shell::Router router(facts);
    QWidget host;
    host.resize(900, 1400);
    auto* page = new AboutCreditsPage(router, &host);
    page->resize(host.size());
    host.show();
    EXPECT_EQ(page->findChild<CreditsList*>(), nullptr);
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("privacyPolicyLink")), nullptr);

    auto* toggle = page->findChild<QPushButton*>(QStringLiteral("creditsToggle"));
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto* list = page->findChild<CreditsList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    auto* privacy = page->findChild<QPushButton*>(QStringLiteral("privacyPolicyLink"));
    ASSERT_NE(privacy, nullptr);
    EXPECT_TRUE(privacy->isVisible());
    // Laid out below the toggle, inside the page.
    tambrel::testing::drainEvents();
    EXPECT_GT(list->mapTo(page, QPoint()).y(), toggle->mapTo(page, QPoint()).y());

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(list->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(page->findChildren<CreditsList*>().size(), 1);
}

// The page's wrapped texts give the height a plain label with the same text and settings gives,
// at each width, asked again after their font or their text has changed too.
TEST(AboutCreditsPage, WrappedTextsGiveAPlainLabelsHeightsThroughChanges) {
    shell::RouteFacts facts;
    shell::Router router(facts);
    AboutCreditsPage page(router);
    QLabel* wrapped = nullptr;
    for (QLabel* label : page.findChildren<QLabel*>()) {
        if (label->wordWrap() && label->text().startsWith(QStringLiteral("Tambrel is an app"))) {
            wrapped = label;
        }
    }
    ASSERT_NE(wrapped, nullptr);
    const auto expectPlainHeights = [&](const char* when) {
        QLabel plain(wrapped->text());
        plain.setWordWrap(true);
        plain.setAlignment(wrapped->alignment());
        plain.setFont(wrapped->font());
        plain.setContentsMargins(wrapped->contentsMargins());
        // Each width twice in a row: the second answer is the one the label kept. The first
        // width is the one asked last before each change.
        for (const int width : {240, 536, 60, 900, 120}) {
            for (int ask = 0; ask < 2; ++ask) {
                EXPECT_EQ(wrapped->heightForWidth(width), plain.heightForWidth(width))
                    << when << ", width " << width;
            }
        }
    };
    expectPlainHeights("as built");
    const int before = wrapped->heightForWidth(240);

    QFont larger = wrapped->font();
    larger.setPixelSize(larger.pixelSize() > 0 ? larger.pixelSize() * 2 : 32);
    wrapped->setFont(larger);
    expectPlainHeights("with a larger font");
    EXPECT_GT(wrapped->heightForWidth(240), before);

    (void)wrapped->heightForWidth(240);
    wrapped->setText(QStringLiteral("Short."));
    expectPlainHeights("with another text");
    (void)wrapped->heightForWidth(240);
    wrapped->setContentsMargins(0, 20, 0, 20);
    expectPlainHeights("with margins");
}

// Continue goes home whether or not the preferences file keeps the flag; when it refuses, the
// window says that the credits will open again, instead of showing them at the next start
// without a word.
TEST(AboutCreditsPage, ContinueSaysWhenTheFlagCouldNotBeKept) {
    struct Case {
        const char* name;
        bool refused;
    };
    for (const Case& c : {Case{"kept", false}, Case{"refused", true}}) {
        SCOPED_TRACE(c.name);
        testing::FakeClock clock;
        testing::MemoryPreferences prefs;
        prefs.open();
        state::Container container(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get())});
        shell::RouteFacts facts;
        facts.systems = true;
        facts.seenCredits = true;
        shell::Router router(facts);
        router.replace("/credits");
        ASSERT_EQ(router.location(), "/credits");
        {
            QWidget window;
            tambrel::ui::setContainerOf(&window, &container);
            auto* snacks = new widgets::SnackBarHost(&window, clock);
            auto* page = new AboutCreditsPage(router, &window);
            window.resize(720, 900);
            page->resize(720, 900);
            window.show();
            drainEvents();
            prefs.refuseWrites(c.refused);
            QTest::mouseClick(page->continueButton(), Qt::LeftButton);
            ASSERT_TRUE(testing::waitUntil([&] { return router.location() == "/"; }));
            drainEvents();
            if (c.refused) {
                ASSERT_NE(snacks->current(), nullptr);
                EXPECT_EQ(snacks->current()->definition().text, widgets::settingNotSavedSentence());
                EXPECT_TRUE(snacks->current()->definition().failure);
            } else {
                EXPECT_EQ(snacks->current(), nullptr);
            }
            // The flag holds for this session either way, so the way on is open.
            EXPECT_EQ(prefs->getBool("has_seen_credits"), true);
        }
        prefs.refuseWrites(false);
        drainEvents();
    }
}

// The live example shows with the page, not a turn of the event loop after it: shown later, it
// laid the page out again and moved everything below it after the page's first frame.
TEST(AboutCreditsPage, ShowsTheExampleWithThePage) {
    state::Container container;
    shell::RouteFacts facts;
    shell::Router router(facts);
    QWidget host;
    tambrel::ui::setContainerOf(&host, &container);
    host.resize(900, 1400);
    auto* page = new AboutCreditsPage(router, &host);
    page->resize(host.size());
    host.show();
    auto* example = page->findChild<ExamplePreview*>(QStringLiteral("examplePreview"));
    ASSERT_NE(example, nullptr) << "the shipped example did not load";
    EXPECT_TRUE(example->isVisible());
    auto* toggle = page->findChild<QPushButton*>(QStringLiteral("creditsToggle"));
    ASSERT_NE(toggle, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPoint laidOut = toggle->pos();
    tambrel::testing::drainEvents();
    EXPECT_EQ(toggle->pos(), laidOut) << "the page was laid out again after it was shown";
}

}  // namespace
}  // namespace tambrel::onboarding::ui
