// A test program: the runner's program (runProgram, as `tambrel` runs it) with a script that
// drives its window through the real widgets, chosen by TAMBREL_DRIVE:
//
//   close-button  once started, closes the window as its close button does
//   ctrl-q        once started, presses Ctrl+Q in the window
//   starting      closes the window as soon as it shows, while start-up still runs
//   edit          makes a fresh system, adds the member "Rowan" in the member editor, switches
//                 Rowan in on the deck (double tap, CONFIRM), then closes the window
//   switch-at-once  as edit, but closes the window in the same turn as the CONFIRM click,
//                 before the switch shows
//   check         once started, writes what the open system holds, then quits with Ctrl+Q
//   cannot-build  the application's views fail to build; writes the text of the box the
//                 program shows instead ("[drive] box: ...") and presses its OK
//
// With TAMBREL_DRIVE_HALT_WHEN_GONE=1 the process stops itself (SIGSTOP) as the window hides,
// so that whoever kills it then kills it at exactly that point.
//
// It writes "[drive] ..." lines to standard output: "[drive] window gone" as the window hides,
// "[drive] members: A,B" and "[drive] fronting: A" for check, and "[drive] failed: ..." when a
// step never came. The keyring is one in memory, so that no desktop keyring is needed.

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/pending_work.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "deck/ui/member_card.h"
#include "deck/ui/multi_panel_home.h"
#include "fronts/front_queries.h"
#include "graph/in_memory_graph_store.h"
#include "host_window.h"
#include "keys/willow_keystore.h"
#include "members/ui/member_edit_screen.h"
#include "onboarding/onboarding_flow.h"
#include "onboarding/ui/about_credits_page.h"
#include "onboarding/ui/onboarding_pages.h"
#include "program.h"
#include "shell/router.h"
#include "shell/ui/application.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "systems/system_session.h"
#include "widgets/editor_save_button.h"

namespace tambrel::runner {
namespace {

constexpr int kWaitMs = 60'000;

void say(const std::string& line) {
    std::printf("[drive] %s\n", line.c_str());
    std::fflush(stdout);
}

// Runs the event loop until `condition` holds; false after kWaitMs without it.
bool waitUntil(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kWaitMs);
}

// Writes the line as the window hides: the moment a person sees it gone.
class GoneWatch : public QObject {
public:
    explicit GoneWatch(bool halt) : m_halt(halt) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWidgetType()) {
            say("window gone");
            if (m_halt) ::raise(SIGSTOP);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_halt;
};

class Script {
public:
    explicit Script(HostWindow& window) : m_window(&window) {}

    void run(const std::string& mode) {
        if (mode == "starting") return closeWindow();
        shell::ui::RootView* root = waitForRoot();
        if (root == nullptr) return fail("the application never started");
        if (mode == "close-button") return closeWindow();
        if (mode == "ctrl-q") return pressQuit();
        if (mode == "check") {
            report(*root);
            return pressQuit();
        }
        if (mode == "edit" || mode == "switch-at-once") {
            const bool waitForSwitch = mode == "edit";
            if (!freshHome(*root) || !addMember(*root, "Rowan") ||
                !switchIn(*root, "Rowan", waitForSwitch)) {
                return;
            }
            return closeWindow();
        }
        fail("no such script: " + mode);
    }

private:
    void fail(const std::string& why) {
        say("failed: " + why);
        QCoreApplication::exit(2);
    }

    void closeWindow() {
        say("closing");
        if (m_window) m_window->close();
    }

    void pressQuit() {
        if (!m_window) return;
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        say("closing");
        QTest::keyClick(m_window.data(), Qt::Key_Q, Qt::ControlModifier);
    }

    shell::ui::RootView* waitForRoot() {
        shell::ui::RootView* root = nullptr;
        waitUntil([&] {
            root =
                m_window ? qobject_cast<shell::ui::RootView*>(m_window->centralWidget()) : nullptr;
            return root != nullptr && root->routerView().currentPage() != nullptr;
        });
        return root;
    }

    template <typename W>
    W* waitForPage(shell::ui::RootView& root, const std::string& location) {
        W* page = nullptr;
        waitUntil([&] {
            if (root.router().location() != location) return false;
            return (page = qobject_cast<W*>(root.routerView().currentPage())) != nullptr;
        });
        if (page == nullptr) fail("never reached " + location + ", at " + root.router().location());
        return page;
    }

    template <typename W>
    W* waitForShown(QWidget* parent, const QString& name,
                    const std::function<bool(W*)>& wanted = nullptr) {
        W* found = nullptr;
        waitUntil([&] {
            for (W* w : parent->findChildren<W*>(name)) {
                if (w->isVisible() && !w->rect().isEmpty() && (!wanted || wanted(w))) found = w;
            }
            return found != nullptr;
        });
        if (found == nullptr) fail("never shown: " + name.toStdString());
        return found;
    }

    static state::Container& container(shell::ui::RootView& root) {
        return *root.services()->container;
    }

    // The credits, a fresh system, then home.
    bool freshHome(shell::ui::RootView& root) {
        auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(root, "/credits");
        if (credits == nullptr) return false;
        QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
        auto* page =
            waitForPage<onboarding::ui::OnboardingSystemsPage>(root, "/onboarding/systems");
        if (page == nullptr) return false;
        auto* card = page->startFreshCard();
        auto* surface = card->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        if (!waitUntil([&] { return surface->isVisible() && !surface->rect().isEmpty(); })) {
            fail("the fresh start card never showed");
            return false;
        }
        QTest::mouseClick(surface, Qt::LeftButton);
        if (!waitUntil([&] { return card->openSheet() != nullptr; })) {
            fail("the fresh start sheet never opened");
            return false;
        }
        QTest::keyClicks(card->openSheet()->nameField(), QStringLiteral("Ferry Crew"));
        QTest::mouseClick(card->openSheet()->createButton(), Qt::LeftButton);
        if (!waitUntil([&] { return page->flow()->hasChoice(onboarding::choice::kFresh); })) {
            fail("the fresh system was never made");
            return false;
        }
        QTest::mouseClick(page->doneButton(), Qt::LeftButton);
        return waitForPage<deck::ui::MultiPanelHome>(root, "/") != nullptr;
    }

