/*
 * Checks which systems the account's list names, which ids it offers to remove and what its
 * buttons ask for. The fixture loads one system into a registry in its own container, and a test
 * calls `show` with the ids it wants listed. The list's removal action only records what it was
 * asked, so after a click the test reads `removed` and the rows stay as they were. Events are
 * drained after loading and after showing, so that queued work is done before a test looks at the
 * labels.
 */
#include "online/ui/online_systems_list.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <memory>

#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::online::ui {
namespace {

using tambrel::testing::drainEvents;

// Builds a repeatable address from one byte: 0x11 gives a namespace of 0x11 bytes and a subspace
// of 0x12 bytes, so different fills give ids that cannot be confused.
willow::WillowAddress addressOf(uint8_t fill) {
    willow::WillowAddress a;
    a.namespaceId.fill(fill);
    a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
    // Sets the low bit of byte 31. The fills used here, 0x11 and 0x33, are odd already and stay
    // unchanged; an even 0x10 would end in 0x11.
    a.namespaceId[31] = static_cast<uint8_t>(fill | 1);
    return a;
}

// A registry holding one system named "Lanterns", and the list over given ids.
class OnlineSystemsListTest : public ::testing::Test {
protected:
    void SetUp() override {
        preferences.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(preferences.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
        systems::SystemRegistryEntry entry;
        entry.address = local;
        entry.name = "Lanterns";
        ASSERT_TRUE(container->read(systems::systemRegistryProvider)
                        ->load(local, std::make_shared<graph::InMemoryGraphStore>(), entry));
        drainEvents();
    }
    // The list keeps a reference to the container, so it goes first. The container in turn was
    // given plain pointers to the clock and the preferences, which are still alive here.
    void TearDown() override {
        list.reset();
        container.reset();
        drainEvents();
        preferences.flush();
    }
    // Replaces any earlier list. `removed` is not emptied, so requests add up over several calls
    // within one test.
    void show(std::vector<std::string> ids, std::optional<willow::WillowAddress> current) {
        list = std::make_unique<OnlineSystemsList>(
            *container, std::move(ids), current,
            [this](std::vector<std::string> asked) { removed.push_back(std::move(asked)); });
        list->show();
        drainEvents();
    }
    std::vector<QString> names() {
        std::vector<QString> out;
        // Searches the whole widget tree under the list, so the nesting of rows does not matter.
        // Labels that were explicitly hidden are left out.
        for (QLabel* label : list->findChildren<QLabel*>(QStringLiteral("systemName"))) {
            if (!label->isHidden()) out.push_back(label->text());
        }
        return out;
    }

    // The clock and the preferences are declared before the container because members are
    // destroyed in reverse order and the container points at both.
    testing::FakeClock clock;
    tambrel::testing::MemoryPreferences preferences;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<OnlineSystemsList> list;
    // One entry per request, each holding the ids that were asked for in that request.
    std::vector<std::vector<std::string>> removed;
    willow::WillowAddress local = addressOf(0x11);
};

TEST_F(OnlineSystemsListTest, RowsNameLocalSystemsAndOfferRemovalOfTheOthers) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        size_t removeButtons;
        const char* removeAll;  // null: none
    };
    const std::string here = local.namespace_hex();
    const std::string away1(64, 'a');
    const std::string away2(64, 'b');
    // The order counts: the list of the last case is still shown after the loop, and the checks
    // and clicks below work on it.
    const Case cases[] = {
        {"only local", {here}, 0, nullptr},
        {"one away", {here, away1}, 1, nullptr},
        {"two away", {away1, here, away2}, 2, "Remove all 2 not on this device"},
    };
    for (const auto& c : cases) {
        show(c.ids, std::nullopt);
        EXPECT_EQ(names().size(), c.ids.size()) << c.name;
        EXPECT_EQ(list->removeButtons().size(), c.removeButtons) << c.name;
        if (c.removeAll == nullptr) {
            EXPECT_EQ(list->removeAllButton(), nullptr) << c.name;
        } else {
            ASSERT_NE(list->removeAllButton(), nullptr) << c.name;
            EXPECT_EQ(list->removeAllButton()->text(), QString::fromUtf8(c.removeAll));
        }
    }
    // The last case: the local name, "Not on this device", and ids cut to 8 digits.
    EXPECT_EQ(names(),
              (std::vector<QString>{"Not on this device", "Lanterns", "Not on this device"}));
    for (QLabel* id : list->findChildren<QLabel*>(QStringLiteral("systemId"))) {
        EXPECT_EQ(id->text().size(), 8);
    }
    // The ids are away1, here, away2, and the local one has no button, so button 1 belongs to
    // away2.
    QTest::mouseClick(list->removeButtons()[1], Qt::LeftButton);
    // The first click dropped no row, so this still asks for both ids, in the order they were
    // given.
    QTest::mouseClick(list->removeAllButton(), Qt::LeftButton);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0], std::vector<std::string>{away2});
    EXPECT_EQ(removed[1], (std::vector<std::string>{away1, away2}));
}

// The current address is not in the registry, which holds only the 0x11 system. Being current is
// therefore the only thing that spares it, and the single id left is too few for the button that
// removes all.
TEST_F(OnlineSystemsListTest, TheCurrentSystemIsNeverOfferedForRemovalAndBusyDisablesTheRest) {
    const willow::WillowAddress gone = addressOf(0x33);
    show({gone.namespace_hex(), std::string(64, 'c')}, gone);
    EXPECT_EQ(list->removeButtons().size(), 1u);
    EXPECT_EQ(list->removeAllButton(), nullptr);
    // The null action becomes an empty function, which stands for a busy page. The button is
    // fetched again afterwards rather than kept from before.
    list->setRemoveAction(nullptr);
    EXPECT_FALSE(list->removeButtons()[0]->isEnabled());
    QTest::mouseClick(list->removeButtons()[0], Qt::LeftButton);
    EXPECT_TRUE(removed.empty());
}

}  // namespace
}  // namespace tambrel::online::ui
