#include "deck/ui/multi_panel_home.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "core/ui/container_lookup.h"
#include "deck/deck_test_support.h"
#include "onboarding/screen_offers.h"

namespace tambrel::deck::ui {
namespace {

using testing::DeckFixture;
using testing::drainEvents;

// A stand-in deck: a label naming the system its container views and its panel index.
QWidget* standInDeck(int index, QWidget* parent) {
    auto* label = new QLabel(parent);
    const auto viewed = tambrel::ui::containerOf(parent)->read(systems::viewAddressProvider);
    label->setText(QString::number(index) + QStringLiteral(":") +
                   QString::fromStdString(viewed ? viewed->address.key().substr(0, 4) : "none"));
    label->setObjectName(QStringLiteral("deck"));
    return label;
}

class HomePanels : public DeckFixture {
protected:
    void SetUp() override {
        DeckFixture::SetUp();
        window = std::make_unique<QWidget>();
        tambrel::ui::setContainerOf(window.get(), container.get());
        home = new MultiPanelHome(standInDeck, window.get());
        window->resize(1200, 800);
        home->resize(1200, 800);
        window->show();
        drainEvents();
    }
    void TearDown() override {
        window.reset();
        DeckFixture::TearDown();
    }
    void widthTo(int width) {
        home->resize(width, 800);
        drainEvents();
    }
    // The decks shown, left to right, as "index:system".
    std::vector<std::string> decks() {
        std::vector<std::string> out;
        for (QWidget* panel : home->shownPanels()) {
            auto* label = qobject_cast<QLabel*>(panel);
            if (!label) label = panel->findChild<QLabel*>(QStringLiteral("deck"));
            out.push_back(label ? label->text().toStdString() : "?");
        }
        return out;
    }
    std::string key(const graph::WillowAddress& address) { return address.key().substr(0, 4); }

    std::unique_ptr<QWidget> window;
    MultiPanelHome* home = nullptr;
};

TEST_F(HomePanels, PinnedSystemsShowBesideTheMainDeckOnlyWhenWide) {
    EXPECT_EQ(decks(), std::vector<std::string>{"0:" + key(a)});
    home->pinSystemPanel(systems::SystemId{b});
    home->pinSystemPanel(systems::SystemId{b});  // already pinned: nothing
    home->pinSystemPanel(systems::SystemId{a});  // the main panel's system: a second panel
    drainEvents();
    const std::vector<std::string> three = {"0:" + key(a), "1:" + key(b), "2:" + key(a)};
    EXPECT_EQ(decks(), three);

    widthTo(900);
    EXPECT_EQ(decks(), std::vector<std::string>{"0:" + key(a)});
    EXPECT_EQ(home->pinned().size(), 2u);  // kept while narrow
    widthTo(901);
    EXPECT_EQ(decks(), three);
    const auto panels = home->shownPanels();
    EXPECT_LE(std::abs(panels[0]->width() - panels[2]->width()), 2);
}

TEST_F(HomePanels, ClosingAPanelShiftsTheLaterOnesLeft) {
    home->pinSystemPanel(systems::SystemId{b});
    home->pinSystemPanel(systems::SystemId{a});
    drainEvents();
    auto* close = home->shownPanels()[1]->findChild<QToolButton*>(QStringLiteral("closePanel"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), "Close panel");
    QTest::mouseClick(close, Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(decks(), (std::vector<std::string>{"0:" + key(a), "1:" + key(a)}));
    home->closeSystemPanel(5);  // no such panel
    EXPECT_EQ(home->pinned().size(), 1u);
}

// The home offers the deck's quick-create kinds after its first frame, a screen that offers later
// covers them until it goes, and the home's offer goes with the home.
TEST_F(HomePanels, TheHomeOffersItsQuickCreateKindsWhileItIsOpen) {
    const auto offered = [&] { return container->read(onboarding::quickCreateProvider); };
    EXPECT_EQ(offered(), onboarding::deckQuickCreateKinds());
    auto& offers = container->notifier(onboarding::quickCreateProvider);
    const std::vector<onboarding::QuickCreateKind> later = {{"tag", "local_offer"}};
    const int64_t token = offers.push(later);
    EXPECT_EQ(offered(), later);
    offers.remove(token);
    EXPECT_EQ(offered(), onboarding::deckQuickCreateKinds());

    delete home;
    home = nullptr;
    drainEvents();
    EXPECT_TRUE(offered().empty());
}

// A home closed before its first frame was drawn offers nothing, now or later.
TEST_F(HomePanels, AHomeClosedBeforeItsFirstFrameOffersNothing) {
    delete home;
    home = nullptr;
    drainEvents();
    auto* brief = new MultiPanelHome(standInDeck, window.get());
    brief->show();
    delete brief;
    drainEvents();
    EXPECT_TRUE(container->read(onboarding::quickCreateProvider).empty());
}

}  // namespace
}  // namespace tambrel::deck::ui
