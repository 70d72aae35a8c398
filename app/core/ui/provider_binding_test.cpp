/*
 * Checks that bindings deliver values, merge rebuilds within one event-loop turn and contain
 * exceptions. The tests share two providers, a settable word and a derived one that appends "!",
 * so one change to the word reaches both. Each test declares its container before the widget, so
 * the container is destroyed last, as ProviderBinding requires.
 */
#include "core/ui/provider_binding.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <memory>

#include "testing/run_task.h"

namespace tambrel::ui {
namespace {

using state::Container;
using state::Notifier;
using state::NotifierProvider;
using state::Provider;
using state::Ref;

class WordNotifier : public Notifier<std::string> {
public:
    void set(std::string w) { setState(std::move(w)); }

protected:
    std::string build(Ref&) override { return "Member"; }
};
inline const NotifierProvider<WordNotifier> wordProvider{"wordProvider"};
// autoDispose lets the container drop this provider once nobody listens, which the first test
// observes through holds().
inline const Provider<std::string> shoutedProvider{
    "shoutedProvider",
    [](Ref& ref) { return ref.watch(wordProvider) + "!"; },
    {.autoDispose = true}};

TEST(ProviderBinding, WidgetFollowsItsProvidersAndLetsGoWhenDestroyed) {
    Container container;
    auto* label = new QLabel;
    auto* binding = new ProviderBinding(label, container);
    binding->watch(shoutedProvider, [label](const std::string& text) {
        label->setText(QString::fromStdString(text));
    });
    EXPECT_EQ(label->text(), "Member!");

    container.notifier(wordProvider).set("Alter");
    EXPECT_EQ(label->text(), "Alter!");

    delete label;
    EXPECT_FALSE(container.holds(shoutedProvider));    // its only listener went with the widget
    container.notifier(wordProvider).set("Headmate");  // reaches nothing
}

TEST(ProviderBinding, RebuildRunsOncePerTurnWhateverChanged) {
    Container container;
    QWidget widget;
    auto* binding = new ProviderBinding(&widget, container);
    int rebuilds = 0;
    binding->rebuildOn([&] { ++rebuilds; }, wordProvider, shoutedProvider);
    EXPECT_EQ(rebuilds, 1);

    // The first change sets the slot's pending flag and queues one timer; later notifications find
    // the flag set, so the count stays at 1 until the events are drained.
    container.notifier(wordProvider).set("Alter");  // changes both providers
    container.notifier(wordProvider).set("Part");
    EXPECT_EQ(rebuilds, 1);
    testing::drainEvents();
    EXPECT_EQ(rebuilds, 2);

    binding->clear();
    container.notifier(wordProvider).set("Member");
    testing::drainEvents();
    EXPECT_EQ(rebuilds, 2);
}

TEST(ProviderBinding, ThrowingCallbackIsContained) {
    Container container;
    QWidget widget;
    auto* binding = new ProviderBinding(&widget, container);
    int calls = 0;
    binding->watch(wordProvider, [&](const std::string&) {
        ++calls;
        throw std::runtime_error("widget failed");
    });
    container.notifier(wordProvider).set("Alter");
    // One call came at once from watch and one from the change; neither exception reached the
    // test.
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tambrel::ui
