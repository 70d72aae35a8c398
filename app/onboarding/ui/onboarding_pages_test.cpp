/*
 * Checks how a StartFreshCard draws itself, using an OnboardingFlow over a state container built
 * separately for each case. State goes in through the pending identity provider and the flow's
 * record calls, refresh() makes the card read it again, and the results come back through the
 * card's accessors. Locals are declared in order of dependence, container, flow, then host. They
 * are destroyed in reverse, so the host deletes its child card while the flow the card refers to
 * still exists.
 */
#include "onboarding/ui/onboarding_pages.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <memory>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "onboarding/onboarding_flow.h"
#include "recovery/pending_identity.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::onboarding::ui {
namespace {

// The start-fresh card in each of its states: its words alone (no glyph in the text) beside
// the mark the state calls for, and the service that brought a system in named by its shown
// name, or, for more than one, in the card's own words.
TEST(StartFreshCard, EachStateShowsItsWordsBesideItsMark) {
    // The first fields after the name are the state to set up, the rest what the card must show.
    // The colour is a pointer to a theme member, so it is resolved against the current theme at
    // the moment of comparison.
    struct Case {
        const char* name;
        bool identity;
        std::vector<std::string> services;
        bool fresh;
        const char* title;
        const char* caption;  // empty: no caption shown
        widgets::IconKind mark;
        shell::Argb shell::ThemeLook::*colour;
        int size;
    };
    // The first two rows share title, glyph and size and differ only in caption and colour, so the
    // colour check matters there. One service is named in the caption, while two switch it to the
    // general wording.
    const std::vector<Case> cases = {
        {"no identity",
         false,
         {},
         false,
         "Start fresh",
         "Pick an identity first",
         widgets::IconKind::Sparkle,
         &shell::ThemeLook::textTertiary,
         28},
        {"ready",
         true,
         {},
         false,
         "Start fresh",
         "Empty system, no integration",
         widgets::IconKind::Sparkle,
         &shell::ThemeLook::accent,
         28},
        {"one service",
         true,
         {"PluralKit"},
         false,
         "No need to start fresh",
         "PluralKit already brought a system in",
         widgets::IconKind::Sparkle,
         &shell::ThemeLook::textTertiary,
         24},
        {"two services",
         true,
         {"PluralKit", "SimplyPlural"},
         false,
         "No need to start fresh",
         "the services you connected already brought a system in",
         widgets::IconKind::Sparkle,
         &shell::ThemeLook::textTertiary,
         24},
        {"created",
         true,
         {},
         true,
         "Fresh system created",
         "",
         widgets::IconKind::Check,
         &shell::ThemeLook::live,
         20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state::Container container;
        // Without this call the provider keeps its initial value, which the first row relies on as
        // having no identity.
        if (c.identity) {
            container.notifier(recovery::pendingIdentityProvider)
                .set(recovery::PendingIdentity::deviceOnly());
        }
        OnboardingFlow flow(container, false);
        for (const std::string& service : c.services) flow.recordServiceConnected(service);
        if (c.fresh) flow.recordBroughtIn(choice::kFresh);
        QWidget host;
        auto* card = new StartFreshCard(flow, &host);
        card->refresh(false);
        host.show();
        EXPECT_EQ(card->title()->text().toStdString(), c.title);
        EXPECT_EQ(card->caption()->isVisibleTo(&host), *c.caption != '\0');
        if (*c.caption != '\0') {
            EXPECT_EQ(card->caption()->text().toStdString(), c.caption);
        }
        // An ASSERT leaves the whole test, so a hidden mark also skips the remaining cases.
        ASSERT_TRUE(card->mark()->isVisibleTo(&host));
        // Drawn at the card's own pixel ratio, because image equality compares dimensions as well
        // as pixels.
        const QImage expected =
            widgets::iconPixmap(c.mark, widgets::toQColor(widgets::currentThemeLook().*c.colour),
                                c.size, card->devicePixelRatioF())
                .toImage();
        EXPECT_EQ(card->mark()->pixmap().toImage(), expected);
        EXPECT_FALSE(card->spinner()->isVisibleTo(&host));
    }
}

// The name sheet opens under a sparkle on its tinted tile beside its plain title.
TEST(StartFreshCard, TheNameSheetIsHeadedByItsTileAndTitle) {
    state::Container container;
    container.notifier(recovery::pendingIdentityProvider)
        .set(recovery::PendingIdentity::deviceOnly());
    OnboardingFlow flow(container, false);
    QWidget host;
    auto* card = new StartFreshCard(flow, &host);
    card->refresh(false);
    host.show();
    // The sheet has to open without blocking: a nested dialog loop would keep the test from
    // reaching the next line.
    card->tap();
    StartFreshSheet* sheet = card->openSheet();
    ASSERT_NE(sheet, nullptr);
    // The lookup goes by object name, so renaming the label in the sheet breaks it.
    auto* title = sheet->findChild<QLabel*>(QStringLiteral("startFreshSheetTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), "Start a fresh system");
    auto* tile = sheet->findChild<QLabel*>(QStringLiteral("startFreshSheetTile"));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->size(), QSize(40, 40));
    EXPECT_FALSE(tile->pixmap().isNull());
    // Dismisses the sheet without a name while the card and its flow still exist.
    sheet->reject();
}

// Held back by the page the card fades to 45 % over 150 ms; unusable by its own state (no
// identity yet) it fades to 50 % over 180 ms; both on the window's clock.
TEST(StartFreshCard, FadesToItsDimOnTheWindowsClock) {
    // Declared before the container, which holds a bare pointer to it.
    tambrel::testing::FakeClock clock;
    state::Container container(std::vector<state::Override>{
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
    container.notifier(recovery::pendingIdentityProvider)
        .set(recovery::PendingIdentity::deviceOnly());
    OnboardingFlow flow(container, false);
    QWidget host;
    // Ties the container to the host so that the card's fade can find the fake clock through it.
    tambrel::ui::setContainerOf(&host, &container);
    auto* card = new StartFreshCard(flow, &host);
    host.show();
    card->refresh(false);
    EXPECT_EQ(card->shownOpacity(), 1.0);

    card->refresh(true);
    // Halfway through, only the bounds are checked, leaving the easing curve free; a linear fade
    // would be at 0.725.
    clock.advance(75);
    EXPECT_GT(card->shownOpacity(), 0.45);
    EXPECT_LT(card->shownOpacity(), 1.0);
    clock.advance(75);
    EXPECT_DOUBLE_EQ(card->shownOpacity(), 0.45);

    card->refresh(false);
    clock.advance(150);
    EXPECT_DOUBLE_EQ(card->shownOpacity(), 1.0);

    // Clearing the identity changes the card's own state, so refresh(false) must now dim it
    // without the page holding it back.
    container.notifier(recovery::pendingIdentityProvider).set(std::nullopt);
    card->refresh(false);
    // At 150 of 180 ms the fade must be unfinished, which tells it apart from the shorter one; the
    // last 30 ms complete it.
    clock.advance(150);
    EXPECT_GT(card->shownOpacity(), 0.5);
    clock.advance(30);
    EXPECT_DOUBLE_EQ(card->shownOpacity(), 0.5);
}

}  // namespace
}  // namespace tambrel::onboarding::ui