    deck::ui::MemberCardView* cardOf(shell::ui::RootView& root, const std::string& name) {
        return waitForShown<deck::ui::MemberCardView>(
            root.routerView().currentPage(), QString(),
            [&](deck::ui::MemberCardView* c) { return c->member().name == name; });
    }

    // From home through the member editor: the name typed, then SAVE; done once home shows the
    // member's card again.
    bool addMember(shell::ui::RootView& root, const std::string& name) {
        auto* add = waitForShown<QPushButton>(root.routerView().currentPage(),
                                              QStringLiteral("deckAddMember"));
        if (add == nullptr) return false;
        QTest::mouseClick(add, Qt::LeftButton);
        if (!waitUntil([&] { return root.router().location() == "/member/new"; })) {
            fail("the member editor never opened");
            return false;
        }
        auto* field =
            waitForShown<QLineEdit>(root.routerView().currentPage(), QStringLiteral("nameField"));
        auto* screen = root.routerView().currentPage()->findChild<members::ui::MemberEditScreen*>();
        if (field == nullptr || screen == nullptr) return false;
        field->setFocus();
        QTest::keyClicks(field, QString::fromStdString(name));
        widgets::EditorSaveButton* save = screen->saveButton();
        if (!waitUntil([&] { return save->isVisible(); })) {
            fail("the editor never offered SAVE");
            return false;
        }
        QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
        if (waitForPage<deck::ui::MultiPanelHome>(root, "/") == nullptr) return false;
        return cardOf(root, name) != nullptr;
    }

    // A double tap on the member's card stages the switch, CONFIRM writes it; done once the
    // member shows as fronting (or at once after the click, without `waitForSwitch`).
    bool switchIn(shell::ui::RootView& root, const std::string& name, bool waitForSwitch) {
        deck::ui::MemberCardView* card = cardOf(root, name);
        if (card == nullptr) return false;
        card->doubleTap();
        auto* confirm = waitForShown<QPushButton>(root.routerView().currentPage(),
                                                  QStringLiteral("deckConfirmFront"));
        if (confirm == nullptr) return false;
        QTest::mouseClick(confirm, Qt::LeftButton);
        if (!waitForSwitch) return true;
        if (!waitUntil([&] { return fronting(root) == name; })) {
            fail("the switch never showed");
            return false;
        }
        return true;
    }

    static std::string fronting(shell::ui::RootView& root) {
        std::string names;
        const auto fronters = container(root).read(fronts::currentFrontersProvider);
        if (!fronters.hasData()) return names;
        for (const auto& m : fronters.value()) names += (names.empty() ? "" : ",") + m.name;
        return names;
    }

    // What the open system holds, once its store is there and its fronters are known.
    void report(shell::ui::RootView& root) {
        waitUntil([&] {
            return container(root).read(systems::activeStoreProvider) != nullptr &&
                   container(root).read(fronts::currentFrontersProvider).hasData();
        });
        std::string members;
        if (const auto store = container(root).read(systems::activeStoreProvider)) {
            for (const auto& n : store->nodesOfType(graph::NodeType::Member)) {
                if (n.isTombstoned()) continue;
                members += (members.empty() ? "" : ",") + n.properties.json().value("name", "");
            }
        }
        say("members: " + members);
        say("fronting: " + fronting(root));
    }

    QPointer<HostWindow> m_window;
};

}  // namespace
}  // namespace tambrel::runner

int main(int argc, char** argv) {
    using namespace tambrel;
    prepareProcessEnd();
    QApplication app(argc, argv);
    MemorySecureStorage keyring;
    runner::ProgramOptions options;
    // The keystore over the keyring in memory (the slot the application leaves empty).
    options.hostSteps.setBootStep(
        shell::BootStep::RestorePerfHud, [&keyring](shell::BootContext& ctx) -> QCoro::Task<void> {
            ctx.keystore = std::make_shared<keys::WillowKeystore>(keyring);
            co_return;
        });
    runner::GoneWatch gone(qEnvironmentVariableIntValue("TAMBREL_DRIVE_HALT_WHEN_GONE") == 1);
    const std::string mode = qEnvironmentVariable("TAMBREL_DRIVE").toStdString();
    options.shown = [&gone, mode](runner::HostWindow& window) {
        window.installEventFilter(&gone);
        auto script = std::make_shared<runner::Script>(window);
        // On the event loop's first turn: for "starting", while start-up's steps still run.
        QTimer::singleShot(0, &window, [script, mode] { script->run(mode); });
    };
    QTimer boxWatch;
    if (mode == "cannot-build") {
        options.application = [](QMainWindow&, const std::vector<std::string>&,
                                 const shell::ShellHooks&) -> std::unique_ptr<shell::Application> {
            throw std::runtime_error("no views in this run");
        };
        // The box runs its own loop; this looks for it on that loop's turns.
        boxWatch.setInterval(50);
        QObject::connect(&boxWatch, &QTimer::timeout, [&boxWatch] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->objectName() != QStringLiteral("startFailed")) return;
            boxWatch.stop();
            runner::say("box: " + box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
        });
        boxWatch.start();
    }
    return runner::runProgram(argc, argv, options);
}
