/*
 * Drives the member editor through a router, a container and loaded system stores, then checks
 * what reached the store, the undo stack, the push target and the snack bar. The main fixture
 * overrides providers so that the file picker, the pushes, the Discord sign-in and the companion
 * avatars answer from fields a test can set at any moment. A typical test seeds nodes, opens a
 * route, finds widgets by object name, acts on them, lets queued work run and reads the results.
 * Pages depend on the container and the window, so they are built last and torn down first. Suites
 * that need no system build single field widgets around a plain line edit.
 */
#include "members/ui/member_edit_screen.h"

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtCore/QTranslator>
#include <QtGui/QAction>
#include <QtGui/QWheelEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_image_hosts.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "graph/willow_keystore_interface.h"
#include "history/history_test_support.h"
#include "images/image_store_providers.h"
#include "images/image_upload_config.h"
#include "images/png_writer.h"
#include "images/ui/crop_image_dialog.h"
#include "images/ui/member_avatar.h"
#include "images/ui/picture_action_sheet.h"
#include "images/ui/picture_slot_field.h"
#include "keys/willow_keystore.h"
#include "members/member_images.h"
#include "members/member_mutations.h"
#include "members/member_pushes.h"
#include "members/ui/card_mask_hook.h"
#include "members/ui/companion_alter_sections.h"
#include "members/ui/connected_avatars_section.h"
#include "members/ui/field_conflict_resolver_sheet.h"
#include "members/ui/image_url_field.h"
#include "members/ui/member_field_editors.h"
#include "members/ui/member_screens.h"
#include "members/ui/new_member_avatar.h"
#include "pluralkit/pk_errors.h"
#include "pluralkit/tallowquill_member_push.h"
#include "pluralkit/ui/create_in_pk_dialog.h"
#include "pluralkit/ui/pk_member_id_field.h"
#include "pluralkit/ui/pk_member_section.h"
#include "pluralkit/ui/pk_system_privacy_panel.h"
#include "richtext/ui/markdown_editor.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/color.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "systems/member_service.h"
#include "systems/system_session.h"
#include "tags/ui/member_tags_section.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tag_picker_sheet.h"
#include "testing/case_name.h"
#include "testing/memory_file_system.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/copy_text_button.h"
#include "widgets/editor_save_button.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/member_mention_field.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/navigation.h"
#include "widgets/single_member_picker_sheet.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"
#include "widgets/wheel_guard.h"

namespace tambrel::members::ui {
namespace {

using graph::GraphNode;
using graph::NodeType;
using graph::testing::node;
using history::testing::address;
using systems::StoreRef;
using tambrel::testing::caseName;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;
using widgets::SingleMemberPickerSheet;

// Companion-bot instances as a test sets them: signed in or not, their alters' avatars, and
// alters that cannot be read until `failing` is cleared.
class FakeCompanionAvatars final : public CompanionAvatarSource {
public:
    // Membership in a set decides the answer, so an instance counts as signed out until a test
    // inserts it. Being signed in and being writable are two separate sets, which lets a test show
    // an instance whose avatars are readable but locked.
    bool signedIn(fronts::TallowquillInstanceId instance) const override {
        return signedInTo.count(instance) > 0;
    }
    bool canWrite(fronts::TallowquillInstanceId instance) const override {
        return writable.count(instance) > 0;
    }
    // The instance is ignored, so whichever one asks gets the same key.
    std::string noteKey(fronts::TallowquillInstanceId) const override { return "tambrel"; }
    // The match depends on the member alone, because the instance parameter is unnamed. One entry
    // in `matches` therefore gives the same alter id to both instances, which is why a single
    // match later produces one row, or one retry button, for each signed-in instance.
    std::optional<std::string> matchedAlter(fronts::TallowquillInstanceId,
                                            const graph::Member& member) const override {
        const auto it = matches.find(member.id);
        return it == matches.end() ? std::nullopt : std::optional(it->second);
    }
    QCoro::Task<std::optional<LoadedAlter>> readAlter(fronts::TallowquillInstanceId instance,
                                                      std::string alterId) override {
        // The read is noted before the failure check, so refused reads count too. Two instances
        // that fail once and are then retried leave four entries, which is the number the retry
        // test expects.
        reads.emplace_back(instance, alterId);
        // Thrown inside a coroutine, the error is kept in the task and raised where the caller
        // awaits it, not at the call itself. This is the "could not be read" outcome.
        if (failing) throw StateError(QStringLiteral("offline"));
        const auto it = alters.find(alterId);
        // An id missing from `alters` ends as an empty optional. That is a different answer from
        // the throw above: the alter is absent, while the read itself worked.
        std::optional<LoadedAlter> out;
        if (it != alters.end()) {
            out = LoadedAlter{};
            out->alterId = alterId;
            out->avatarUrl = it->second.first;
            out->avatarUrlMap = it->second.second;
        }
        co_return out;
    }
    // Gives the three cases a server row has to handle: 42 has a name and no icon, 43 has a name
    // and an icon link the tests expect to fail, and any other id is unknown, so that its title
    // falls back to the id, as in "Server 77".
    std::optional<CompanionGuild> guild(const std::string& serverId) const override {
        if (serverId == "42") return CompanionGuild{"Night Owls", std::nullopt};
        if (serverId == "43") return CompanionGuild{"Moths", "https://127.0.0.1:9/moths.png"};
        return std::nullopt;
    }
    // The container holds this object by shared pointer and the methods read the fields at call
    // time. A test can thus change them while an editor is open and the editor's next question
    // sees the new values.
    std::set<fronts::TallowquillInstanceId> signedInTo;
    std::set<fronts::TallowquillInstanceId> writable;
    std::map<std::string, std::string> matches;
    // An alter's default avatar and its avatars by server.
    std::map<std::string, std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
        alters;
    // Kept in call order with the id exactly as the editor passed it, so a test can tell whether a
    // stored id such as "12-34 5" was reduced to "12345" before the read.
    std::vector<std::pair<fronts::TallowquillInstanceId, std::string>> reads;
    bool failing = false;
};

// Records what the editor sends to PluralKit and the companion bot.
class RecordingPushTarget final : public MemberPushTarget {
public:
    // The arguments arrive by value and are moved into the record, so what is kept cannot change
    // with the caller's own copies. The bare co_return is what makes the function the coroutine
    // its Task return type calls for.
    QCoro::Task<void> updatePkMember(std::string pkId, Json patch) override {
        pk.emplace_back(std::move(pkId), std::move(patch));
        co_return;
    }
    // The first two arguments are unnamed and dropped; only the values per instance are kept. The
    // hook runs after the recording and before the task completes, so whatever it publishes is in
    // place while the save is still waiting for this write.
    QCoro::Task<void> writeCompanionAlter(std::string, Json, Json instanceValues) override {
        companionWrites.push_back(std::move(instanceValues));
        if (onCompanionWrite) onCompanionWrite();
        co_return;
    }
    QCoro::Task<std::string> createPkMember(Json fields) override {
        // Recorded before the refusal is considered, so `created` grows by one for a refused
        // creation as well. Tests use this to tell "PluralKit was asked and said no" from
        // "PluralKit was never asked".
        created.push_back(std::move(fields));
        if (createRefused) throw pluralkit::PkUnauthorizedException("401: Unauthorized", 401);
        // A fixed id, so a test can recognise it in the saved node as the proof that the answer of
        // the creation was written back to the member.
        co_return std::string("qwert");
    }
    std::vector<std::pair<std::string, Json>> pk;
    std::vector<Json> created;
    // PluralKit turns the new member away.
    bool createRefused = false;
    // The per-instance edits of each alter write.
    std::vector<Json> companionWrites;
    // Stands for the alter writes of the companion bot.
    std::function<void()> onCompanionWrite;
};

// Stands for the deck's mask setting, which this room cannot show: a drop-down of the masks, and
// the editor's picture field below it while the custom mask is chosen.
class MaskChooserStandIn final : public CardMaskBlock {
public:
    MaskChooserStandIn(CardMaskHost host, QWidget* parent)
        : CardMaskBlock(parent), m_host(std::move(host)) {
        auto* column = new QVBoxLayout(this);
        m_box = new QComboBox(this);
        m_box->setObjectName(QStringLiteral("cardMaskChooser"));
        // A row's position is the enum's number, so index and mask convert by a plain cast in both
        // directions. The loop includes Custom itself; without that last row the tests could not
        // choose it.
        for (int i = 0; i <= static_cast<int>(graph::CardMask::Custom); ++i) {
            m_box->addItem(QString::number(i));
        }
        // Set before the signal is connected, so showing the stored mask does not call
        // `onChanged`. Connected first, opening an editor on a record with another mask than the
        // first would already count as an edit.
        m_box->setCurrentIndex(static_cast<int>(m_host.current));
        column->addWidget(m_box);
        // The handler only tells the editor. The picture field below is not touched here; it
        // follows when the editor answers by calling `setCurrent` with the new mask.
        connect(m_box, &QComboBox::currentIndexChanged, this,
                [this](int i) { m_host.onChanged(static_cast<graph::CardMask>(i)); });
        // Called last, when the drop-down is already in the layout, so a record opened with the
        // custom mask gets its picture field straight away and below the chooser.
        setCurrent(m_host.current, m_host.member);
    }
    // Both branches also look at `m_field`, which makes repeated calls with the same mask
    // harmless: Custom twice makes one field, and any other mask twice deletes nothing the second
    // time.
    void setCurrent(graph::CardMask mask, graph::Member) override {
        if (mask == graph::CardMask::Custom && m_field == nullptr) {
            m_field = m_host.imageField(this);
            layout()->addWidget(m_field);
            // Shown by hand because a child added to a visible parent is not visible until it is
            // shown. The mask test looks at the field's visibility right after the choice, without
            // letting events run.
            m_field->show();
        } else if (mask != graph::CardMask::Custom && m_field != nullptr) {
            // Deleted on the spot instead of later, since the test searches for the mask slot
            // immediately after another mask is chosen and expects none. Clearing the pointer
            // afterwards is what lets the next choice of Custom build a new field.
            delete m_field;
            m_field = nullptr;
        }
    }

private:
    CardMaskHost m_host;
    QComboBox* m_box;
    // Null means that no custom mask is chosen. While set, the field belongs to this widget as its
    // Qt parent, so no destructor is needed here.
    QWidget* m_field = nullptr;
};

// The real screens on a real router over a loaded system: the pages are built from the
// registry as the router view builds them.
class MemberEditorTest : public history::testing::HistoryFixture {
protected:
    // The order carries the set-up: preferences are opened before their store goes into the
    // container, the container exists before systems are loaded into it, and the screens, router
    // and window come last because pages are made from them.
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        // The history fixture's container with the preferences added (the user's words).
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            images::imageStoreRegistryProvider.overrideWithValue(images),
            imageFilePickerProvider.overrideWithValue(ImageFilePicker(
                [this](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return pickedFile; })),
            memberPushTargetProvider.overrideWithValue(std::shared_ptr<MemberPushTarget>(pushes)),
            images::uploadSecureStorageProvider.overrideWithValue(
                static_cast<SecureStorage*>(&secure)),
            companionAvatarSourceProvider.overrideWithValue(
                std::shared_ptr<CompanionAvatarSource>(companions)),
            discordSignInCheckProvider.overrideWithValue(
                DiscordSignInCheck([this]() -> QCoro::Task<bool> { co_return discordSignedIn; })),
            discordSignInProvider.overrideWithValue(
                DiscordSignIn([this]() -> QCoro::Task<DiscordSignInOutcome> {
                    // Counted before the wait, so a test sees a sign-in as started while it is
                    // still pending. The coroutine then sleeps until the gate action is triggered,
                    // which gives the test time to look at the busy sheet.
                    ++discordSignIns;
                    co_await qCoro(&discordGate, &QAction::triggered);
                    // The answer is read after the gate has opened, so a test may set it while the
                    // sign-in is already running. Success also flips the flag the sign-in check
                    // reads, so a later check agrees with this outcome.
                    if (discordSignInAnswer.signedIn) discordSignedIn = true;
                    co_return discordSignInAnswer;
                })),
            // Stands for the companion-bot screens: keeps what the editor hands them.
            companionSectionsBuilderProvider.overrideWithValue(
                CompanionSectionsBuilder([this](state::Container&, CompanionSectionHost host,
                                                QWidget*) -> CompanionSectionsBlock* {
                    // The host is kept so that a test can call its callbacks directly. Answering
                    // null means the editor gets no companion block from this builder and has to
                    // work without one.
                    companionHost = std::move(host);
                    return nullptr;
                })),
            cardMaskBuilderProvider.overrideWithValue(
                CardMaskBuilder([](CardMaskHost host, QWidget* parent) -> CardMaskBlock* {
                    return new MaskChooserStandIn(std::move(host), parent);
                }))});
        (void)container->read(history::historyApplierBootstrapProvider);
        // Both systems are loaded and the first is made active. The second one starts without
        // members, so a save that went to the wrong system would show up there as a node.
        storeA = load(address(0x10), systems::testing::storeWith(R"({"username":"A"})"));
        storeB = load(address(0x20));
        registry().setActive(address(0x10));
        // The seeds are a plain member, a custom front, a template and a member tied to alter 77.
        // The member list tests expect these names in this order, so a new or moved seed changes
        // their expected lists.
        storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Ash","color":"#112233"})"));
        storeA->upsertNode(
            node("cf1", NodeType::Member, R"({"name":"Tired","kind":"customFront"})"));
        storeA->upsertNode(node("t1", NodeType::Member, R"({"name":"Tpl","isTemplate":true})"));
        storeA->upsertNode(node("mv1", NodeType::Member, R"({"name":"Mo","tqAlterId":"77"})"));
        // Fills the registry that `showTop` searches by route pattern. Without it no builder is
        // found for the member routes.
        addMemberScreens(screens);
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        window = std::make_unique<QWidget>();
        window->resize(900, 1000);
        // Container and router are attached to the window before any page exists. A page looks for
        // its container from its window when it is first shown, so attaching them later would come
        // too late.
        tambrel::ui::setContainerOf(window.get(), container.get());
        widgets::markRouterHost(window.get(), *router);
        window->show();
    }
    // Undoes the set-up from the outside in. Editors refer to the container, so the pages go
    // before it; the wait for the undo archive needs the stack, so it runs while the container
    // still lives; leftover events are drained before the preferences are flushed.
    void TearDown() override {
        pages.clear();
        window.reset();
        router.reset();
        runTask(stack()->archiveSettled());
        container.reset();
        drainEvents();
        prefs.flush();
        HistoryFixture::TearDown();
    }

    // Builds and shows the top page as the router view would.
    QWidget* showTop() {
        // The builder is found by the route's pattern and not by the concrete path, so one builder
        // serves the edit route of any member. The match passed on carries the actual id.
        const shell::Router::Page& page = router->current();
        const tambrel::ui::ScreenBuilder* builder = screens.find(page.match.route->pattern);
        // A non-fatal check, because the fatal kind returns without a value and this helper has to
        // return a widget.
        EXPECT_NE(builder, nullptr);
        QWidget* widget = (*builder)(tambrel::ui::ScreenRequest{page.match, *router, page.key});
        // The page key ties the widget to its router entry. It is set before the parent and the
        // first show, so it is already there when the page builds its editor.
        widget->setProperty(widgets::kPageKeyProperty, QVariant::fromValue<qulonglong>(page.key));
        // Changing the parent hides a widget, so the show has to come after it. The window has no
        // layout, which is why the page is given the window's size by hand.
        widget->setParent(window.get());
        widget->resize(window->size());
        widget->show();
        // Earlier pages are kept, so a test can hold two editors at once. The list must be cleared
        // before the window goes: the window is also the pages' Qt parent and would otherwise
        // delete them first and leave these pointers dangling.
        pages.emplace_back(widget);
        settle();
        return widget;
    }
    // The settings page is put underneath first, so that an editor that closes has somewhere to
    // return to. Tests take that location as the sign that the editor closed. The result is null
    // when the page holds no editor, which callers check.
    MemberEditScreen* openEditor(const std::string& location) {
        router->go("/settings/members");
        router->push(location);
        QWidget* page = showTop();
        return page->findChild<MemberEditScreen*>();
    }
    // Runs four rounds, each moving the fixture's clock by 50 and draining the events, so one call
    // moves it by 200. Several rounds are needed because work queues more work: the description is
    // built a turn after the top of the form, and the connections a turn after that.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock.advance(50);
            drainEvents();
        }
    }
    std::vector<std::string> undoLabels() {
        return history::testing::labelsOf(stack()->undoView());
    }

    // PluralKit reachable for system A: a token, background sync and write-back on.
    void linkPluralKit() {
        // The callbacks are changed in place through the reference, so this has to run before the
        // editor that should see PluralKit as reachable is opened.
        systems::MemberServiceCallbacks& pk =
            container->notifier(systems::syncNotifierProvider).memberService()->callbacks();
        // The address is ignored, so whichever system is asked about has a token. Tests that want
        // no token set the other two callbacks and leave this one alone.
        pk.pkTokenFor = [](const std::optional<graph::WillowAddress>&) {
            return std::optional<std::string>("token-for-a");
        };
        pk.pkBackgroundSyncEnabled = [] { return true; };
        pk.pkWriteBackEnabled = [] { return true; };
    }
    // Picture imports read the file on a worker: wait for the editor to be idle again.
    void settleUntilIdle(const MemberEditScreen* screen) {
        // Needs real waiting, since the worker runs in real time while `settle` moves only the
        // fixture's clock. The limit of 200 rounds of 10 ms, at least 2 seconds, keeps a stuck
        // import from hanging the run; the caller's next check then fails instead.
        for (int i = 0; i < 200 && screen->form().busy; ++i) {
            QTest::qWait(10);
            settle();
        }
        settle();
    }
    // Reads the image store of a given system whatever system is active. The child container
    // overrides just the viewed address, so the same provider the editor uses resolves to that
    // system. This is how a test looks into the system an editor was pinned to after the view has
    // moved on.
    images::ImageStorePtr imageStoreOf(const graph::WillowAddress& system) {
        state::Container panel(*container, {systems::viewAddressProvider.overrideWithValue(
                                               std::optional<graph::SystemId>(system))});
        return panel.read(images::viewImageStoreProvider);
    }

    // Declared before `images`, whose initialiser takes its path. Members are built in the order
    // of declaration and destroyed in reverse, so the directory exists for as long as the registry
    // does.
    QTemporaryDir imageDir;
    std::shared_ptr<images::ImageAssetStoreRegistry> images =
        std::make_shared<images::ImageAssetStoreRegistry>(imageDir.path());
    // Read at the moment the picker runs, so it has to be set before the pick button is clicked.
    // Left unset, the picker answers that no file was chosen.
    std::optional<QString> pickedFile;
    MemorySecureStorage secure;
    tambrel::testing::FakeUploadBroker broker;
    bool discordSignedIn = false;
    // The Discord sign-in of the "Discord login needed" sheet ends when the gate is triggered,
    // with this answer.
    QAction discordGate;
    DiscordSignInOutcome discordSignInAnswer;
    int discordSignIns = 0;
    std::shared_ptr<FakeCompanionAvatars> companions = std::make_shared<FakeCompanionAvatars>();
    std::shared_ptr<RecordingPushTarget> pushes = std::make_shared<RecordingPushTarget>();
    tambrel::testing::MemoryPreferences prefs;
    // Overwritten whenever an editor asks for companion sections, so it belongs to the last editor
    // that did. It stays empty until then, which the test asserts before using it.
    std::optional<CompanionSectionHost> companionHost;
    StoreRef storeA;
    StoreRef storeB;
    tambrel::ui::ScreenRegistry screens;
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<QWidget> window;
    std::vector<std::unique_ptr<QWidget>> pages;
};

// Until the member's system is there, the editor shows its form in grey: the picture's circle
// of 64 and the name bar above four labelled field bars.
TEST_F(MemberEditorTest, WhileTheSystemIsReadTheEditorShowsItsFormInGrey) {
    // A child container whose store is null stands for a system that has not been read yet. The
    // rest comes from the fixture's container, so nothing but the store differs from a normal
    // opening.
    state::Container noStore(*container,
                             {systems::viewStoreProvider.overrideWithValue(systems::StoreRef{})});
    QWidget host;
    tambrel::ui::setContainerOf(&host, &noStore);
    // The screen belongs to the host widget. The host is declared after the container, so it is
    // destroyed first and takes the screen along while the container the screen refers to is still
    // alive.
    auto* screen = new MemberEditScreen(noStore, std::string("m1"), Json(), std::nullopt, &host);
    host.resize(600, 800);
    screen->resize(host.size());
    host.show();
    settle();
    auto* form = screen->findChild<widgets::SkeletonForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->accessibleName(), QStringLiteral("Loading"));
    // The shapes are asked for at a fixed width of 400, so the result does not depend on how the
    // host was laid out. The sum is the circle and the name bar plus four pairs of label and
    // field: 2 + 4 * 2 = 10.
    const auto shapes = form->layoutFor(400).shapes;
    EXPECT_EQ(shapes.size(), 10u);  // circle, name bar, then a label and a field bar for four
    ASSERT_FALSE(shapes.empty());
    EXPECT_TRUE(shapes.front().circle);
    EXPECT_EQ(shapes.front().rect.width(), 64);
    tambrel::ui::setContainerOf(&host, nullptr);
}

// Follows a whole edit: the page pins its system on opening, the view moves to another system, and
// the save must still land in the first one, leave one undo step and close the page.
TEST_F(MemberEditorTest, ATapSavesTheEditIntoThePinnedSystemAndCloses) {
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* name = screen->findChild<QLineEdit*>(QStringLiteral("nameField"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Ash"));
    widgets::EditorSaveButton* save = screen->saveButton();
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isVisible());  // nothing to save yet

    // The user switches systems while the editor is open: the save still goes to Ash's system.
    registry().setActive(address(0x20));
    settle();
    name->setFocus();
    // The cursor is moved to the end without a selection, so the typing is appended: "Ash" and "
    // Jr" give "Ash Jr". A selected text would have been replaced.
    name->end(false);
    QTest::keyClicks(name, QStringLiteral(" Jr"));
    EXPECT_TRUE(save->isVisible());
    auto* preview = screen->findChild<QLabel*>(QStringLiteral("memberPreview"));
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->text().contains(QStringLiteral("Ash Jr")));  // follows the typing
    // A press that is released at once is a tap, which saves and then closes the editor. Holding
    // the button instead saves and stays, as the long press test shows.
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    settle();

    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["name"], "Ash Jr");
    EXPECT_FALSE(storeB->nodeById("m1").has_value());
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"update member"}));
    EXPECT_EQ(router->location(), "/settings/members");
}

// A member deleted while its editor is open closes the editor, which says why it went.
TEST_F(MemberEditorTest, AMemberDeletedWhileEditedClosesTheEditorAndSaysSo) {
    // A local child of the window, so it is gone at the end of the test, before the window is
    // destroyed in TearDown. It has to exist before the member is deleted, as the message needs a
    // host to appear in.
    widgets::SnackBarHost snacks(window.get(), clock);
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* name = screen->findChild<QLineEdit*>(QStringLiteral("nameField"));
    ASSERT_NE(name, nullptr);
    // The editor now has unsaved typing. The later check of the location therefore also proves
    // that the unsaved-edits guard does not keep a page open whose record no longer exists.
    QTest::keyClicks(name, QStringLiteral(" Jr"));
    // The member is deleted through the system's mutation scope and not through the editor. The
    // open editor has to learn of it from the store's change, as it would when another screen or a
    // sync removed the record.
    runTask(deleteMember(container->notifier(systems::syncNotifierProvider).scopeFor(address(0x10)),
                         "m1"));
    settle();
    EXPECT_EQ(router->location(), "/settings/members");
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("This member was deleted, so its editor closed and any unsaved "
                             "changes went with it."));
}

// Ctrl+S saves as a long press does: the edit is stored and the editor stays open.
TEST_F(MemberEditorTest, CtrlSSavesAndStays) {
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    // Key shortcuts are matched within the active window. The window is therefore activated
    // explicitly before the key is sent, instead of relying on the platform to do so.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    auto* name = screen->findChild<QLineEdit*>(QStringLiteral("nameField"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    name->end(false);
    QTest::keyClicks(name, QStringLiteral(" Jr"));
    const std::string location = router->location();
    // The key goes to the name field, which has the focus, so the test also covers that the
    // shortcut is not swallowed by the text field. Afterwards the location and the field's text
    // must be as before.
    QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
    settle();
    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["name"], "Ash Jr");
    EXPECT_EQ(router->location(), location);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("Ash Jr"));
}

// With the keyring locked a save is refused: the refused member, or the refused change to one,
// is not left in the system's records, so no later refresh of the deck (a refused file import,
// a sync) brings it into view as if it had been kept. The editor keeps the typing, and once the
// keyring opens the same Ctrl+S stores it.
struct RefusedSaveCase {
    const char* name;
    const char* location;
    // The text is appended to what the name field already holds, and `savedName` is the whole
    // result: " Jr" after "Ash" gives "Ash Jr", while the field of a new member starts empty and
    // "Bea" is the full name.
    const char* typed;
    const char* savedName;
};

class MemberEditorRefusedSave : public MemberEditorTest,
                                public ::testing::WithParamInterface<RefusedSaveCase> {};

// Runs one editor through a refused save and then an accepted one. In between, the store must look
// exactly as it did before, while the editor must still hold the typing and show it as unsaved.
TEST_P(MemberEditorRefusedSave, LeavesNothingInTheSystemThatLooksKept) {
    const RefusedSaveCase& c = GetParam();
    widgets::SnackBarHost snacks(window.get(), clock);
    MemorySecureStorage locked;
    locked.setLocked(true);
    // The locked key store replaces the fixture's one after both systems were loaded, so the first
    // thing to meet the lock is the editor's save.
    graph::installWillowKeystore(*container, std::make_shared<keys::WillowKeystore>(locked));
    const auto names = [this] {
        // A multiset keeps duplicates. With a plain set, a leftover member carrying a name that
        // already exists would go unnoticed.
        std::multiset<std::string> out;
        for (const GraphNode& member : storeA->nodesOfType(NodeType::Member)) {
            out.insert(member.properties.json().value("name", std::string()));
        }
        return out;
    };
    const std::multiset<std::string> before = names();
    // Creating a member also adds an edge to its system. Counting the live edges catches a
    // creation that was taken back for the node but not for its edge.
    const size_t edgesBefore = storeA->liveEdges().size();

    MemberEditScreen* screen = openEditor(c.location);
    ASSERT_NE(screen, nullptr);
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    auto* name = screen->findChild<QLineEdit*>(QStringLiteral("nameField"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    name->end(false);
    QTest::keyClicks(name, QString::fromUtf8(c.typed));
    QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
    settle();

    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_TRUE(snacks.current()->definition().text.contains(QStringLiteral("keyring is locked")))
        << snacks.current()->definition().text.toStdString();
    EXPECT_EQ(names(), before);
    EXPECT_EQ(storeA->liveEdges().size(), edgesBefore);
    EXPECT_TRUE(undoLabels().empty());               // nothing changed, so nothing to undo
    EXPECT_TRUE(screen->saveButton()->isVisible());  // still unsaved, and shown so
    EXPECT_EQ(name->text().toStdString(), c.savedName);

    // The keyring opened: the same save stores what the editor kept.
    graph::installWillowKeystore(*container, keystore);
    snacks.hideCurrent();
    name->setFocus();
    QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
    settle();
    // Exactly one member has the name, so the retry neither failed nor stored a second copy beside
    // one left from the refused attempt.
    EXPECT_EQ(names().count(c.savedName), 1u);
    // A new member makes the list one longer, while an edit renames a member in place and keeps
    // its length.
    EXPECT_EQ(names().size(), before.size() + (std::string(c.location) == "/member/new" ? 1 : 0));
}

const RefusedSaveCase kRefusedSaveCases[] = {
    {"NewMember", "/member/new", "Bea", "Bea"},
    {"EditedMember", "/member/m1/edit", " Jr", "Ash Jr"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MemberEditorRefusedSave, ::testing::ValuesIn(kRefusedSaveCases),
                         tambrel::testing::ByCaseName());

TEST_F(MemberEditorTest, AlterWritesTheBotDidNotTakeAreShownAfterTheSave) {
    widgets::SnackBarHost snacks(window.get(), clock);
    const auto result = [](fronts::TallowquillInstanceId instance,
                           pluralkit::AlterWriteStatus status) {
        pluralkit::AlterWriteResult r;
        r.instance = instance;
        r.status = status;
        r.alterId = "77";
        return r;
    };
    // Runs inside the recorded companion write, so the results are in the log while the save is
    // still in progress. The editor therefore finds them there when it reports on the save.
    pushes->onCompanionWrite = [&] {
        // Three results, two sentences: the write that was not kept and the missing alter each get
        // one, joined by a line break in the published order, while the pushed one says nothing.
        container->notifier(pluralkit::tallowQuillAlterWriteLogProvider)
            .publish({result(fronts::TallowquillInstanceId::MossVane,
                             pluralkit::AlterWriteStatus::notKept),
                      result(fronts::TallowquillInstanceId::Upstream,
                             pluralkit::AlterWriteStatus::pushed),
                      result(fronts::TallowquillInstanceId::Upstream,
                             pluralkit::AlterWriteStatus::missing)});
    };
    MemberEditScreen* screen = openEditor("/member/mv1/edit");
    ASSERT_NE(screen, nullptr);
    auto* pronouns = screen->findChild<QLineEdit*>(QStringLiteral("pronounsField"));
    ASSERT_NE(pronouns, nullptr);
    // Any edit would do; it makes the save button appear. This member is linked to alter 77, which
    // is why its save reaches the companion write at all.
    QTest::keyClicks(pronouns, QStringLiteral("they/them"));
    widgets::EditorSaveButton* save = screen->saveButton();
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    settle();
    // Mossvane did not keep the save: the editor stays open on what is still to send.
    EXPECT_EQ(router->location(), "/member/mv1/edit");
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("Mossvane errored out while saving. Save again to retry?\n"
                             "Tallowquill has no alter 77 any more. It may have been deleted in "
                             "Discord — clear or correct the link."));

    // A later save the alters never hear of starts from an empty log: nothing old comes back.
    snacks.hideCurrent();
    // Without the hook the second save publishes nothing. Anything still found in the log, or
    // shown in the snack bar, could then only come from the first save.
    pushes->onCompanionWrite = {};
    screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    pronouns = screen->findChild<QLineEdit*>(QStringLiteral("pronounsField"));
    QTest::keyClicks(pronouns, QStringLiteral("she/her"));
    save = screen->saveButton();
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    settle();
    EXPECT_TRUE(container->read(pluralkit::tallowQuillAlterWriteLogProvider).empty());
    EXPECT_EQ(snacks.current(), nullptr);
    EXPECT_EQ(router->location(), "/settings/members");
}

// An alter card takes a value into the editor's shared fields; a field the editor has none for
// changes nothing and is named in the log.
TEST_F(MemberEditorTest, AnAdoptedValueWithoutAFieldIsLogged) {
    MemberEditScreen* screen = openEditor("/member/mv1/edit");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(companionHost.has_value());
    std::vector<std::string> lines;
    // The console output is collected just for the two calls and the previous sink is put back
    // before the first check after them. A failed check can thus never leave a sink behind that
    // writes into this local list.
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& line) { lines.push_back(line); });
    // The pronouns have a text field in the editor and are taken over. The card-art key that
    // follows has no handler for adopted values, so it must end in the log and nowhere else.
    companionHost->applyValue("pronouns", Json("they/them"));
    companionHost->applyValue("cardArtUrl", Json("https://example.org/a.png"));
    setConsoleSink(previous);
    EXPECT_EQ(screen->findChild<QLineEdit*>(QStringLiteral("pronounsField"))->text(),
              QStringLiteral("they/them"));
    // Searches all collected lines for the sentence instead of comparing the list, since other
    // parts may log during the same calls.
    const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("[MemberEditScreen] no controller for adopted field \"cardArtUrl\"") !=
               std::string::npos;
    });
    EXPECT_TRUE(logged);
}

TEST_F(MemberEditorTest, TheTagsSectionAddsTagsWithoutLosingTheTyping) {
    // Two tags exist and the member is tied to the first by an edge. The picker can therefore
    // offer just the second, and picking it brings the chips from one to two.
    storeA->upsertNode(node("tag1", NodeType::Tag, R"({"label":"Hosts","order":0})"));
    storeA->upsertNode(node("tag2", NodeType::Tag, R"({"label":"Night","order":1})"));
    storeA->upsertEdge(graph::testing::edge("e1", "m1", "tag1", graph::EdgeType::TaggedWith));
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* section = screen->findChild<tags::ui::MemberTagsSection*>();
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->chips().size(), 1u);
    EXPECT_EQ(section->chips()[0]->tag().id, "tag1");
    auto* name = screen->findChild<QLineEdit*>(QStringLiteral("nameField"));
    name->setText(QStringLiteral("Ash Jr"));

    tags::ui::TagPickerSheet* picker = section->openPicker();
    settle();
    ASSERT_EQ(picker->rows().size(), 1u);  // the member's own tag is not offered
    picker->toggle(picker->rows()[0].tag);
    picker->addButton()->click();
    settle();
    // The tag is written at once with an undo step of its own, and the changed name is not part of
    // it. The name is still waiting for a save at this point.
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"assign tag"}));
    // Looked up again instead of using the old pointer, because the section may be rebuilt when
    // the member's tags change.
    section = screen->findChild<tags::ui::MemberTagsSection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->chips().size(), 2u);
    EXPECT_EQ(screen->findChild<QLineEdit*>(QStringLiteral("nameField"))->text(), "Ash Jr");
}

TEST_F(MemberEditorTest, ALongPressSavesAndStays) {
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* pronouns = screen->findChild<QLineEdit*>(QStringLiteral("pronounsField"));
    ASSERT_NE(pronouns, nullptr);
    QTest::keyClicks(pronouns, QStringLiteral("they/them"));
    widgets::EditorSaveButton* save = screen->saveButton();
    // The spy is created before the press, so the signal cannot be missed if the save finishes
    // quickly.
    QSignalSpy finished(save, &widgets::EditorSaveButton::saveFinished);
    // The button stays pressed while the event loop runs inside `wait`, which lets the button
    // notice the long press and complete the save within 3 seconds. The release comes afterwards
    // and must not be taken as a tap, which would close the editor.
    QTest::mousePress(save, Qt::LeftButton, {}, save->rect().center());
    ASSERT_TRUE(finished.wait(3000));
    QTest::mouseRelease(save, Qt::LeftButton, {}, save->rect().center());
    settle();

    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["pronouns"], "they/them");
    EXPECT_EQ(router->location(), "/member/m1/edit");
    // After a save that stays, the form compares itself with the record just stored. It therefore
    // has no changes left and the save button hides again.
    EXPECT_FALSE(screen->form().hasChanges());
    EXPECT_FALSE(save->isVisible());
}

// Names the editor's text fields that a style change reached. A field being made gets its name
// only after it joined its parent; one restyled after that is a finished field.
class FieldRestyleCounter : public QObject {
public:
    // Installed on the application, so it sees the events of all objects in this thread. It only
    // records, and returns false so that the events go on to their receivers. Widgets without a
    // name are passed over, since a field still being built has none yet.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::StyleChange && !watched->objectName().isEmpty() &&
            (qobject_cast<QLineEdit*>(watched) != nullptr ||
             qobject_cast<QPlainTextEdit*>(watched) != nullptr)) {
            restyled.insert(watched->objectName());
        }
        return false;
    }
    std::set<QString> restyled;
};

// Under a styled window the editor is built in its place: opening it restyles none of its
// finished fields (a built editor moved under the page was restyled and laid out again widget by
// widget, a frame and more on a large system), and the fields are there as before.
TEST_F(MemberEditorTest, OpeningTheEditorRestylesNoFinishedField) {
    // The style sheet is set before the editor opens. With one on the window, Qt restyles widgets
    // that are moved below it afterwards, which is exactly the event the counter looks for.
    window->setStyleSheet(QStringLiteral("QLineEdit { padding: 2px; }"));
    for (const char* location : {"/member/new", "/member/m1/edit"}) {
        SCOPED_TRACE(location);
        FieldRestyleCounter counter;
        qApp->installEventFilter(&counter);
        MemberEditScreen* screen = openEditor(location);
        // The filter comes off as soon as the editor is open, so style changes caused by the
        // checks below are not counted and the next round starts with a fresh counter.
        qApp->removeEventFilter(&counter);
        ASSERT_NE(screen, nullptr);
        EXPECT_TRUE(screen->isLoaded());
        EXPECT_TRUE(screen->findChild<QLineEdit*>(QStringLiteral("nameField"))->isVisible());
        EXPECT_TRUE(screen->findChild<QPlainTextEdit*>(QStringLiteral("descriptionField")));
        for (const char* field :
             {"nameField", "displayNameField", "pronounsField", "descriptionField"}) {
            EXPECT_EQ(counter.restyled.count(QString::fromLatin1(field)), 0u) << field;
        }
    }
}

TEST_F(MemberEditorTest, AddMemberOnTheSettingsPageOpensTheEditorThatCreatesOne) {
    router->go("/settings/members");
    QWidget* settings = showTop();
    auto* add = settings->findChild<QPushButton*>(QStringLiteral("addMemberAction"));
    ASSERT_NE(add, nullptr);
    // The click changes the router's location only. No router view runs in this fixture, so the
    // page itself is built by the following `showTop`.
    add->click();
    ASSERT_EQ(router->location(), "/member/new");
    auto* screen = showTop()->findChild<MemberEditScreen*>();
    ASSERT_NE(screen, nullptr);
    QTest::keyClicks(screen->findChild<QLineEdit*>(QStringLiteral("nameField")),
                     QStringLiteral("Bea"));
    // Calls the editor's save entry directly, without the button. The page stays open, which
    // allows the checks on the same screen afterwards.
    ASSERT_TRUE(runTask(screen->requestSave()));
    // A new record has no id until its first save. From then on the editor holds the id of the
    // member it created, so another save would edit that member instead of creating a second one.
    ASSERT_TRUE(screen->memberId().has_value());
    const std::string id = *screen->memberId();
    EXPECT_EQ(storeA->nodeById(id)->properties.json()["name"], "Bea");
    // The edge's id is built from the member's id, so it can be looked up directly. Node and edge
    // together make one undo step, as the next check shows.
    EXPECT_NE(storeA->findEdge("edge_hm_sys_" + id), nullptr);
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"create member"}));
}

TEST_F(MemberEditorTest, ARefusedPictureLinkHoldsTheSaveBack) {
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* avatar = screen->findChild<QLineEdit*>(QStringLiteral("avatarUrlField"));
    ASSERT_NE(avatar, nullptr);
    avatar->setText(QStringLiteral("https://cdn.discordapp.com/a.png"));
    // The button is marked as unavailable, which is a different state from hidden: there is
    // something to save, but it may not be saved yet.
    EXPECT_TRUE(screen->saveButton()->unavailable());
    // The save entry refuses on its own account as well. That matters for the paths that do not go
    // through the button, such as the unsaved-edits guard.
    EXPECT_FALSE(runTask(screen->requestSave()));
    EXPECT_FALSE(storeA->nodeById("m1")->properties.contains("avatarUrl"));
    avatar->setText(QStringLiteral("https://example.org/a.png"));
    EXPECT_FALSE(screen->saveButton()->unavailable());
}

// A custom field value that is a Discord picture link says it needs the Discord sign-in, with
// its field edged in the warning colour, until it is no such link.
TEST_F(MemberEditorTest, ADiscordLinkInACustomFieldValueWarnsWithoutADiscordSignIn) {
    storeA->upsertNode(
        node("cf_site", NodeType::CustomField, R"({"label":"Site","order":1,"type":"hyperlink"})"));
    storeA->upsertNode(node(
        "m1", NodeType::Member,
        R"({"name":"Ash","customFields":{"cf_site":"https://cdn.discordapp.com/attachments/1/2/b.png"}})"));
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    settle();
    auto* warning = screen->findChild<QWidget*>(QStringLiteral("customFieldDiscordWarning"));
    ASSERT_NE(warning, nullptr);
    // Asks whether the widget would be visible if the screen were, so the answer does not depend
    // on the state of anything above the screen.
    EXPECT_TRUE(warning->isVisibleTo(screen));
    auto* link = screen->findChild<QLineEdit*>(QStringLiteral("linkValueEditor"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->styleSheet().contains(QStringLiteral("border")));
    // Everything is selected first, so the typed link replaces the old one instead of being added
    // to it. Both the warning and the field's border must go with it.
    link->selectAll();
    QTest::keyClicks(link, QStringLiteral("https://example.org"));
    settle();
    EXPECT_FALSE(warning->isVisibleTo(screen));
    EXPECT_TRUE(link->styleSheet().isEmpty());
}

// A definition another device wrote in a form this one cannot read costs only the custom
// fields: the editor opens, says so, saves the rest and leaves the stored values alone.
TEST_F(MemberEditorTest, UnreadableCustomFieldDefinitionsLeaveTheRestOfTheMemberEditable) {
    // The order is written as text here, where the readable definitions in the other tests use a
    // number. That is enough to make reading the definitions fail.
    storeA->upsertNode(node("cf_site", NodeType::CustomField, R"({"label":"Site","order":"1"})"));
    storeA->upsertNode(
        node("m1", NodeType::Member, R"({"name":"Ash","customFields":{"cf_site":"kept"}})"));
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* notice = screen->findChild<QLabel*>(QStringLiteral("customFieldsUnreadable"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisibleTo(screen));
    EXPECT_EQ(notice->text(),
              QStringLiteral("The custom fields could not be read, so they are not shown here. "
                             "Your other changes still save."));
    auto* pronouns = screen->findChild<QLineEdit*>(QStringLiteral("pronounsField"));
    ASSERT_NE(pronouns, nullptr);
    QTest::keyClicks(pronouns, QStringLiteral("they"));
    ASSERT_TRUE(runTask(screen->requestSave()));
    const Json props = storeA->nodeById("m1")->properties.json();
    EXPECT_EQ(props["pronouns"], "they");
    // The stored values must come through the save unchanged. An editor that showed no custom
    // fields and then saved what it showed would wipe them.
    EXPECT_EQ(props["customFields"], Json::parse(R"({"cf_site":"kept"})"));
}

// While a picture is being stored the header shows a progress ring where the save button was,
// and offers no picture actions; both come back when it is done.
TEST_F(MemberEditorTest, APictureBeingStoredShowsARingInPlaceOfTheSaveButton) {
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Ash"})"));
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    // Gives the form something to save, because the save button is hidden on an unchanged form and
    // the test needs to see it disappear and return.
    QTest::keyClicks(screen->findChild<QLineEdit*>(QStringLiteral("pronounsField")),
                     QStringLiteral("they"));
    auto* slot = screen->findChild<images::ui::PictureSlotField*>();
    ASSERT_NE(slot, nullptr);
    auto* ring = screen->findChild<QWidget*>(QStringLiteral("memberPictureBusyRing"));
    ASSERT_NE(ring, nullptr);
    auto* actions = screen->findChild<QWidget*>(QStringLiteral("changeProfileImage"));
    ASSERT_NE(actions, nullptr);
    EXPECT_FALSE(ring->isVisibleTo(screen));
    EXPECT_TRUE(screen->saveButton()->isVisibleTo(screen));

    // The slot's signal is emitted by hand in place of a real import. The editor reacts to the
    // signal alone, so the busy state can be held for as long as the checks need, without a
    // worker.
    emit slot->busyChanged(true);
    EXPECT_TRUE(ring->isVisibleTo(screen));
    EXPECT_FALSE(screen->saveButton()->isVisibleTo(screen));
    EXPECT_FALSE(actions->isVisibleTo(screen));
    // A save during the import is refused and not queued: it answers false straight away, and the
    // typing stays unsaved.
    EXPECT_FALSE(runTask(screen->requestSave()));

    emit slot->busyChanged(false);
    EXPECT_FALSE(ring->isVisibleTo(screen));
    EXPECT_TRUE(screen->saveButton()->isVisibleTo(screen));
    EXPECT_TRUE(actions->isVisibleTo(screen));
}

TEST_F(MemberEditorTest, ProxyTagRowsAndCustomFieldValuesAreSavedWithTheMember) {
    storeA->upsertNode(node("cf_site", NodeType::CustomField,
                            R"({"label":"Site","order":1,"type":"hyperlink","symbol":"@"})"));
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    QStringList headings;
    for (const QLabel* label : screen->findChildren<QLabel*>()) headings << label->text();
    EXPECT_TRUE(headings.contains(QStringLiteral("@ SITE")));  // the symbol, then the label
    auto* tags = screen->findChild<pluralkit::ui::ProxyTagsEditor*>();
    ASSERT_NE(tags, nullptr);
    // The hint for an empty list is shown until the first row is added.
    EXPECT_TRUE(tags->emptyText()->isVisibleTo(tags));
    tags->addButton()->click();
    auto* prefix = tags->findChild<QLineEdit*>(QStringLiteral("proxyTagPrefix"));
    ASSERT_NE(prefix, nullptr);
    QTest::keyClicks(prefix, QStringLiteral("a:"));
    auto* link = screen->findChild<QLineEdit*>(QStringLiteral("linkValueEditor"));
    ASSERT_NE(link, nullptr);
    // Typed with a blank in the middle, as it may come from a careless copy. The field takes the
    // blank out while typing, so the stored value has none either.
    QTest::keyClicks(link, QStringLiteral("https://a .org"));
    EXPECT_EQ(link->text(), QStringLiteral("https://a.org"));  // the blank never stays
    ASSERT_TRUE(runTask(screen->requestSave()));
    const Json props = storeA->nodeById("m1")->properties.json();
    // A row with nothing but a prefix is stored without a suffix key, so the comparison is with an
    // object of one entry.
    EXPECT_EQ(props["proxyTags"], Json::parse(R"([{"prefix":"a:"}])"));
    EXPECT_EQ(props["customFields"], Json::parse(R"({"cf_site":"https://a.org"})"));
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"update member"}));
    EXPECT_FALSE(screen->form().hasChanges());
}

TEST_F(MemberEditorTest, ConflictRowsTakeIntoTheFieldAndKeepMineDismisses) {
    // The incoming values are stored by field and then by source. Each of the three fields covers
    // one case: a value to take, one that equals the field's text apart from blanks, and one to
    // dismiss.
    storeA->upsertNode(node("m2", NodeType::Member, R"({"name":"Bo","pronouns":"he",
        "fieldConflicts":{"pronouns":{"PluralKit":"they"},"name":{"Import":" Bo "},
                          "desc":{"Import":"from the import"}}})"));
    MemberEditScreen* screen = openEditor("/member/m2/edit");
    ASSERT_NE(screen, nullptr);
    // Describes the shown rows as "field/source" texts. They are sorted, so the result does not
    // depend on where the rows sit among the widgets, and hidden rows are left out since they are
    // no longer offers.
    const auto offers = [screen] {
        std::vector<std::string> out;
        for (QWidget* row : screen->findChildren<QWidget*>(QStringLiteral("incomingValueOffer"))) {
            if (row->isVisibleTo(screen)) {
                out.push_back(row->property("field").toString().toStdString() + "/" +
                              row->property("source").toString().toStdString());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // The name's incoming value equals the field once trimmed: no row for it.
    EXPECT_EQ(offers(), (std::vector<std::string>{"desc/Import", "pronouns/PluralKit"}));
    // Searched anew for each use, because the rows are rebuilt when the record changes and an
    // earlier button may be gone. The result is null when the field has no visible row.
    auto find = [screen](const char* field, const char* button) -> QPushButton* {
        for (QWidget* row : screen->findChildren<QWidget*>(QStringLiteral("incomingValueOffer"))) {
            if (row->isVisibleTo(screen) &&
                row->property("field").toString() == QLatin1String(field)) {
                return row->findChild<QPushButton*>(QString::fromLatin1(button));
            }
        }
        return nullptr;
    };
    ASSERT_NE(find("pronouns", "takeIncoming"), nullptr);
    // Taking a value works at once: it goes into the text field and into the stored member without
    // a save.
    find("pronouns", "takeIncoming")->click();
    settle();
    EXPECT_EQ(screen->findChild<QLineEdit*>(QStringLiteral("pronounsField"))->text(),
              QStringLiteral("they"));
    EXPECT_EQ(storeA->nodeById("m2")->properties.json()["pronouns"], "they");
    ASSERT_NE(find("desc", "keepMine"), nullptr);
    find("desc", "keepMine")->click();
    settle();
    EXPECT_TRUE(offers().empty());
    // Dismissing keeps the refused value under its field and source, so that this very value can
    // be recognised later. The description itself is left alone.
    EXPECT_EQ(storeA->nodeById("m2")->properties.json()["dismissedConflicts"],
              Json::parse(R"({"desc":{"Import":"from the import"}})"));
    // Only the taken value left an undo step. Dismissing the other one added none.
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"accept PluralKit field"}));
}

// The "SYNC CONFLICTS" rows name their field and an empty value in the person's language.
TEST_F(MemberEditorTest, SyncConflictRowsReadInTranslatedWords) {
    // The incoming value is an empty text, which still counts as a conflict because the member has
    // one of its own. The row has to put a word in its place.
    storeA->upsertNode(node("m5", NodeType::Member, R"({"name":"Ev","pkDesc":"mine",
        "fieldConflicts":{"pkDesc":{"Import":""}}})"));
    class Shouting final : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            // Returning a null string tells Qt that this translator has no answer, so texts of
            // other contexts keep their usual words. Only the names and words of the conflict rows
            // are turned into capitals.
            if (QByteArrayView(context) != "FieldConflicts") return {};
            return QString::fromUtf8(source).toUpper();
        }
        // Qt answers false when a translator that calls itself empty is installed, and the base
        // class counts as empty while no file is loaded. Without this override the assertion on
        // the installation below would fail.
        bool isEmpty() const override { return false; }
    };
    Shouting shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    MemberEditScreen* screen = openEditor("/member/m5/edit");
    ASSERT_NE(screen, nullptr);
    QWidget* row = nullptr;
    for (QWidget* offer : screen->findChildren<QWidget*>(QStringLiteral("incomingValueOffer"))) {
        if (offer->property("field").toString() == QStringLiteral("pkDesc")) row = offer;
    }
    ASSERT_NE(row, nullptr);
    QStringList texts;
    for (const QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
    // Removed as soon as the texts are collected and before they are checked, so nothing built
    // later in the test is translated by it.
    QCoreApplication::removeTranslator(&shouting);
    EXPECT_TRUE(texts.contains(QStringLiteral("PLURALKIT DESCRIPTION")))
        << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("(EMPTY)"))) << texts.join(" | ").toStdString();
}

TEST_F(MemberEditorTest, TheResolverSweepsASideAndEndsResolved) {
    // Two maps hold conflicts: one by field and source, the other for PluralKit alone. Here
    // pronouns has one offer, the description two and the speech switch one, so four offers belong
    // to three fields, which is what the sheet counts.
    storeA->upsertNode(node("m3", NodeType::Member, R"({"name":"Cy","pronouns":"he",
        "pkFieldConflicts":{"pronouns":"they"},
        "fieldConflicts":{"desc":{"Import":"x","PluralKit":"y"},"tts":{"Import":true}}})"));
    MemberEditScreen* screen = openEditor("/member/m3/edit");
    ASSERT_NE(screen, nullptr);
    auto* open = screen->findChild<QPushButton*>(QStringLiteral("openConflictResolver"));
    ASSERT_NE(open, nullptr);
    open->click();
    auto* sheet = window->findChild<FieldConflictResolverSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title()->text(), QStringLiteral("Resolve \"Cy\""));
    EXPECT_EQ(sheet->count()->text(), QStringLiteral("3 fields"));
    QPushButton* takePk = nullptr;
    // There is one such button for each source, all with the same object name, so the right one is
    // told by its `source` property.
    for (QPushButton* b : sheet->findChildren<QPushButton*>(QStringLiteral("takeAllFrom"))) {
        if (b->property("source").toString() == QStringLiteral("PluralKit")) takePk = b;
    }
    ASSERT_NE(takePk, nullptr);
    takePk->click();
    settle();
    const Json props = storeA->nodeById("m3")->properties.json();
    // One click takes the PluralKit value of both fields that have one, whichever of the two maps
    // it was stored in.
    EXPECT_EQ(props["pronouns"], "they");
    EXPECT_EQ(props["desc"], "y");
    EXPECT_EQ(sheet->count()->text(), QStringLiteral("2 fields"));  // desc's Import and tts stay
    auto* keepAll = sheet->findChild<QPushButton*>(QStringLiteral("keepAllMine"));
    ASSERT_NE(keepAll, nullptr);
    keepAll->click();
    settle();
    EXPECT_NE(sheet->findChild<QLabel*>(QStringLiteral("allResolved")), nullptr);
    // What the sweep had left is dismissed by field and source. The PluralKit values taken before
    // do not appear here, since they were accepted.
    EXPECT_EQ(storeA->nodeById("m3")->properties.json()["dismissedConflicts"],
              Json::parse(R"({"desc":{"Import":"x"},"tts":{"Import":true}})"));
    // Each taken field is an undo step of its own, and the wording differs with the map the value
    // came from. Dismissing the rest added no step.
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"accept PluralKit field",
                                                      "accept PK field"}));  // desc, then pronouns
}

// ---- Pictures, mentions and the PluralKit panels ------------------------------------------------

// Stored pictures that cannot be read are not passed off as none: the editor says so.
TEST_F(MemberEditorTest, StoredPicturesThatCannotBeReadSaySo) {
    widgets::SnackBarHost snacks(window.get(), clock);
    storeA->upsertNode(node("m6", NodeType::Member, R"({"name":"Fen"})"));
    const images::ImageStorePtr pictures = container->read(images::viewImageStoreProvider);
    ASSERT_NE(pictures, nullptr);
    // The store reads its index once on loading, so the broken file must be in place before that.
    // Had something loaded it already, the editor would show the remembered pictures and no
    // message.
    ASSERT_FALSE(pictures->isLoaded());
    const QString index = pictures->paths().index;
    // Nothing has been stored for this system yet, so the directory for the index has to be made
    // before the file can be written.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(index).absolutePath()));
    QFile broken(index);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{not an index");
    broken.close();
    MemberEditScreen* screen = openEditor("/member/m6/edit");
    ASSERT_NE(screen, nullptr);
    settle();
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("This member's stored pictures could not be read, so they are not "
                             "shown. Nothing was changed."));
}

TEST_F(MemberEditorTest, APickedPictureLandsInThePinnedSystemsStoreAndCanBeRemoved) {
    storeA->upsertNode(node("m4", NodeType::Member,
                            R"({"name":"Dee","profileAvatarUrl":"https://cdn.example/a.png"})"));
    MemberEditScreen* screen = openEditor("/member/m4/edit");
    ASSERT_NE(screen, nullptr);
    registry().setActive(address(0x20));  // another system is viewed by the time the pick ends
    settle();
    const QString file = imageDir.filePath(QStringLiteral("picked.png"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // A real picture is encoded, because the import decodes the file. Its 6 by 6 size is
        // looked for later to show that this very picture was stored.
        const std::string png = images::encodePng(images::RgbaImage::blank(6, 6));
        out.write(png.data(), qint64(png.size()));
    }
    pickedFile = file;
    images::ui::PictureSlotField* avatar = nullptr;
    for (images::ui::PictureSlotField* slot :
         screen->findChildren<images::ui::PictureSlotField*>()) {
        // All slots have the same type, so the one wanted is told by its `role` property.
        if (slot->property("role").toString() == QStringLiteral("avatar")) avatar = slot;
    }
    ASSERT_NE(avatar, nullptr);
    EXPECT_FALSE(avatar->hasPrimary());
    avatar->pickButton()->click();
    settleUntilIdle(screen);
    // Read through a view of the pinned system, because the active system has been switched
    // meanwhile. The check after the next one reads the other system and expects it to have no
    // pictures.
    const auto stored = memberImageOf(runTask(imageStoreOf(address(0x10))->load()), "m4",
                                      images::ImageRole::Avatar);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 6);
    EXPECT_TRUE(runTask(imageStoreOf(address(0x20))->load()).empty());
    EXPECT_TRUE(avatar->hasPrimary());
    ArtSection* section = nullptr;
    // Climbs from the slot through its parents to the first enclosing section, as the slot may sit
    // several layouts deep.
    for (QWidget* w = avatar->parentWidget(); w != nullptr && section == nullptr;
         w = w->parentWidget()) {
        section = qobject_cast<ArtSection*>(w);
    }
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->hasArt());
    // Its own picture replaces the linked profile avatar, saved at once, so nothing is pending.
    EXPECT_EQ(storeA->nodeById("m4")->properties.json()["profileAvatarUrl"], "");
    EXPECT_FALSE(screen->form().hasChanges());
    // The link was dropped by a stored edit of its own, so there is already one undo step before
    // the user saves anything. The later save adds a second one with the same label.
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"update member"}));
    // Saving the rest of the form afterwards keeps the picture and does not bring the link back.
    auto* pronouns = screen->findChild<QLineEdit*>(QStringLiteral("pronounsField"));
    ASSERT_NE(pronouns, nullptr);
    QTest::keyClicks(pronouns, QStringLiteral("she"));
    ASSERT_TRUE(runTask(screen->requestSave()));
    const Json saved = storeA->nodeById("m4")->properties.json();
    EXPECT_EQ(saved["pronouns"], "she");
    EXPECT_EQ(saved["profileAvatarUrl"], "");
    EXPECT_TRUE(memberImageOf(runTask(imageStoreOf(address(0x10))->load()), "m4",
                              images::ImageRole::Avatar));
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"update member", "update member"}));

    // A file that is no picture is refused and stores nothing new.
    const QString text = imageDir.filePath(QStringLiteral("notes.png"));
    {
        QFile out(text);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The name ends like a picture's, but the content is plain text. The refusal thus has to
        // come from reading the content and not from the name.
        out.write("not a picture");
    }
    pickedFile = text;
    avatar->pickButton()->click();
    settleUntilIdle(screen);
    // Still the one avatar stored before: the refused file neither added a picture nor replaced
    // the old one.
    EXPECT_EQ(runTask(imageStoreOf(address(0x10))->load()).size(), 1u);
    EXPECT_FALSE(screen->form().busy);

    // The header's "Change banner image" stores into the banner slot the same way.
    pickedFile = file;
    auto* changeBanner = screen->findChild<QPushButton*>(QStringLiteral("changeBannerImage"));
    ASSERT_NE(changeBanner, nullptr);
    changeBanner->click();
    settleUntilIdle(screen);
    EXPECT_TRUE(memberImageOf(runTask(imageStoreOf(address(0x10))->load()), "m4",
                              images::ImageRole::Banner));

    images::ui::PictureActionSheet* options = avatar->openOptions();
    ASSERT_NE(options, nullptr);
    options->entry("Remove this image")->click();
    // Waits for the slot itself to lose its picture and does not look at the busy flag, so the
    // loop ends on the state the following checks are about.
    for (int i = 0; i < 200 && avatar->hasPrimary(); ++i) {
        QTest::qWait(10);
        settle();
    }
    EXPECT_FALSE(memberImageOf(runTask(imageStoreOf(address(0x10))->load()), "m4",
                               images::ImageRole::Avatar));
    EXPECT_FALSE(avatar->hasPrimary());
}

TEST_F(MemberEditorTest, ReEncodingSettingsCropThePickedPictureFirst) {
    (void)runTask(prefs->setString("image_import.quality_mode", "lossy"));
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    const QString file = imageDir.filePath(QStringLiteral("wide.png"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Twice as wide as high, so that cropping must change it: the largest square inside 12 by
        // 6 is 6 by 6, which is the stored size expected below.
        const std::string png = images::encodePng(images::RgbaImage::blank(12, 6));
        out.write(png.data(), qint64(png.size()));
    }
    pickedFile = file;
    images::ui::PictureSlotField* avatar = nullptr;
    for (images::ui::PictureSlotField* slot :
         screen->findChildren<images::ui::PictureSlotField*>()) {
        if (slot->property("role").toString() == QStringLiteral("avatar")) avatar = slot;
    }
    ASSERT_NE(avatar, nullptr);
    avatar->pickButton()->click();
    images::ui::CropImageDialog* crop = nullptr;
    // Two things are waited for: the dialog must exist, and it must have finished loading the
    // picture, since a crop frame exists only over a loaded one. The wait is limited to 400 steps
    // of 10 ms.
    for (int i = 0; i < 400 && (crop == nullptr || crop->isLoading()); ++i) {
        QTest::qWait(10);
        crop = screen->findChild<images::ui::CropImageDialog*>();
    }
    ASSERT_NE(crop, nullptr);
    EXPECT_TRUE(crop->isVisible());
    EXPECT_EQ(crop->cropRect().width(), crop->cropRect().height());  // an avatar is square
    crop->cropButton()->click();
    settleUntilIdle(screen);
    const auto stored = memberImageOf(runTask(imageStoreOf(address(0x10))->load()), "m1",
                                      images::ImageRole::Avatar);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::pair(stored->width, stored->height), std::pair(int64_t(6), int64_t(6)));
    // The lossy mode set at the start turns the PNG into a JPEG. The test sets no quality, so the
    // 85 checked next is the one used when none was chosen.
    EXPECT_EQ(stored->format, images::ImageFormat::Jpeg);
    EXPECT_EQ(stored->lossyQuality, 85);
}

TEST_F(MemberEditorTest, AnUnpublishedPictureOffersRetryAndDismiss) {
    (void)runTask(prefs->setBool("image_import.publish_public", true));
    // Publishing is switched on, but this test gives neither an endpoint nor a token. The picture
    // is therefore stored on the device and keeps the reason for the failed publication with it.
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    const QString file = imageDir.filePath(QStringLiteral("pub.png"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const std::string png = images::encodePng(images::RgbaImage::blank(8, 8));
        out.write(png.data(), qint64(png.size()));
    }
    pickedFile = file;
    images::ui::PictureSlotField* avatar = nullptr;
    for (images::ui::PictureSlotField* slot :
         screen->findChildren<images::ui::PictureSlotField*>()) {
        if (slot->property("role").toString() == QStringLiteral("avatar")) avatar = slot;
    }
    ASSERT_NE(avatar, nullptr);
    avatar->pickButton()->click();
    settleUntilIdle(screen);
    const auto stored = memberImageOf(runTask(imageStoreOf(address(0x10))->load()), "m1",
                                      images::ImageRole::Avatar);
    ASSERT_TRUE(stored);
    // Nothing to publish to: the picture is kept and says why it is not public.
    EXPECT_EQ(stored->lastUploadError, "Sign in to Mossvane to upload images");
    QLabel* message = nullptr;
    for (int i = 0; i < 200; ++i) {
        // Shown in its section (which may be folded away on this screen size).
        for (auto* label : screen->findChildren<QLabel*>(QStringLiteral("pendingUploadMessage"))) {
            // Tests whether the row itself was hidden, not whether it can be seen. A folded
            // section around it makes `isVisible` false, while `isHidden` speaks of the row alone.
            if (!label->parentWidget()->isHidden()) message = label;
        }
        if (message) break;
        QTest::qWait(10);
    }
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Upload pending, Sign in to Mossvane to upload images");
    auto* dismiss = message->parentWidget()->findChild<QPushButton*>("dismissUploadButton");
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    for (int i = 0; i < 200 && !message->parentWidget()->isHidden(); ++i) QTest::qWait(10);
    EXPECT_TRUE(message->parentWidget()->isHidden());
    // Dismissing ends the wish to publish and keeps the picture: the lookup must still find it,
    // with the flag now cleared.
    EXPECT_FALSE(
        memberImageOf(runTask(imageStoreOf(address(0x10))->load()), "m1", images::ImageRole::Avatar)
            ->wantsRemoteUpload);
}

// Under the shared description: the count from 850 characters, and past 1000 an info icon with
// what the companion services do with a longer text.
TEST_F(MemberEditorTest, TheDescriptionCounterAndItsNoteFollowTheLength) {
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* description = screen->findChild<QPlainTextEdit*>(QStringLiteral("descriptionField"));
    auto* counter = screen->findChild<QLabel*>(QStringLiteral("descriptionLength"));
    auto* note = screen->findChild<QWidget*>(QStringLiteral("descriptionLengthNote"));
    ASSERT_TRUE(description && counter && note);
    // The lengths sit on either side of the two limits: 849 and 850 for the counter, 1000 and 1001
    // for the note. Exactly 1000 is counted but still fits, so it has no note.
    const struct Case {
        int length;
        bool counted;
        bool noted;
    } cases[] = {{849, false, false}, {850, true, false}, {1000, true, false}, {1001, true, true}};
    for (const Case& c : cases) {
        description->setPlainText(QString(c.length, QLatin1Char('a')));
        settle();
        EXPECT_EQ(counter->isVisible(), c.counted) << c.length;
        if (c.counted) {
            EXPECT_EQ(counter->text(), QStringLiteral("%1/1000").arg(c.length));
        }
        EXPECT_EQ(note->isVisible(), c.noted) << c.length;
    }
    auto* icon = note->findChild<QLabel*>(QStringLiteral("descriptionLengthNoteIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_EQ(note->findChild<QLabel*>(QStringLiteral("descriptionLengthNoteText"))->text(),
              "PluralKit and Tallowquill both stop at 1000 characters. Tambrel keeps the whole "
              "thing and sends them a shortened copy.");
    // The counter holds only the count.
    EXPECT_EQ(counter->text(), "1001/1000");
}

TEST_F(MemberEditorTest, TypingAnAtSignMentionsThePickedMember) {
    storeA->upsertNode(node("m2", NodeType::Member, R"({"name":"Bea"})"));
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* description = screen->findChild<QPlainTextEdit*>(QStringLiteral("descriptionField"));
    ASSERT_NE(description, nullptr);
    description->setFocus();
    // The first sign follows a letter, as in a mail address, and must not open the picker. The
    // text ends with a blank, so that the next sign starts a word and does.
    QTest::keyClicks(description, QStringLiteral("Hi mail@x "));
    settle();
    EXPECT_FALSE(screen->mentionField()->isPicking());  // an "@" inside a word is no mention
    QTest::keyClicks(description, QStringLiteral("@b"));
    settle();
    SingleMemberPickerSheet* sheet = screen->mentionField()->sheet();
    ASSERT_NE(sheet, nullptr);
    // The query narrows to Bea; templates and custom fronts are never offered.
    ASSERT_EQ(sheet->list()->count(), 1);
    // The choice replaces the typed query together with its sign and adds a blank: "Hi mail@x @b"
    // becomes "Hi mail@x Bea ". The cursor then stands at the very end, ready for more typing.
    sheet->pickRow(0);
    settle();
    // The source reads Bea's name; the text the editor keeps holds her link.
    EXPECT_EQ(description->toPlainText(), QStringLiteral("Hi mail@x Bea "));
    EXPECT_EQ(description->textCursor().position(), description->toPlainText().size());
    auto* preview =
        screen->findChild<richtext::ui::RichTextView*>(QStringLiteral("descriptionPreview"));
    ASSERT_NE(preview, nullptr);
    // The mention shows as Bea's chip.
    EXPECT_TRUE(preview->document()->toPlainText().endsWith(QStringLiteral("Bea")));
    // The preview ends with the chip although the source ends with a blank, and the chip carries
    // the link to the member rather than the name alone.
    ASSERT_FALSE(preview->links().empty());
    EXPECT_EQ(preview->links().back().kind, richtext::ui::RichTextLink::Kind::Chip);
    EXPECT_EQ(preview->links().back().target, QStringLiteral("tambrel:///members/m2"));
    ASSERT_TRUE(runTask(screen->requestSave()));
    // The stored text holds the member's link where the editor showed the name, so a later rename
    // of the member is followed by the text.
    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["desc"],
              "Hi mail@x tambrel:///members/m2 ");
}

// A stored description opens with its mentions shown by name, and an edit beside one keeps the
// link in the saved text.
TEST_F(MemberEditorTest, TheDescriptionSourceShowsMentionsByName) {
    storeA->upsertNode(node("m2", NodeType::Member, R"({"name":"Bea"})"));
    storeA->upsertNode(
        node("m1", NodeType::Member, R"({"name":"Ash","desc":"with tambrel:///members/m2"})"));
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* description = screen->findChild<QPlainTextEdit*>(QStringLiteral("descriptionField"));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->toPlainText(), QStringLiteral("with Bea"));
    EXPECT_FALSE(screen->saveButton()->isVisible());  // showing a name is no edit
    description->setFocus();
    // `textCursor` gives a copy, so the moved cursor has to be handed back. Typing at the start
    // shifts the mention by the four characters of "Out ", and its link has to move along with the
    // name in the source.
    QTextCursor start = description->textCursor();
    start.setPosition(0);
    description->setTextCursor(start);
    QTest::keyClicks(description, QStringLiteral("Out "));
    settle();
    ASSERT_TRUE(runTask(screen->requestSave()));
    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["desc"], "Out with tambrel:///members/m2");
}

// The editor's member list (for the description's chips and mentions) is read once beside the
// store: the next editor is handed the same list while no member changed, a rename reads that
// member again into a new list, and a list an editor holds never changes under it.
TEST_F(MemberEditorTest, TheMemberListIsKeptBesideTheStoreAndFollowsWrites) {
    storeA->upsertNode(node("m2", NodeType::Member, R"({"name":"Bea"})"));
    // Opens an editor and answers the list its description editor was handed. Comparing these
    // shared pointers asks whether it is the same list object, not merely whether the contents are
    // equal.
    const auto listOf = [&](const std::string& location) {
        MemberEditScreen* screen = openEditor(location);
        EXPECT_NE(screen, nullptr);
        auto* editor =
            screen != nullptr ? screen->findChild<richtext::ui::MarkdownEditor*>() : nullptr;
        EXPECT_NE(editor, nullptr);
        return editor != nullptr ? editor->members() : nullptr;
    };
    const auto namesIn = [](const std::vector<graph::Member>& list) {
        std::vector<std::string> out;
        for (const graph::Member& m : list) out.push_back(m.name);
        return out;
    };
    using Names = std::vector<std::string>;
    const auto first = listOf("/member/m1/edit");
    ASSERT_NE(first, nullptr);
    // Custom fronts are never listed; templates are.
    EXPECT_EQ(namesIn(*first), (Names{"Ash", "Tpl", "Mo", "Bea"}));
    EXPECT_EQ(listOf("/member/new"), first);
    // A write of another record leaves the list as it is.
    storeA->upsertNode(node("tg1", NodeType::Tag, R"({"label":"Garden"})"));
    // The same pointer again, although the store was written to in between: a tag is no member, so
    // the kept list is still good.
    EXPECT_EQ(listOf("/member/m2/edit"), first);

    storeA->upsertNode(node("m2", NodeType::Member, R"({"name":"Bee"})"));
    const auto renamed = listOf("/member/m1/edit");
    ASSERT_NE(renamed, nullptr);
    // A rename gives a new list object. The old one is still held here and must keep the old name,
    // because an open editor may go on reading it while the store moves on.
    EXPECT_NE(renamed, first);
    EXPECT_EQ(namesIn(*renamed), (Names{"Ash", "Tpl", "Mo", "Bee"}));
    EXPECT_EQ(namesIn(*first), (Names{"Ash", "Tpl", "Mo", "Bea"}));

    // Members that come, go or turn into a custom front are read anew, in store order.
    struct Case {
        const char* what;
        std::function<void()> write;
        Names names;
    };
    // The cases build on one another in the same store: the added member is the one that becomes a
    // custom front, and the deletion then leaves three names. Changing their order changes the
    // expected lists.
    const Case cases[] = {
        {"a member added",
         [&] { storeA->upsertNode(node("m3", NodeType::Member, R"({"name":"Cy"})")); },
         {"Ash", "Tpl", "Mo", "Bee", "Cy"}},
        {"a member turned into a custom front",
         [&] {
             storeA->upsertNode(
                 node("m3", NodeType::Member, R"({"name":"Cy","kind":"customFront"})"));
         },
         {"Ash", "Tpl", "Mo", "Bee"}},
        {"a member deleted", [&] { storeA->deleteNode("m2"); }, {"Ash", "Tpl", "Mo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.write();
        const auto list = listOf("/member/m1/edit");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(namesIn(*list), c.names);
    }
}

// A new member's editor has no member pickers: when no list is kept yet it opens without one and
// its preview is handed the members read on a worker, which are then kept for the next editor.
// The pool is held while the editor opens, so that what it shows before it is let go is what it
// showed without the worker.
TEST_F(MemberEditorTest, ANewMembersEditorReadsTheMembersOnAWorkerWhenNoneAreKept) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With a single thread in the pool, one blocked job is enough to hold back everything queued
    // behind it, including the read of the members.
    pool->setMaxThreadCount(1);
    QSemaphore held;
    // Occupies that one thread until the semaphore is released. The lambda uses the local
    // semaphore by reference, so the release has to happen before this function can return.
    pool->start([&held] { held.acquire(); });
    // Built directly and not through a page, so that no `settle` runs and the test decides when
    // the next turn comes.
    auto* screen =
        new MemberEditScreen(*container, std::nullopt, Json::object(), address(0x10), window.get());
    pages.emplace_back(screen);
    // The description comes a turn after the top of the form.
    drainEvents();
    auto* editor = screen->findChild<richtext::ui::MarkdownEditor*>();
    // Kept in a variable and checked only after the release. A fatal check here could return early
    // and leave the worker waiting on a semaphore that no longer exists.
    const bool emptyWhileHeld =
        editor != nullptr && editor->members() != nullptr && editor->members()->empty();
    held.release();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->members(), nullptr);
    EXPECT_TRUE(emptyWhileHeld) << "the members were read on the window's thread";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->members()->empty(); }, 10000));
    // The pool is shared by the whole process, so its former size is restored for the tests that
    // follow.
    pool->setMaxThreadCount(threads);
    std::vector<std::string> names;
    for (const graph::Member& m : *editor->members()) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Ash", "Tpl", "Mo"}));
    MemberEditScreen* next = openEditor("/member/m1/edit");
    ASSERT_NE(next, nullptr);
    // The list read by the worker was kept beside the store: the next editor gets the same object
    // and has nothing to read.
    EXPECT_EQ(next->findChild<richtext::ui::MarkdownEditor*>()->members(), editor->members());
}

// The form from the description down lies below what the opened editor shows: it is built in
// the turn after the rest and the connections section in the turn after that, last in the form,
// and what was typed before they came is kept.
TEST_F(MemberEditorTest, TheLowerFormAndTheConnectionsComeInLaterTurns) {
    auto* screen = new MemberEditScreen(*container, std::string("m1"), Json::object(),
                                        address(0x10), window.get());
    pages.emplace_back(screen);
    ASSERT_NE(screen->findChild<QLineEdit*>(QStringLiteral("nameField")), nullptr);
    // Checked before any event has run, so just what the constructor built is there. The name
    // field exists; the description and the PluralKit card do not yet.
    EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("descriptionField")), nullptr);
    EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("pkCard")), nullptr);
    auto* pronouns = screen->findChild<QLineEdit*>(QStringLiteral("pronounsField"));
    ASSERT_NE(pronouns, nullptr);
    // Typed before the lower parts exist. Their arrival must not reset the form, which the later
    // checks on the form and the saved record confirm.
    QTest::keyClicks(pronouns, QStringLiteral("he"));
    drainEvents();
    auto* card = screen->findChild<QWidget*>(QStringLiteral("pkCard"));
    ASSERT_NE(card, nullptr);
    // Below every other section of the form.
    auto* description = screen->findChild<QWidget*>(QStringLiteral("descriptionField"));
    ASSERT_NE(description, nullptr);
    // Positions mean something only after a layout, so the screen gets a size, is shown and has
    // its events run before they are compared.
    screen->resize(900, 1000);
    screen->show();
    drainEvents();
    // The widgets have different parents, so their positions are translated into the screen's
    // coordinates first. A larger y lies further down.
    EXPECT_GT(card->mapTo(screen, QPoint(0, 0)).y(), description->mapTo(screen, QPoint(0, 0)).y());
    EXPECT_GT(description->mapTo(screen, QPoint(0, 0)).y(),
              pronouns->mapTo(screen, QPoint(0, 0)).y());
    EXPECT_EQ(screen->form().pronouns, "he");
    EXPECT_TRUE(screen->saveButton()->isVisible());
    ASSERT_TRUE(runTask(screen->requestSave()));
    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["pronouns"], "he");
}

TEST_F(MemberEditorTest, OnlyAReplacedAvatarLinkLeavesTheAvatarCache) {
    storeA->upsertNode(
        node("m5", NodeType::Member, R"({"name":"Eli","avatarUrl":"https://a.example/1.png"})"));
    std::vector<std::string> evicted;
    // Replaces the callback that forgets a member's cached avatar with one that notes the id,
    // before the editor is opened.
    container->notifier(systems::syncNotifierProvider).memberService()->callbacks().evictAvatar =
        [&evicted](const std::string& id) { evicted.push_back(id); };
    MemberEditScreen* screen = openEditor("/member/m5/edit");
    ASSERT_NE(screen, nullptr);
    auto* pronouns = screen->findChild<QLineEdit*>(QStringLiteral("pronounsField"));
    auto* link = screen->findChild<QLineEdit*>(QStringLiteral("avatarUrlField"));
    ASSERT_NE(pronouns, nullptr);
    ASSERT_NE(link, nullptr);
    // The first save changes another field, so the avatar link written with it is the same as
    // before and nothing may be evicted. The second save replaces the link and must evict exactly
    // once.
    QTest::keyClicks(pronouns, QStringLiteral("he"));
    ASSERT_TRUE(runTask(screen->requestSave()));
    EXPECT_TRUE(evicted.empty());  // the link stayed: nothing is forgotten
    link->setText(QStringLiteral("https://a.example/2.png"));
    ASSERT_TRUE(runTask(screen->requestSave()));
    EXPECT_EQ(evicted, (std::vector<std::string>{"m5"}));
    EXPECT_EQ(storeA->nodeById("m5")->properties.json()["avatarUrl"], "https://a.example/2.png");
}

TEST_F(MemberEditorTest, DescriptionModesAndTheCustomMaskSlotFollowTheChoice) {
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* description = screen->findChild<QPlainTextEdit*>(QStringLiteral("descriptionField"));
    auto* preview = screen->findChild<QWidget*>(QStringLiteral("descriptionPreviewPane"));
    ASSERT_NE(description, nullptr);
    ASSERT_NE(preview, nullptr);
    struct Mode {
        const char* segment;
        bool editing;
        bool rendering;
    };
    // The order covers preview alone, source alone and both, and ends on both, so the rest of the
    // test runs with the two panes visible.
    for (const Mode mode :
         {Mode{"descriptionMode2", false, true}, Mode{"descriptionMode1", true, false},
          Mode{"descriptionMode0", true, true}}) {
        auto* segment = screen->findChild<QToolButton*>(QString::fromLatin1(mode.segment));
        ASSERT_NE(segment, nullptr);
        segment->click();
        EXPECT_EQ(description->isVisibleTo(screen), mode.editing) << mode.segment;
        EXPECT_EQ(preview->isVisibleTo(screen), mode.rendering) << mode.segment;
    }
    // Looks for the slot afresh on each call, as the slot is deleted when another mask is chosen
    // and a stored pointer would dangle.
    const auto maskField = [screen]() -> images::ui::PictureSlotField* {
        for (images::ui::PictureSlotField* slot :
             screen->findChildren<images::ui::PictureSlotField*>()) {
            if (slot->property("role").toString() == QStringLiteral("mask")) return slot;
        }
        return nullptr;
    };
    EXPECT_EQ(maskField(), nullptr);
    auto* masks = screen->findChild<QComboBox*>(QStringLiteral("cardMaskChooser"));
    ASSERT_NE(masks, nullptr);
    masks->setCurrentIndex(static_cast<int>(graph::CardMask::Custom));
    images::ui::PictureSlotField* mask = maskField();
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(mask->isVisibleTo(screen));
    EXPECT_TRUE(screen->form().hasChanges());
    // Another mask drops the field, and the editor's later refreshes do not reach for it.
    masks->setCurrentIndex(static_cast<int>(graph::CardMask::Oval));
    EXPECT_EQ(maskField(), nullptr);
    // A text change makes the editor refresh its fields after the mask slot was deleted. The test
    // passes only if the editor no longer uses the slot it had built before.
    screen->findChild<QLineEdit*>(QStringLiteral("nameField"))->setText(QStringLiteral("Asha"));
    EXPECT_EQ(screen->form().choices.cardMask, graph::CardMask::Oval);
}

// Scrolling the editor with the wheel passes over fields: one not clicked into keeps its value
// (nothing to save, no question on closing) and the page scrolls; clicked into, it is the
// field's wheel again.
// The display-only chip sits at the end of the display name's label row: it keeps clear of the
// name field above it.
TEST_F(MemberEditorTest, TheDisplayOnlyChipKeepsClearOfTheNameField) {
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* name = screen->findChild<QLineEdit*>(QStringLiteral("nameField"));
    auto* chip = screen->findChild<QToolButton*>(QStringLiteral("displayOnlyToggle"));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(chip, nullptr);
    settle();
    // Both boxes are translated into the screen's coordinates, because name field and chip have
    // different parents.
    const QRect nameBox(name->mapTo(screen, QPoint(0, 0)), name->size());
    const QRect chipBox(chip->mapTo(screen, QPoint(0, 0)), chip->size());
    // `QRect::bottom` is the last row inside the rectangle, top + height - 1. A difference of 8
    // therefore leaves seven clear rows of pixels between the two.
    EXPECT_GE(chipBox.top() - nameBox.bottom(), 8);
}

TEST_F(MemberEditorTest, AWheelTurnOverAFieldNotClickedIntoScrollsThePageInstead) {
    widgets::WheelGuard::install();  // as the application does at start
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* masks = screen->findChild<QComboBox*>(QStringLiteral("cardMaskChooser"));
    ASSERT_NE(masks, nullptr);
    QScrollArea* page = nullptr;
    // Climbs from the field to the scroll area around it, which is the one the wheel is expected
    // to move.
    for (QWidget* w = masks->parentWidget(); w && !page; w = w->parentWidget()) {
        page = qobject_cast<QScrollArea*>(w);
    }
    ASSERT_NE(page, nullptr);
    page->ensureWidgetVisible(masks);
    settle();
    QScrollBar* bar = page->verticalScrollBar();
    // The page must be longer than its view. Otherwise the wheel could not move it and the checks
    // on the scroll position would say nothing.
    ASSERT_GT(bar->maximum(), 0);
    // A real wheel turn never gives such a field the focus by itself either.
    EXPECT_NE(masks->focusPolicy(), Qt::WheelFocus);
    const int index = masks->currentIndex();
    const auto turn = [&](int notches) {
        const QPointF at = QRectF(masks->rect()).center();
        // One notch of a common wheel is 120 units in Qt, so the notches are multiplied by that.
        // The event is sent straight to the field under the pointer, as the window system would
        // deliver it.
        QWheelEvent wheel(at, masks->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(masks, &wheel);
        settle();
    };
    // Towards whichever end the page has room for.
    const int notches = bar->value() < bar->maximum() ? -1 : 1;
    const int scrolled = bar->value();
    turn(notches);
    EXPECT_NE(bar->value(), scrolled);
    EXPECT_EQ(masks->currentIndex(), index);
    // Two turns back after one forward, so the field is passed in both directions. Its value must
    // hold in each, whichever neighbouring entries it has.
    turn(-notches);
    turn(-notches);
    EXPECT_EQ(masks->currentIndex(), index);
    EXPECT_FALSE(screen->form().hasChanges());

    // Focus given with the mouse reason stands for a click into the field, after which the wheel
    // belongs to it.
    masks->setFocus(Qt::MouseFocusReason);
    const int before = bar->value();
    // Turning up chooses the previous entry and turning down the next. From the first entry the
    // turn goes down, from any other up, so there is always an entry to move to and the index must
    // change.
    turn(index > 0 ? 1 : -1);
    EXPECT_NE(masks->currentIndex(), index);
    EXPECT_EQ(bar->value(), before);
    EXPECT_TRUE(screen->form().hasChanges());
}

// A field the user has tabbed into still keeps its value while a wheel scroll that began
// elsewhere carries the page past it; every combo and spin box in the editor, Card mask first.
TEST_F(MemberEditorTest, AScrollThatPassesOverAFocusedFieldLeavesItsValue) {
    widgets::WheelGuard::install();  // as the application does at start
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* masks = screen->findChild<QComboBox*>(QStringLiteral("cardMaskChooser"));
    ASSERT_NE(masks, nullptr);
    // The mask chooser goes first and is skipped in the loop, so it is tested once. The other
    // widgets are taken by asking the guard itself, which brings in a new guarded field without a
    // change here.
    std::vector<QWidget*> fields{masks};
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        if (w != masks && widgets::WheelGuard::guards(w)) fields.push_back(w);
    }
    // Brings three kinds of field to one comparable text: the index of a drop-down, the text of a
    // spin box, the value of a slider. A widget of another kind gives an empty text both times and
    // so compares as unchanged.
    const auto valueOf = [](QWidget* w) {
        if (auto* combo = qobject_cast<QComboBox*>(w))
            return QString::number(combo->currentIndex());
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) return spin->text();
        if (auto* slider = qobject_cast<QAbstractSlider*>(w))
            return QString::number(slider->value());
        return QString();
    };
    // The events carry times made by the test instead of real ones. Turns 40 apart belong to one
    // scroll, and a jump of 5000 starts a new one, so the outcome does not depend on how fast the
    // test runs.
    quint64 now = 1000;
    const auto turn = [&](QWidget* over, int notches) {
        const QPointF at = QRectF(over->rect()).center();
        QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(now);
        now += 40;  // a quick train of notches, as a wheel gives
        QApplication::sendEvent(over, &wheel);
    };
    for (QWidget* field : fields) {
        QScrollArea* page = nullptr;
        for (QWidget* w = field->parentWidget(); w && !page; w = w->parentWidget()) {
            page = qobject_cast<QScrollArea*>(w);
        }
        // Fields outside a scrolling page have nothing to pass over, so they are left out.
        if (!page || !page->viewport()->isAncestorOf(field)) continue;
        page->ensureWidgetVisible(field);
        settle();
        const QString before = valueOf(field);
        field->setFocus(Qt::TabFocusReason);
        // Both directions are tried, since a field standing on its first or last entry would keep
        // its value in one of them anyway.
        for (const int notches : {-1, 1}) {
            // The jump in time ends the previous scroll. The first turn then falls on the page,
            // and the three that follow on the focused field are 40 apart and still belong to it.
            now += 5000;  // a new scroll, begun over the page
            turn(page->viewport(), notches);
            for (int i = 0; i < 3; ++i) turn(field, notches);
            settle();
            EXPECT_EQ(valueOf(field).toStdString(), before.toStdString())
                << field->objectName().toStdString() << " turned " << notches;
        }
    }
    EXPECT_FALSE(screen->form().hasChanges());
    // A turn that starts over the focused field, after the scroll has ended, is the field's.
    masks->setFocus(Qt::TabFocusReason);
    const int index = masks->currentIndex();
    // The pause comes first and the turn starts over the field itself. It has the focus and the
    // scroll is its own, so now the value must change, which shows that the guard is not simply
    // blocking the wheel.
    now += 5000;
    turn(masks, index > 0 ? 1 : -1);
    settle();
    EXPECT_NE(masks->currentIndex(), index);
}

TEST_F(MemberEditorTest, PrivacyAndAdvancedPanelsReachTheRecordAndThePluralKitPatch) {
    // Has to come before the editor opens, because the card's state is built from whether
    // PluralKit can be reached.
    linkPluralKit();
    storeA->upsertNode(
        node("pk1", NodeType::Member,
             R"({"name":"Pia","pkId":"abcde","pkPrivacy":{"name_privacy":"public"}})"));
    MemberEditScreen* screen = openEditor("/member/pk1/edit");
    ASSERT_NE(screen, nullptr);
    auto* status = screen->findChild<QLabel*>(QStringLiteral("pkStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("LINKED"));
    // Write-back is on: the card says that a save goes to PluralKit, and what goes.
    auto* writeback = screen->findChild<QLabel*>(QStringLiteral("pkWritebackNote"));
    ASSERT_NE(writeback, nullptr);
    EXPECT_TRUE(writeback->text().contains(QStringLiteral("proxy tags")));
    auto* privacy = screen->findChild<pluralkit::ui::PkMemberPrivacyPanel*>();
    auto* advanced = screen->findChild<pluralkit::ui::PkMemberAdvancedPanel*>();
    ASSERT_NE(privacy, nullptr);
    ASSERT_NE(advanced, nullptr);
    EXPECT_TRUE(advanced->autoproxySegment(0)->isChecked());        // none stored: "Inherit"
    EXPECT_TRUE(privacy->segment("name_privacy", 1)->isChecked());  // the stored "public"
    EXPECT_EQ(privacy->summary()->text(), QStringLiteral("1 field overridden"));
    EXPECT_FALSE(screen->form().hasChanges());
    privacy->setExpanded(true);
    // Expanding changes the layout in a later turn. A click sent at once would go to where the
    // segments were before.
    drainEvents();  // the opened panel is laid out before it is clicked
    QTest::mouseClick(privacy->segment("visibility", 2), Qt::LeftButton);    // private
    QTest::mouseClick(privacy->segment("name_privacy", 0), Qt::LeftButton);  // "-": key goes
    // One field is still overridden, but another one: choosing "private" for the visibility added
    // an entry and "-" removed the one for the name, so 1 + 1 - 1 = 1.
    EXPECT_EQ(privacy->summary()->text(), QStringLiteral("1 field overridden"));
    advanced->setExpanded(true);
    drainEvents();
    QTest::mouseClick(advanced->autoproxySegment(1), Qt::LeftButton);  // on
    QTest::mouseClick(advanced->ttsSwitch(), Qt::LeftButton);
    EXPECT_TRUE(screen->form().hasChanges());
    ASSERT_TRUE(runTask(screen->requestSave()));  // linked already: no question asked
    const Json props = storeA->nodeById("pk1")->properties.json();
    // The name's entry is gone altogether and not stored as an empty value, which is how "not
    // overridden" is told from a choice.
    EXPECT_EQ(props["pkPrivacy"], Json::parse(R"({"visibility":"private"})"));
    EXPECT_EQ(props["autoproxyEnabled"], true);
    EXPECT_EQ(props["tts"], true);
    // All the changes travel in one patch, sent to the id the member is linked to. The patch holds
    // the same privacy object as the record.
    ASSERT_EQ(pushes->pk.size(), 1u);
    EXPECT_EQ(pushes->pk[0].first, "abcde");
    EXPECT_EQ(pushes->pk[0].second["pkPrivacy"], Json::parse(R"({"visibility":"private"})"));
    EXPECT_EQ(pushes->pk[0].second["tts"], true);
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"update member"}));
    EXPECT_FALSE(screen->form().hasChanges());
}

TEST_F(MemberEditorTest, UnlinkingTheIdHidesTheFrontOnlySwitchAndKeepsItsChoice) {
    linkPluralKit();
    storeA->upsertNode(
        node("pk2", NodeType::Member, R"({"name":"Rue","pkId":"abcde","frontOnlyLink":true})"));
    MemberEditScreen* screen = openEditor("/member/pk2/edit");
    ASSERT_NE(screen, nullptr);
    auto* status = screen->findChild<QLabel*>(QStringLiteral("pkStatus"));
    auto* subtitle = screen->findChild<QLabel*>(QStringLiteral("pkSubtitle"));
    auto* frontOnly = screen->findChild<QWidget*>(QStringLiteral("pkFrontOnly"));
    auto* idField = screen->findChild<pluralkit::ui::PkMemberIdField*>();
    ASSERT_TRUE(status && subtitle && frontOnly && idField);
    EXPECT_EQ(status->text(), QStringLiteral("LINKED"));
    EXPECT_EQ(subtitle->text(), QStringLiteral("abcde · fronting only"));
    EXPECT_FALSE(frontOnly->isHidden());

    // Unlinking changes the form only, and the badge, the subtitle and the switch follow at once
    // without a save.
    QTest::mouseClick(idField->unlinkButton(), Qt::LeftButton);
    EXPECT_EQ(status->text(), QStringLiteral("NOT LINKED"));
    EXPECT_EQ(subtitle->text(), QStringLiteral("No PluralKit member linked yet."));
    EXPECT_TRUE(frontOnly->isHidden());
    // The choice behind the hidden switch stays as it was, so hiding the switch does not count as
    // turning it off.
    EXPECT_TRUE(screen->form().choices.frontOnlyLink);
    EXPECT_TRUE(screen->form().hasChanges());
}

// "Create in PluralKit too?" for a new member: offered only with a token, and its answer
// decides; Cancel writes nothing. A creation PluralKit refuses keeps the member here and says so.
struct CreateInPkCase {
    const char* name;
    bool token;
    int button;  // 0 cancel, 1 local only, 2 create and link; -1: no question expected
    bool saved;
    // Three outcomes share this text: "none" when no such member was stored, empty when it was
    // stored without a link, and the id the recording target hands out when it was created and
    // linked.
    const char* pkId;
    bool refused = false;
    const char* snack = "";
};

class MemberEditorCreateInPk : public MemberEditorTest,
                               public ::testing::WithParamInterface<CreateInPkCase> {};

TEST_P(MemberEditorCreateInPk, AsksAndFollowsTheAnswer) {
    const CreateInPkCase& c = GetParam();
    if (c.token) {
        linkPluralKit();
    } else {
        systems::MemberServiceCallbacks& pk =
            container->notifier(systems::syncNotifierProvider).memberService()->callbacks();
        // Sync and write-back are on here too, so the missing token is the sole difference from
        // the linked set-up. The case thereby shows that the token alone decides whether the
        // question is asked.
        pk.pkBackgroundSyncEnabled = [] { return true; };
        pk.pkWriteBackEnabled = [] { return true; };
    }
    pushes->createRefused = c.refused;
    widgets::SnackBarHost snacks(window.get(), clock);
    MemberEditScreen* screen = openEditor("/member/new");
    ASSERT_NE(screen, nullptr);
    auto* name = screen->findChild<QLineEdit*>(QStringLiteral("nameField"));
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, QStringLiteral("Nova"));
    const size_t before = storeA->nodesOfType(NodeType::Member).size();
    // The save runs until it has to ask, and its task is kept while the dialog is open. Waiting
    // for it here would block, as the answer is only given further down; the finished task is
    // collected after the click.
    QCoro::Task<bool> saving = screen->requestSave();
    settle();
    auto* dialog = window->findChild<pluralkit::ui::CreateInPkDialog*>();
    if (c.button < 0) {
        EXPECT_EQ(dialog, nullptr);
    } else {
        ASSERT_NE(dialog, nullptr);
        // Listed in the order of the numbers used by `button` in the cases: cancel, here only,
        // create and link.
        QPushButton* buttons[] = {dialog->cancelButton(), dialog->localOnlyButton(),
                                  dialog->createButton()};
        buttons[c.button]->click();
        settle();
    }
    EXPECT_EQ(runTask(std::move(saving)), c.saved);
    EXPECT_EQ(storeA->nodesOfType(NodeType::Member).size(), before + (c.saved ? 1 : 0));
    // Stays "none" unless the loop finds the new member. This keeps "not stored" apart from
    // "stored without an id", which gives an empty text.
    std::string pkId = "none";
    for (const graph::GraphNode& n : storeA->nodesOfType(NodeType::Member)) {
        if (n.properties.json().value("name", std::string()) == "Nova") {
            pkId = n.properties.json().value("pkId", std::string());
        }
    }
    EXPECT_EQ(pkId, c.pkId);
    // The condition before the question mark is the whole of "linked or refused", since `||` binds
    // tighter than `?:`. In both cases PluralKit was asked once; in the others it must not have
    // been asked at all.
    EXPECT_EQ(pushes->created.size(), std::string(c.pkId) == "qwert" || c.refused ? 1u : 0u);
    EXPECT_EQ(snacks.current() ? snacks.current()->definition().text : QString(),
              QString::fromUtf8(c.snack));
    snacks.hideCurrent();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemberEditorCreateInPk,
    ::testing::Values(CreateInPkCase{"create and link", true, 2, true, "qwert"},
                      CreateInPkCase{"local only", true, 1, true, ""},
                      CreateInPkCase{"cancel writes nothing", true, 0, false, "none"},
                      CreateInPkCase{"no token no question", false, -1, true, ""},
                      CreateInPkCase{"refused creation is said", true, 2, true, "", true,
                                     "Saved on this device only - PluralKit did not create the "
                                     "member, so it is not linked. Edit and save it again to "
                                     "retry."}),
    [](const auto& p) { return caseName(p.param.name); });

// ---- Which sections each record shows -----------------------------------------------------------

struct SectionsCase {
    const char* name;
    const char* location;
    bool displayName;
    bool membersPicker;
    bool pkIdField;
    // Also marks the new record in this table: the round avatar preview is expected exactly where
    // this notice is.
    bool cardArtNotice;
    bool ignoreSwitches;
    const char* pkBadge;  // empty: no PluralKit card
};

class MemberEditorSections : public MemberEditorTest,
                             public ::testing::WithParamInterface<SectionsCase> {};

TEST_P(MemberEditorSections, ShowTheSectionsOfTheRecord) {
    const SectionsCase& c = GetParam();
    MemberEditScreen* screen = openEditor(c.location);
    ASSERT_NE(screen, nullptr);
    // Asks whether the field exists, not whether it is visible, so a section that is folded away
    // still counts as shown for the record.
    EXPECT_EQ(screen->findChild<QLineEdit*>(QStringLiteral("displayNameField")) != nullptr,
              c.displayName);
    EXPECT_EQ(screen->findChild<MemberPickerField*>() != nullptr, c.membersPicker);
    EXPECT_EQ(screen->findChild<QLineEdit*>(QStringLiteral("pkIdField")) != nullptr, c.pkIdField);
    bool notice = false;
    // Looks at every label and keeps a hit once found. The notice has no object name to search
    // for, so it is recognised by its words.
    for (const QLabel* label : screen->findChildren<QLabel*>()) {
        notice =
            notice || label->text() == QStringLiteral("Save the member first to add card art.");
    }
    EXPECT_EQ(notice, c.cardArtNotice);
    // The PluralKit card: a template's defaults are local only and have no subtitle.
    auto* badge = screen->findChild<QLabel*>(QStringLiteral("pkStatus"));
    // A missing badge is compared as an empty text, the same way the table writes "no PluralKit
    // card". Presence and wording are covered by one check.
    EXPECT_EQ(badge != nullptr ? badge->text() : QString(), QString::fromUtf8(c.pkBadge));
    if (auto* subtitle = screen->findChild<QLabel*>(QStringLiteral("pkSubtitle"))) {
        EXPECT_EQ(subtitle->isHidden(), std::string_view(c.location) == "/member/t1/edit");
    }
    // Only a new record shows the round avatar preview, the badge while there is no link.
    auto* avatar = screen->findChild<NewMemberAvatar*>();
    EXPECT_EQ(avatar != nullptr, c.cardArtNotice);
    if (avatar != nullptr) {
        EXPECT_EQ(avatar->size(), QSize(100, 100));
        EXPECT_FALSE(avatar->showsPicture());
    }
    // Expected only for the member that carries an alter id. The other records have nothing whose
    // switches could be ignored.
    EXPECT_EQ(
        screen->findChild<SettingSwitchRow*>(QStringLiteral("ignoreMossvaneSwitches")) != nullptr,
        c.ignoreSwitches);
    // Nothing in the user texts points at an old release's layout.
    for (const QLabel* label : screen->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("0.4.24")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, MemberEditorSections,
    ::testing::Values(
        SectionsCase{"member", "/member/m1/edit", true, false, true, false, false, "NOT LINKED"},
        SectionsCase{"custom front", "/member/cf1/edit", false, true, false, false, false, ""},
        SectionsCase{"template", "/member/t1/edit", true, false, false, false, false, "LOCAL ONLY"},
        SectionsCase{"new member", "/member/new", true, false, true, true, false, "NOT LINKED"},
        SectionsCase{"alter of the image host bot", "/member/mv1/edit", true, false, true, false,
                     true, "NOT LINKED"}),
    [](const auto& p) { return caseName(p.param.name); });

// The custom front's member list offers only members that can come along with it.
TEST_F(MemberEditorTest, ACustomFrontsMemberListOffersOnlyMembersThatCanComeAlong) {
    // Adds an archived member to the seeds, so that each reason for being left out is present: a
    // template, a custom front and an archived member, with one ordinary member to be offered.
    storeA->upsertNode(node("old", NodeType::Member, R"({"name":"Old","archived":true})"));
    MemberEditScreen* screen = openEditor("/member/cf1/edit");
    ASSERT_NE(screen, nullptr);
    auto* picker = screen->findChild<MemberPickerField*>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->addButton()->text(), QStringLiteral("Add members"));
    picker->addButton()->click();
    widgets::MemberPickerSheet* sheet = nullptr;
    // The sheet is a window of its own, so it is searched among the application's top-level
    // widgets and not below the screen. It may open a little later, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* s = qobject_cast<widgets::MemberPickerSheet*>(w); s && s->isVisible()) {
                sheet = s;
            }
        }
        return sheet != nullptr;
    }));
    QStringList offered;
    // Collects the entries of whatever lists the sheet holds, so the checks do not depend on how
    // it divides its members.
    for (auto* item : sheet->findChildren<QListWidget*>()) {
        for (int i = 0; i < item->count(); ++i) offered << item->item(i)->text();
    }
    EXPECT_TRUE(offered.join(" ").contains("Ash")) << offered.join(" | ").toStdString();
    for (const char* never : {"Tpl", "Tired", "Old"}) {
        EXPECT_FALSE(offered.join(" ").contains(QString::fromLatin1(never)))
            << never << " in " << offered.join(" | ").toStdString();
    }
    sheet->close();
}

// ---- Field pieces ------------------------------------------------------------------------------

TEST(MemberFieldPieces, BirthdayFieldClearsAndHidesTheYear) {
    // The line edit holds the value as text and the field is a face for it. Each action below is
    // checked both in the stored text and in what is displayed.
    QLineEdit text(QStringLiteral("1990-03-05"));
    int changes = 0;
    BirthdayField field(&text, [&changes] { ++changes; });
    EXPECT_EQ(field.display()->text(), QStringLiteral("Mar 5, 1990"));
    // Hiding the year keeps month and day and writes 0004 for the year. The display then leaves
    // the year out, which is how a hidden year is told from a real one.
    field.hideYear()->click();
    EXPECT_EQ(text.text(), QStringLiteral("0004-03-05"));
    EXPECT_EQ(field.display()->text(), QStringLiteral("Mar 5"));
    field.pickDate(2000, 7, 1);  // a pick keeps the hidden year hidden
    EXPECT_EQ(text.text(), QStringLiteral("0004-07-01"));
    field.clearButton()->click();
    EXPECT_EQ(text.text(), QString());
    EXPECT_EQ(field.display()->text(), QStringLiteral("Pick a date"));
    // Hiding, picking and clearing are reported once each. Building the field around an existing
    // value reports nothing.
    EXPECT_EQ(changes, 3);
}

// A custom front's list: the picked members join in the order they are offered (not by id), a
// deleted member has no chip while its id stays, and the button names the members.
TEST(MemberFieldPieces, ACustomFrontsListAddsInOfferedOrderAndHidesDeletedMembers) {
    graph::Member zed;
    zed.id = "z";
    zed.name = "Zed";
    graph::Member ash;
    ash.id = "a";
    ash.name = "Ash";
    graph::Member bee;
    bee.id = "b";
    bee.name = "Bee";
    // The text names one member that exists and one that does not. The second gets no chip, but
    // its id has to stay in the text, or opening and saving the list would lose it.
    QLineEdit text(QStringLiteral("b, gone"));
    MemberPickerField field(&text, {zed, ash, bee}, {});
    field.useCustomFrontRules({zed, ash, bee}, QStringLiteral("Add members"));
    ASSERT_EQ(field.chips().size(), 1u);
    EXPECT_EQ(static_cast<PickedMemberChip*>(field.chips()[0])->nameLabel()->text(), "Bee");
    EXPECT_EQ(field.addButton()->text(), QStringLiteral("Add members"));
    // Passed in order of the ids, with one already in the list. The result keeps "b, gone", does
    // not repeat "b", and adds "z" before "a", because Zed is offered before Ash.
    field.addIds({"a", "b", "z"});
    EXPECT_EQ(parseMemberIdList(text.text().toStdString()),
              (std::vector<std::string>{"b", "gone", "z", "a"}));
}

// A colour value has a clear button at its end while it is set (else a chevron), so a picked
// colour can be taken away again.
TEST(MemberFieldPieces, AColourValueClearsFromItsTrailingButton) {
    QLineEdit text(QStringLiteral("#AABBCC"));
    int changes = 0;
    // Made without a parent, so the smart pointer owns the editor. The line edit is declared
    // before it and therefore outlives it.
    std::unique_ptr<QWidget> editor(newCustomFieldValueEditor(
        fronts::CustomFieldType::Color, &text, QStringLiteral("Aura"), {},
        [&changes] { ++changes; }, nullptr));
    auto* row = editor->findChild<QPushButton*>(QStringLiteral("colorValueEditor"));
    auto* trailing = editor->findChild<QToolButton*>(QStringLiteral("colorValueTrailing"));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(trailing, nullptr);
    // The row shows the colour in small letters although the text holds capitals.
    EXPECT_EQ(row->text(), QStringLiteral("#aabbcc"));
    EXPECT_EQ(trailing->toolTip(), QStringLiteral("Clear"));
    trailing->click();
    EXPECT_EQ(text.text(), QString());
    // One change for the click. Building the row for an existing colour did not count as one.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(row->text(), QString::fromUtf8("Pick a color…"));
    EXPECT_TRUE(trailing->toolTip().isEmpty());  // the chevron now
}

TEST(MemberFieldPieces, MemberPickerFieldRemovesToTheEmptyText) {
    graph::Member a;
    a.id = "a";
    a.name = "Ash";
    // The highest byte is the opacity and the rest is red, green and blue, so the dot is expected
    // in 33, 66, 99.
    a.color = 0xFF336699;
    // Holds the awkward forms at once: an entry with the "member:" prefix, a blank after a comma,
    // an empty entry and a repeated id. Four pieces come down to two chips, Ash and the unknown
    // one.
    QLineEdit text(QStringLiteral("member:a, gone,,a"));
    MemberPickerField field(&text, {a}, {});
    ASSERT_EQ(field.chips().size(), 2u);
    EXPECT_EQ(field.addButton()->text(), QStringLiteral("Add member"));
    auto* known = static_cast<PickedMemberChip*>(field.chips()[0]);
    auto* gone = static_cast<PickedMemberChip*>(field.chips()[1]);
    // A known member: a 14 by 14 dot in its colour and its name.
    EXPECT_EQ(known->nameLabel()->text(), QStringLiteral("Ash"));
    EXPECT_FALSE(known->nameLabel()->font().italic());
    ASSERT_EQ(known->mark()->pixmap().size(), QSize(14, 14));
    // Pixel 7, 7 is at the middle of the 14 by 14 dot, well away from its smoothed edge, so the
    // colour can be compared exactly.
    EXPECT_EQ(known->mark()->pixmap().toImage().pixelColor(7, 7), QColor(0x33, 0x66, 0x99));
    // An id that names no member: the muted italic "Unknown (<id>)" beside a help mark.
    EXPECT_EQ(gone->nameLabel()->text(), QStringLiteral("Unknown (gone)"));
    EXPECT_TRUE(gone->nameLabel()->font().italic());
    EXPECT_EQ(gone->nameLabel()->property("tbText").toString(), QStringLiteral("secondary"));
    EXPECT_NE(gone->mark()->pixmap().toImage().pixelColor(7, 7), QColor(0x33, 0x66, 0x99));
    // Only the close icon removes.
    QTest::mouseClick(gone, Qt::LeftButton);
    EXPECT_EQ(text.text(), QStringLiteral("member:a, gone,,a"));
    EXPECT_EQ(gone->closeButton()->toolTip(), QStringLiteral("Remove"));
    gone->closeButton()->click();
    // Removing rewrites the text from the remaining entries, which also drops the empty piece and
    // the repeated one. The entry that stays keeps its prefix.
    EXPECT_EQ(text.text(), QStringLiteral("member:a"));
    static_cast<PickedMemberChip*>(field.chips()[0])->closeButton()->click();
    EXPECT_EQ(text.text(), QString());
    // The button's words follow the list: "Add member" while something is picked, and the
    // invitation to pick once it is empty.
    EXPECT_EQ(field.addButton()->text(), QStringLiteral("Pick a member…"));
}

TEST(MemberFieldPieces, ValueViewsByType) {
    graph::Member a;
    a.id = "a";
    a.name = "Ash";
    using fronts::CustomFieldType;
    // A value of blanks alone counts as no value, so there is no view to show. Callers have to
    // expect null here.
    EXPECT_EQ(newCustomFieldValueView(CustomFieldType::Text, QStringLiteral("   "), {a}, {}),
              nullptr);
    std::unique_ptr<QWidget> colour(
        newCustomFieldValueView(CustomFieldType::Color, QStringLiteral("#ABCDEF"), {a}, {}));
    ASSERT_NE(colour, nullptr);
    auto* colourText = colour->findChild<QLabel*>(QStringLiteral("colorValueText"));
    ASSERT_NE(colourText, nullptr);
    EXPECT_EQ(colourText->text(), QStringLiteral("#abcdef"));
    auto* swatch = colour->findChild<QLabel*>(QStringLiteral("colorValueSwatch"));
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(swatch->pixmap().size(), QSize(28, 28));  // the swatch, 28 across
    std::string opened;
    // Three pieces, two chips: the repeated id is shown once even though one of the two carries
    // the prefix.
    std::unique_ptr<QWidget> chips(
        newCustomFieldValueView(CustomFieldType::MemberConnection, QStringLiteral("member:a,x,a"),
                                {a}, [&opened](const std::string& id) { opened = id; }));
    ASSERT_NE(chips, nullptr);
    const auto buttons = chips->findChildren<MemberValueChip*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->nameLabel()->text(), QStringLiteral("Ash"));
    EXPECT_EQ(buttons[1]->nameLabel()->text(), QStringLiteral("Unknown member"));
    // A chip without a member has nothing to open, so it is disabled. The known one passes its id
    // to the callback.
    EXPECT_FALSE(buttons[1]->isEnabled());
    buttons[0]->click();
    EXPECT_EQ(opened, "a");
    // A known member's chip: its colour darkened at 85 % under its avatar and its name, bold at
    // 13 pt in the colour lightened; an unknown one sits on the surface with a help mark.
    const QColor darker = widgets::toQColor(shell::darkenColor(a.color, 0.25));
    // `rgb` leaves the opacity out, so the darkened colour is compared here and the opacity
    // separately below, with a small tolerance for rounding.
    EXPECT_EQ(buttons[0]->background().rgb(), darker.rgb());
    EXPECT_NEAR(buttons[0]->background().alphaF(), 0.85, 0.01);
    EXPECT_EQ(buttons[0]->nameLabel()->palette().color(QPalette::WindowText),
              widgets::toQColor(shell::lightenColor(a.color, 0.35)));
    EXPECT_EQ(buttons[0]->nameLabel()->font().pointSizeF(), 13);
    EXPECT_EQ(buttons[0]->nameLabel()->font().weight(), QFont::DemiBold);
    EXPECT_NE(qobject_cast<images::ui::MemberAvatar*>(buttons[0]->mark()), nullptr);
    EXPECT_EQ(buttons[1]->background(), widgets::toQColor(widgets::currentThemeLook().surface));
    auto* help = qobject_cast<QLabel*>(buttons[1]->mark());
    ASSERT_NE(help, nullptr);
    EXPECT_FALSE(help->pixmap().isNull());
    std::unique_ptr<QWidget> chip(
        newCustomFieldValueView(CustomFieldType::Hyperlink, QStringLiteral("tg://x"), {a}, {}));
    // The view is created through the base type, so the cast is the check that a link value
    // becomes a chip. The label comes from the link's scheme, not from its text.
    ASSERT_NE(dynamic_cast<LinkChip*>(chip.get()), nullptr);
    EXPECT_EQ(static_cast<LinkChip*>(chip.get())->info().label, "Telegram");
}

TEST(MemberFieldPieces, LinkChipsOpenOnlyAllowedSchemesAndAskForOthers) {
    struct Case {
        const char* link;
        bool confirmAnswer;
        bool opened;
        int asked;
    };
    // A web link opens without a question, whatever the answer would be. A link of another program
    // asks once and opens only on a yes. A file link and plain text neither ask nor open, although
    // the answer prepared for them is yes.
    const Case cases[] = {{"https://example.org", false, true, 0},
                          {"steam://run/1", false, false, 1},
                          {"steam://run/1", true, true, 1},
                          {"file:///etc/passwd", true, false, 0},
                          {"just text", true, false, 0}};
    for (const Case& c : cases) {
        LinkChip chip(QString::fromUtf8(c.link), false);
        bool opened = false;
        int asked = 0;
        chip.setOpener([&opened](const QString&) { opened = true; });
        // The chip hands over the opening itself as a function. Not calling it is the "no"; the
        // chip has no other way to learn the answer.
        chip.setConfirmer([&asked, &c](const QString&, std::function<void()> open) {
            ++asked;
            if (c.confirmAnswer) open();
        });
        chip.click();
        EXPECT_EQ(opened, c.opened) << c.link;
        EXPECT_EQ(asked, c.asked) << c.link;
    }
}

TEST(MemberFieldPieces, TheSingleMemberPickerFiltersAndClosesWithATap) {
    std::vector<graph::Member> members;
    for (const char* n : {"cole", "Ash", "bea"}) {
        graph::Member m;
        m.id = n;
        m.name = n;
        members.push_back(m);
    }
    // Made with `new` and never deleted here, because the sheet deletes itself after a pick. The
    // guarded pointer turns null when it does.
    auto* sheet = new SingleMemberPickerSheet(members, std::string("Ash"));
    QPointer<SingleMemberPickerSheet> guard(sheet);
    ASSERT_EQ(sheet->list()->count(), 3);
    EXPECT_EQ(sheet->list()->item(2)->text(), QStringLiteral("Ash"));
    // Nothing matches, so the list gives way to the text for an empty result. The next search
    // replaces the words and finds a name in spite of the capitals.
    QTest::keyClicks(sheet->searchField(), QStringLiteral("zz"));
    EXPECT_TRUE(sheet->list()->isHidden());
    EXPECT_FALSE(sheet->emptyText()->isHidden());
    sheet->searchField()->setText(QStringLiteral("BE"));
    ASSERT_EQ(sheet->list()->count(), 1);
    QSignalSpy picked(sheet, &SingleMemberPickerSheet::memberPicked);
    sheet->pickRow(0);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).toString(), QStringLiteral("bea"));
    drainEvents();
    // `deleteLater` is normally carried out when control returns to the event loop. Inside a test
    // function that does not happen by itself, so the pending deletion is sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());  // closed and gone
}

// ---- Picture links: refusals, replaced links, uploads and Discord links.

class PictureLinkTest : public MemberEditorTest {
protected:
    void SetUp() override {
        // The base set-up makes the window the snack bar sits on, so it runs first. The bar is a
        // child of that window and goes with it, which is why nothing deletes it here.
        MemberEditorTest::SetUp();
        snacks = new widgets::SnackBarHost(window.get(), clock);
    }
    // Finds the picture link field around a line edit by going two parents up, so it relies on how
    // deep the edit is nested. It answers null when the edit is missing or something else sits
    // there.
    ImageUrlField* urlField(MemberEditScreen* screen, const char* name) {
        auto* edit = screen->findChild<QLineEdit*>(QString::fromLatin1(name));
        return edit == nullptr ? nullptr
                               : qobject_cast<ImageUrlField*>(edit->parentWidget()->parentWidget());
    }
    QString snack() const {
        return snacks->current() ? snacks->current()->definition().text : QString();
    }
    // Publishing to the loopback broker, which answers `publicUrl`.
    void publishTo(const std::string& publicUrl) {
        (void)runTask(prefs->setString("upload_config.endpoint", broker.url()));
        // The token goes into the secure storage, while the endpoint and the switch are
        // preferences. Tests call this before the pick that is to be published.
        runTask(secure.write("upload_config.auth_token", "broker-token"));
        (void)runTask(prefs->setBool("image_import.publish_public", true));
        broker.setPublicUrl(publicUrl);
    }
    void pickInto(MemberEditScreen* screen, const char* role) {
        const QString file = imageDir.filePath(QStringLiteral("pick.png"));
        QFile out(file);
        // A fatal check in a helper leaves only the helper. The test itself goes on and fails at
        // what it expects from the pick.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const std::string png = images::encodePng(images::RgbaImage::blank(8, 8));
        out.write(png.data(), qint64(png.size()));
        out.close();
        pickedFile = file;
        images::ui::PictureSlotField* slot = nullptr;
        for (images::ui::PictureSlotField* s :
             screen->findChildren<images::ui::PictureSlotField*>()) {
            if (s->property("role").toString() == QLatin1String(role)) slot = s;
        }
        ASSERT_NE(slot, nullptr);
        slot->pickButton()->click();
        // First waits for the work to begin, for up to 100 steps of 5 ms. Without this, the loop
        // below could find the editor idle before the import has started and return too early.
        for (int i = 0; i < 100 && !screen->form().busy; ++i) QTest::qWait(5);
        // Without moving the clock on much: the snack bar is read afterwards.
        for (int i = 0; i < 400 && screen->form().busy; ++i) QTest::qWait(10);
        drainEvents();
    }
    widgets::SnackBarHost* snacks = nullptr;
};

TEST_F(PictureLinkTest, ARefusedHostIsFlaggedUnderTheFieldUnlessItWasSavedBefore) {
    const std::string discord = "https://cdn.discordapp.com/attachments/1/2/b.png";
    // This member already has the refused kind of link from an earlier save. It must be left in
    // peace, while the same link typed into another member is refused.
    storeA->upsertNode(
        node("m6", NodeType::Member, Json{{"name", "Old"}, {"bannerUrl", discord}}.dump()));
    // The new record gets another sentence, as an upload needs a member to belong to. The last two
    // rows are accepted: one because the link was saved before, the other because its host is
    // fine.
    const struct {
        const char* location;
        const char* field;
        QString typed;
        QString expected;  // empty: no refusal
    } cases[] = {
        {"/member/m1/edit", "bannerUrlField", QString::fromStdString(discord),
         "Can't save Discord links for images... Tap \"Move to Mossvane\" or remove the link."},
        {"/member/m1/edit", "cardArtUrlField", "https://files.catbox.moe/x.png",
         "Can't save catbox links for images... Tap \"Move to Mossvane\" or remove the link."},
        {"/member/new", "bannerUrlField", QString::fromStdString(discord),
         "Can't save Discord links for images... Remove the link, then upload the image once "
         "the member exists."},
        {"/member/m6/edit", "bannerUrlField", {}, {}},  // the saved link itself
        {"/member/m1/edit", "avatarUrlField", "https://example.com/a.png", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location + std::string(" ") + c.field);
        MemberEditScreen* screen = openEditor(c.location);
        ASSERT_NE(screen, nullptr);
        ImageUrlField* field = urlField(screen, c.field);
        ASSERT_NE(field, nullptr);
        // An empty text means that the field is left as loaded. Setting it would turn the case of
        // the saved link into one of typing.
        if (!c.typed.isEmpty()) field->edit()->setText(c.typed);
        settle();
        EXPECT_EQ(field->refusal()->isHidden(), c.expected.isEmpty());
        EXPECT_EQ(field->edit()->property("tbInvalid").toBool(), !c.expected.isEmpty());
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(field->refusalText()->text(), c.expected);
            // The sign is the drawn warning triangle in the error colour, not a text glyph.
            auto* sign = field->refusal()->findChild<QWidget*>(QStringLiteral("warningSign"));
            ASSERT_NE(sign, nullptr);
            const QColor danger = widgets::toQColor(widgets::currentThemeLook().danger);
            const QImage drawn = sign->grab().toImage();
            // Searches the drawn sign for one clearly opaque pixel close to the theme's error
            // colour. The margin of 24 per channel allows for smoothed edges, so the exact shape
            // and size do not matter.
            bool inDanger = false;
            for (int y = 0; y < drawn.height() && !inDanger; ++y) {
                for (int x = 0; x < drawn.width() && !inDanger; ++x) {
                    const QColor px = drawn.pixelColor(x, y);
                    inDanger = px.alpha() > 100 && std::abs(px.red() - danger.red()) < 24 &&
                               std::abs(px.green() - danger.green()) < 24 &&
                               std::abs(px.blue() - danger.blue()) < 24;
                }
            }
            EXPECT_TRUE(inDanger);
            for (const QLabel* label : field->refusal()->findChildren<QLabel*>()) {
                // This is the code of the warning sign as a character. It must not appear in a
                // label, since the sign is drawn.
                EXPECT_FALSE(label->text().contains(QChar(0x26A0)));
            }
            EXPECT_FALSE(runTask(screen->requestSave()));  // the save is held back
        }
        EXPECT_EQ(field->edit()->accessibleName(), QStringLiteral("Image URL"));
        // There is something to copy only when the link is more than blanks, so the button follows
        // the trimmed text.
        EXPECT_EQ(field->copyButton()->isEnabled(), !field->edit()->text().trimmed().isEmpty());
    }
}

TEST_F(PictureLinkTest, AnAvatarLinkIsStruckThroughWhileAnotherPictureIsShown) {
    // The member has a link of its own and a different one that is shown in its place. The own
    // link is therefore struck through, with a note, though it is still stored.
    storeA->upsertNode(node("m7", NodeType::Member,
                            R"({"name":"Eve","avatarUrl":"https://example.com/own.png",
                                "profileAvatarUrl":"https://example.com/bot.png"})"));
    MemberEditScreen* screen = openEditor("/member/m7/edit");
    ASSERT_NE(screen, nullptr);
    ImageUrlField* avatar = urlField(screen, "avatarUrlField");
    ASSERT_NE(avatar, nullptr);
    EXPECT_FALSE(avatar->note()->isHidden());
    EXPECT_TRUE(avatar->edit()->font().strikeOut());
    // The profile link being the same link is no replacement.
    avatar->edit()->setText(QStringLiteral("https://example.com/bot.png"));
    settle();
    EXPECT_TRUE(avatar->note()->isHidden());
    EXPECT_FALSE(avatar->edit()->font().strikeOut());

    // A primary picture that was never published replaces any link; the banner with nothing
    // stored is left alone.
    MemberEditScreen* plain = openEditor("/member/m1/edit");
    ASSERT_NE(plain, nullptr);
    // Both links are typed but nothing is stored yet, so neither is struck through. After the pick
    // the avatar link is, while the banner has no stored picture and is left alone.
    urlField(plain, "avatarUrlField")->edit()->setText(QStringLiteral("https://example.com/x.png"));
    urlField(plain, "bannerUrlField")->edit()->setText(QStringLiteral("https://example.com/y.png"));
    settle();
    EXPECT_TRUE(urlField(plain, "avatarUrlField")->note()->isHidden());
    pickInto(plain, "avatar");
    EXPECT_FALSE(urlField(plain, "avatarUrlField")->note()->isHidden());
    EXPECT_TRUE(urlField(plain, "bannerUrlField")->note()->isHidden());
}

TEST_F(PictureLinkTest, APublishedUploadIsTheMembersLinkAtOnce) {
    storeA->upsertNode(node("m8", NodeType::Member,
                            R"({"name":"Fay","pkId":"abcde",
                                "profileAvatarUrl":"https://example.com/bot.png"})"));
    // PluralKit and the upload target are both set up before the editor opens, so the published
    // link can travel on to PluralKit in the same step.
    linkPluralKit();
    publishTo("https://cdn.test/fay.png");
    MemberEditScreen* screen = openEditor("/member/m8/edit");
    ASSERT_NE(screen, nullptr);
    pickInto(screen, "avatar");
    const Json saved = storeA->nodeById("m8")->properties.json();
    // No save was requested: the published link is written to the member as soon as the import is
    // done, and the linked profile picture is emptied with it.
    EXPECT_EQ(saved["avatarUrl"], "https://cdn.test/fay.png");
    EXPECT_EQ(saved["profileAvatarUrl"], "");
    EXPECT_EQ(urlField(screen, "avatarUrlField")->edit()->text(),
              QStringLiteral("https://cdn.test/fay.png"));
    // The link went into the record and the form together, so the two still agree and nothing is
    // left to save.
    EXPECT_FALSE(screen->form().hasChanges());
    EXPECT_TRUE(urlField(screen, "avatarUrlField")->note()->isHidden());  // the same picture
    ASSERT_FALSE(pushes->pk.empty());                                     // pushed like a save
    EXPECT_EQ(pushes->pk.back().first, "abcde");
    EXPECT_EQ(pushes->pk.back().second.value("avatarUrl", Json()), "https://cdn.test/fay.png");

    // A banner goes to the banner link the same way.
    broker.setPublicUrl("https://cdn.test/fay-banner.png");
    // The broker now answers with another link, so the banner's result cannot be mistaken for the
    // avatar's.
    pickInto(screen, "banner");
    EXPECT_EQ(storeA->nodeById("m8")->properties.json()["bannerUrl"],
              "https://cdn.test/fay-banner.png");
    EXPECT_FALSE(screen->form().hasChanges());
}

TEST_F(PictureLinkTest, AnUploadThatCannotBeUsedKeepsTheLocalPictureAndSaysWhy) {
    storeA->upsertNode(node("m9", NodeType::Member,
                            R"({"name":"Gil","avatarUrl":"https://example.com/old.png"})"));
    // A link PluralKit cannot keep is refused with its length, and the old link, which no
    // longer shows the member's picture, is emptied.
    const std::string tooLong = "https://cdn.test/" + std::string(240, 'a') + ".png";
    publishTo(tooLong);
    MemberEditScreen* screen = openEditor("/member/m9/edit");
    ASSERT_NE(screen, nullptr);
    pickInto(screen, "avatar");
    EXPECT_EQ(snack(), QStringLiteral("Uploaded URL is 261 chars (PK limit is 256). Shorten your "
                                      "CDN base or use a shorter id."));
    // Keeping the old link would leave the member with a picture it no longer shows, so the field
    // and the record are emptied, not restored.
    EXPECT_EQ(storeA->nodeById("m9")->properties.json()["avatarUrl"], "");
    EXPECT_EQ(urlField(screen, "avatarUrlField")->edit()->text(), QString());
    EXPECT_FALSE(screen->form().hasChanges());

    // A failed publication keeps the stored picture and tells the reason.
    broker.failStorage(500, "disk full");
    pickInto(screen, "banner");
    EXPECT_TRUE(snack().startsWith(QStringLiteral("Upload failed: "))) << snack().toStdString();
    EXPECT_TRUE(memberImageOf(runTask(imageStoreOf(address(0x10))->load()), "m9",
                              images::ImageRole::Banner));
    // The key is absent and not merely empty: a failed publication writes nothing to the member at
    // all, while the stored picture remains.
    EXPECT_FALSE(storeA->nodeById("m9")->properties.json().contains("bannerUrl"));
    EXPECT_FALSE(screen->form().busy);
}

TEST_F(PictureLinkTest, DiscordLinksWarnAndAskBeforeSavingWithoutADiscordSignIn) {
    const QString discord = QStringLiteral("https://cdn.discordapp.com/attachments/1/2/c.png");
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* warning = screen->findChild<QWidget*>(QStringLiteral("discordLinkWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_NE(warning->findChild<QWidget*>(QStringLiteral("warningSign")), nullptr);
    auto* description = screen->findChild<QPlainTextEdit*>(QStringLiteral("descriptionField"));
    ASSERT_NE(description, nullptr);
    // The link stands inside a sentence here. It does not count as a picture link, because the
    // description has to be the link and nothing else.
    description->setPlainText(QStringLiteral("look: ") + discord);
    settle();
    EXPECT_TRUE(warning->isHidden());  // only a description that is the link alone
    description->setPlainText(discord);
    settle();
    EXPECT_FALSE(warning->isHidden());
    EXPECT_TRUE(hasDiscordImageLink(screen->form(), screen->discordLinkState()));

    // Reads the stored description and not the editor's text, so it becomes true only when a save
    // went through.
    const auto savedDiscordLink = [&] {
        return storeA->nodeById("m1")->properties.json().value("desc", Json("")) ==
               Json(discord.toStdString());
    };
    bool done = false;
    bool result = true;
    // `result` starts as true, so the false of a cancelled save is seen as written and not left
    // over. The lambda is a named local because a coroutine made from it goes on using its
    // captures after the call has returned.
    auto saving = [&]() -> QCoro::Task<void> {
        result = co_await screen->requestSave();
        done = true;
    };
    std::optional<QCoro::Task<void>> pending;
    const auto openSheet = [&]() -> DiscordLoginNeededSheet* {
        // Starts a new save and lets it run up to its question. The task is kept in `pending` so
        // that it lives on while the sheet is open, and a later call replaces the one that has
        // finished.
        done = false;
        pending.emplace(saving());
        settle();
        return screen->findChild<DiscordLoginNeededSheet*>(QStringLiteral("discordLoginNeeded"));
    };

    // Cancel keeps everything unsaved and signs in to nothing.
    DiscordLoginNeededSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->setUpButton()->text(), QStringLiteral("Set up Discord"));
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("saveButton")), nullptr);
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(done);
    EXPECT_FALSE(result);
    EXPECT_FALSE(savedDiscordLink());
    // Cancelling closes the sheet before any sign-in was started, so the counter has not moved.
    EXPECT_EQ(discordSignIns, 0);

    // "Set up Discord" is busy while the sign-in runs; a failed one says why and saves nothing.
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->setUpButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(discordSignIns, 1);
    // The sign-in is now waiting at the gate. Both buttons are locked meanwhile, so the only way
    // forward is for the sign-in to end.
    EXPECT_TRUE(sheet->isBusy());
    EXPECT_EQ(sheet->setUpButton()->text(), QStringLiteral("Opening Discord…"));
    EXPECT_FALSE(sheet->setUpButton()->isEnabled());
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);  // nor does Escape leave while signing in
    settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(
        sheet->findChild<QWidget*>(QStringLiteral("discordLoginSpinner"))->isVisibleTo(sheet));
    const QString failed = QStringLiteral(
        "Discord did not finish signing in. Close the Discord page and try connecting again.");
    // Set while the sign-in is pending and read once the gate opens. A failed sign-in with a
    // sentence leaves the sheet open, the buttons usable again and the save still waiting.
    discordSignInAnswer = DiscordSignInOutcome{false, failed};
    discordGate.trigger();
    settle();
    EXPECT_FALSE(done);
    EXPECT_FALSE(sheet->isBusy());
    EXPECT_TRUE(sheet->setUpButton()->isEnabled());
    EXPECT_TRUE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->errorLabel()->text(), failed);
    EXPECT_FALSE(savedDiscordLink());

    // A cancelled sign-in leaves no error line; the sheet stays for another try.
    QTest::mouseClick(sheet->setUpButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet));
    // An empty sentence means the person cancelled. This is no failure, so the sheet has nothing
    // to report and simply stays.
    discordSignInAnswer = DiscordSignInOutcome{false, QString()};
    discordGate.trigger();
    settle();
    EXPECT_FALSE(done);
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_FALSE(savedDiscordLink());

    // Signed in: the member is saved and the sheet closes with it.
    QTest::mouseClick(sheet->setUpButton(), Qt::LeftButton);
    settle();
    discordSignInAnswer = DiscordSignInOutcome{true, QString()};
    discordGate.trigger();
    // The save runs after the sign-in and may take several turns, so the events are run until the
    // save reports that it is done.
    tambrel::testing::waitUntil([&] {
        if (!done) settle();
        return done;
    });
    ASSERT_TRUE(done);
    EXPECT_TRUE(result);
    EXPECT_TRUE(savedDiscordLink());
    // Three attempts were started: the failed one, the cancelled one and the one that succeeded.
    // The first sheet, closed by Cancel, added none.
    EXPECT_EQ(discordSignIns, 3);
    EXPECT_EQ(screen->findChild<DiscordLoginNeededSheet*>(), nullptr);
    discordSignedIn = false;

    // Signed in to Discord, nothing warns.
    discordSignedIn = true;
    // A new editor is opened because the sign-in is looked up by the editor for itself. The
    // description it loads is the very link that warned before.
    MemberEditScreen* signedIn = openEditor("/member/m1/edit");
    ASSERT_NE(signedIn, nullptr);
    EXPECT_TRUE(signedIn->findChild<QWidget*>(QStringLiteral("discordLinkWarning"))->isHidden());
    EXPECT_FALSE(hasDiscordImageLink(signedIn->form(), signedIn->discordLinkState()));
}

// A custom field whose value is a Discord picture link warns, like the description, while no
// Discord sign-in is stored.
TEST_F(PictureLinkTest, ACustomFieldHoldingADiscordLinkWarnsWithoutADiscordSignIn) {
    storeA->upsertNode(node("cf_pic", NodeType::CustomField,
                            R"({"label":"Picture","order":1,"type":"hyperlink"})"));
    MemberEditScreen* screen = openEditor("/member/m1/edit");
    ASSERT_NE(screen, nullptr);
    auto* warning = screen->findChild<QWidget*>(QStringLiteral("customFieldDiscordWarning"));
    ASSERT_NE(warning, nullptr);
    auto* link = screen->findChild<QLineEdit*>(QStringLiteral("linkValueEditor"));
    ASSERT_NE(link, nullptr);
    settle();
    EXPECT_TRUE(warning->isHidden());
    // Typed letter by letter, so the warning has to appear as soon as the text has become such a
    // link, without a save or a change of focus.
    QTest::keyClicks(link, QStringLiteral("https://media.discordapp.net/attachments/1/2/p.png"));
    settle();
    EXPECT_FALSE(warning->isHidden());
    link->selectAll();
    QTest::keyClicks(link, QStringLiteral("https://example.org/p.png"));
    settle();
    EXPECT_TRUE(warning->isHidden());
}

TEST_F(PictureLinkTest, ConnectedAvatarsChooseWhichPictureTheMemberShows) {
    using fronts::TallowquillInstanceId;
    storeA->upsertNode(
        node("m10", NodeType::Member,
             R"({"name":"Hal","pkId":"hhhhh","avatarUrl":"https://127.0.0.1:9/own.png",
                                "tqAlterIds":{"upstream":"12-34 5"}})"));
    storeA->upsertNode(node("m11", NodeType::Member, R"({"name":"Ivy"})"));
    const struct {
        const char* location;
        bool shown;
    } blocks[] = {{"/member/m1/edit", false}, {"/member/cf1/edit", false}, {"/member/new", false}};
    // Without an avatar link or a signed-in service there is nothing to choose from.
    for (const auto& c : blocks) {
        MemberEditScreen* screen = openEditor(c.location);
        ASSERT_NE(screen, nullptr);
        auto* section = screen->findChild<ConnectedAvatarsSection*>();
        // Either way of showing nothing is accepted: a record may have no section at all, or one
        // that is hidden because it has no rows.
        EXPECT_TRUE(section == nullptr || section->isHidden()) << c.location;
    }

    companions->signedInTo = {TallowquillInstanceId::Upstream, TallowquillInstanceId::MossVane};
    // One server has an empty link and the other a text, so the rows include one that has nothing
    // to choose. Server 42 has a known name, server 77 does not.
    companions->alters["12345"] = {"https://127.0.0.1:9/bot.png", {{"42", ""}, {"77", "x"}}};
    MemberEditScreen* screen = openEditor("/member/m10/edit");
    ASSERT_NE(screen, nullptr);
    settle();
    // Mossvane has no alter for the member; the upstream id is used as its digits alone.
    EXPECT_EQ(companions->reads, (std::vector<std::pair<TallowquillInstanceId, std::string>>{
                                     {TallowquillInstanceId::Upstream, "12345"}}));
    auto* section = screen->findChild<ConnectedAvatarsSection*>();
    ASSERT_NE(section, nullptr);
    std::vector<AvatarSourceRow*> rows = section->rows();
    // The member's own picture, the bot's default and the two servers. The other instance is
    // signed in as well, but knows no alter for this member and so adds no row.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]->label(), "PluralKit / profile URL");
    EXPECT_TRUE(rows[0]->isSelected());
    // A row with a link previews the picture there (here one that cannot be loaded: the broken
    // mark); a row without one keeps the empty box.
    EXPECT_NE(rows[0]->findChild<QWidget*>(QStringLiteral("avatarSourcePicture")), nullptr);
    EXPECT_EQ(rows[2]->findChild<QWidget*>(QStringLiteral("avatarSourcePicture")), nullptr);
    // The picture is fetched in the background, so the broken mark appears some time after the
    // row. It is looked for in the row that has a link.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return rows[0]->findChild<QWidget*>(QStringLiteral("avatarSourceBroken")) != nullptr;
    }));
    EXPECT_EQ(rows[1]->label(), "Tallowquill default");
    QStringList titles;
    for (auto* overrideHeader : section->findChildren<QLabel*>("serverOverrideHeader")) {
        titles << overrideHeader->text();
    }
    EXPECT_EQ(titles, (QStringList{"Night Owls", "Server 77"}));

    // The bot's default avatar for the profile: the own link is struck through meanwhile.
    rows[1]->useButton()->click();
    settle();
    // Choosing a row writes its link into the profile link and leaves the own avatar link
    // untouched. Choosing the own picture later empties the profile link again.
    EXPECT_EQ(screen->form().profileAvatarUrl, "https://127.0.0.1:9/bot.png");
    EXPECT_TRUE(rows[1]->isSelected());
    EXPECT_FALSE(rows[0]->isSelected());
    EXPECT_FALSE(urlField(screen, "avatarUrlField")->note()->isHidden());
    rows[0]->useButton()->click();
    settle();
    EXPECT_EQ(screen->form().profileAvatarUrl, "");
    EXPECT_TRUE(urlField(screen, "avatarUrlField")->note()->isHidden());
    // Rows without a link cannot be chosen.
    EXPECT_FALSE(rows[2]->useButton()->isEnabled());

    // An alter that cannot be read offers a retry, which reads it again.
    companions->failing = true;
    companions->reads.clear();
    // The match applies to both instances, so both try to read the alter and both fail. That gives
    // two retry buttons.
    companions->matches["m11"] = "99";
    companions->alters["99"] = {"https://127.0.0.1:9/ivy.png", {}};
    MemberEditScreen* failing = openEditor("/member/m11/edit");
    ASSERT_NE(failing, nullptr);
    settle();
    QStringList retryTexts;
    const auto retries = failing->findChildren<QPushButton*>("retryCompanionAvatars");
    for (QPushButton* retry : retries) retryTexts << retry->text();
    EXPECT_EQ(retryTexts,
              (QStringList{"Retry loading Mossvane avatars", "Retry loading Tallowquill avatars"}));
    // Beside its retry, each block says what failed instead of still claiming to load.
    QStringList failedSubtitles;
    for (auto* subtitle : failing->findChildren<QLabel*>(QStringLiteral("instanceSubtitle"))) {
        failedSubtitles << subtitle->text();
    }
    EXPECT_EQ(
        failedSubtitles,
        (QStringList{"Mossvane avatars couldn't be loaded; nothing was changed. Retry below.",
                     "Tallowquill avatars couldn't be loaded; nothing was changed. Retry below."}));
    companions->failing = false;
    for (QPushButton* retry : retries) retry->click();
    settle();
    auto* again = failing->findChild<ConnectedAvatarsSection*>();
    // This member has no avatar of its own, so there is no row for it and just the two default
    // rows remain.
    ASSERT_EQ(again->rows().size(), 2u);  // two instances, each with its default row
    EXPECT_EQ(companions->reads.size(), 4u);
}

// The companion bot's avatars are edited in the editor's form of the alter, and the save sends
// them to the bot with the alter's other settings.
TEST_F(PictureLinkTest, ConnectedAvatarsEditTheAltersAvatarsAndTheSaveSendsThem) {
    using fronts::TallowquillInstanceId;
    storeA->upsertNode(
        node("m13", NodeType::Member, R"({"name":"Kit","tqAlterIds":{"mossVane":"55"}})"));
    companions->signedInTo = {TallowquillInstanceId::MossVane};
    // Being signed in is not enough to edit. With the instance writable too, the rows offer upload
    // buttons and the button for another server.
    companions->writable = {TallowquillInstanceId::MossVane};
    companions->alters["55"] = {"https://127.0.0.1:9/kit.png", {{"42", "https://127.0.0.1:9/a"}}};
    MemberEditScreen* screen = openEditor("/member/m13/edit");
    ASSERT_NE(screen, nullptr);
    settle();
    auto* section = screen->findChild<ConnectedAvatarsSection*>();
    ASSERT_NE(section, nullptr);
    auto* block = section->findChild<QWidget*>(QStringLiteral("avatar-source-mossVane"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->findChild<QLabel*>(QStringLiteral("instanceSubtitle"))->text(),
              QStringLiteral("1 server overrides"));
    // Assistive technology hears the block's title and subtitle, and what a press does.
    auto* header =
        block->findChild<QToolButton*>(QStringLiteral("blockHeader"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->accessibleName(), QStringLiteral("Mossvane · 1 server overrides"));
    EXPECT_EQ(header->accessibleDescription(), QStringLiteral("Collapse"));
    header->click();
    EXPECT_EQ(header->accessibleDescription(), QStringLiteral("Expand"));
    // The second click opens the block again, as the rows are typed into below.
    header->click();
    std::vector<AvatarSourceRow*> rows = section->rows();
    ASSERT_EQ(rows.size(), 2u);  // the default row and the one server's row
    ASSERT_NE(rows[0]->linkField(), nullptr);
    EXPECT_EQ(rows[0]->linkField()->placeholderText(), "Mossvane default avatar URL");
    EXPECT_EQ(rows[0]->uploadButton()->toolTip(), "Upload an image for Mossvane default");
    // The upload adds a picture: a camera with a plus.
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    // Icons cannot be compared directly, so both are drawn at the same size and their pixels
    // compared. A different symbol or colour would differ.
    EXPECT_EQ(rows[0]->uploadButton()->icon().pixmap(18).toImage(),
              widgets::icon(widgets::IconKind::AddPhoto, accent, 18).pixmap(18).toImage());
    EXPECT_FALSE(screen->form().hasChanges());

    // The default avatar and the server's link are typed over; a second server is added.
    rows[0]->linkField()->selectAll();
    QTest::keyClicks(rows[0]->linkField(), QStringLiteral("https://127.0.0.1:9/new.png"));
    rows[1]->linkField()->selectAll();
    QTest::keyClicks(rows[1]->linkField(), QStringLiteral("https://127.0.0.1:9/b"));
    EXPECT_TRUE(screen->form().hasChanges());
    auto* add = section->findChild<QPushButton*>(QStringLiteral("addServerAvatar"));
    ASSERT_NE(add, nullptr);
    add->click();
    settle();
    // Fetched again, because adding a server changes the rows and the earlier list holds just two.
    rows = section->rows();
    ASSERT_EQ(rows.size(), 3u);
    QStringList titles;
    for (auto* overrideHeader : section->findChildren<QLabel*>("serverOverrideHeader")) {
        titles << overrideHeader->text();
    }
    EXPECT_EQ(titles, (QStringList{"Night Owls", "New server override"}));
    QList<QLineEdit*> ids = section->findChildren<QLineEdit*>(QStringLiteral("serverOverrideId"));
    ASSERT_EQ(ids.size(), 2);
    // Only digits go into a server id.
    QTest::keyClicks(ids[1], QStringLiteral("9a9"));
    EXPECT_EQ(ids[1]->text(), QStringLiteral("99"));
    EXPECT_EQ(section->findChildren<QLabel*>("serverOverrideHeader").at(1)->text(), "Server 99");
    QTest::keyClicks(rows[2]->linkField(), QStringLiteral("https://127.0.0.1:9/c"));
    EXPECT_EQ(block->findChild<QLabel*>(QStringLiteral("instanceSubtitle"))->text(),
              QStringLiteral("2 server overrides"));

    widgets::EditorSaveButton* save = screen->saveButton();
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    settle();
    // One save makes one write to the companion bot. The values in it are grouped by the
    // instance's key, from which the next line picks the one that was edited.
    ASSERT_EQ(pushes->companionWrites.size(), 1u);
    const Json sent = pushes->companionWrites.back().value("mossVane", Json());
    EXPECT_EQ(sent.value("avatarUrl", Json()), "https://127.0.0.1:9/new.png");
    // The complete map is sent, with the changed link of the first server and the added second
    // one.
    EXPECT_EQ(sent.value("avatarUrlMap", Json()),
              Json({{"42", "https://127.0.0.1:9/b"}, {"99", "https://127.0.0.1:9/c"}}));

    // Removing an override changes the form only.
    QList<QPushButton*> removes =
        section->findChildren<QPushButton*>(QStringLiteral("removeServerOverride"));
    ASSERT_EQ(removes.size(), 2);
    // Nothing further is saved after this. The removed server is gone from the form and the rows,
    // and what was sent before remains as it was.
    removes[0]->click();
    settle();
    const TallowquillAlterForm& form =
        screen->form().alterForms.at(TallowquillInstanceId::MossVane);
    // The remaining row must be the added server, which shows that the button removed its own row
    // and not just the last one.
    ASSERT_EQ(form.avatarRows.size(), 1u);
    EXPECT_EQ(form.avatarRows[0].serverId, "99");
    EXPECT_EQ(section->rows().size(), 2u);
}

// A server whose icon cannot be loaded shows the server mark in its place, "Use for profile"
// shows one person, and a long link under an override takes at most two lines, cut with an
// ellipsis, instead of widening the editor.
TEST_F(PictureLinkTest, ServerOverridesShowTheServerMarkAndAShortenedLink) {
    using fronts::TallowquillInstanceId;
    storeA->upsertNode(
        node("m17", NodeType::Member, R"({"name":"Oz","tqAlterIds":{"mossVane":"59"}})"));
    companions->signedInTo = {TallowquillInstanceId::MossVane};
    // 400 letters without a place to break, so a label that insisted on showing its whole text
    // would force the editor far wider than its window.
    const std::string longLink = "https://127.0.0.1:9/" + std::string(400, 'a') + ".png";
    companions->alters["59"] = {"https://127.0.0.1:9/oz.png", {{"43", longLink}}};
    MemberEditScreen* screen = openEditor("/member/m17/edit");
    ASSERT_NE(screen, nullptr);
    settle();
    auto* section = screen->findChild<ConnectedAvatarsSection*>();
    ASSERT_NE(section, nullptr);
    const QColor muted = widgets::toQColor(widgets::currentThemeLook().textSecondary);

    // The server's icon is loaded in the background and cannot be had, so the substitute appears
    // only after that attempt has failed.
    ASSERT_TRUE(tambrel::testing::waitUntil(
        [&] { return section->findChild<QLabel*>(QStringLiteral("serverIconFallback")); }));
    auto* fallback = section->findChild<QLabel*>(QStringLiteral("serverIconFallback"));
    EXPECT_EQ(
        fallback->pixmap().toImage(),
        widgets::iconPixmap(widgets::IconKind::ServerRack, muted, 20, fallback->devicePixelRatioF())
            .toImage());

    const std::vector<AvatarSourceRow*> rows = section->rows();
    ASSERT_FALSE(rows.empty());
    // The muted colour compared below is the one for a row that is not in use. The check makes
    // sure this row is one.
    ASSERT_FALSE(rows[0]->isSelected());
    EXPECT_EQ(rows[0]->useButton()->icon().pixmap(16).toImage(),
              widgets::icon(widgets::IconKind::Person, muted, 16).pixmap(16).toImage());

    auto* subtitle = section->findChild<QLabel*>(QStringLiteral("serverOverrideSubtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(), QString::fromStdString(longLink));
    // What counts is the width the label demands at least. As long as that is below the section's
    // width, the label cannot push the editor wider.
    EXPECT_LT(subtitle->minimumSizeHint().width(), section->width());
    auto* elided = qobject_cast<widgets::ElidedLabel*>(subtitle);
    ASSERT_NE(elided, nullptr);
    const QStringList lines = elided->shownLines();
    ASSERT_EQ(lines.size(), 2);
    // This is the single character for an ellipsis, not three dots. It has to end the second line,
    // since the rest of the link is cut there.
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
}

// A narrow row puts its actions under the label; a wide one beside it.
TEST(AvatarSourceRowLayout, TheActionsGoUnderTheLabelBelow520) {
    const struct {
        int width;
        bool under;
    } cases[] = {{AvatarSourceRow::kWideRowWidth + 80, false},
                 {AvatarSourceRow::kWideRowWidth, false},
                 {AvatarSourceRow::kWideRowWidth - 1, true},
                 {360, true}};
    for (const auto& c : cases) {
        QWidget window;
        auto* row = new AvatarSourceRow(QStringLiteral("Profile URL"),
                                        QStringLiteral("https://127.0.0.1:9/a.png"), true, &window);
        row->resize(c.width, 200);
        window.resize(c.width, 200);
        window.show();
        // Makes the layout take effect now, so the positions read below belong to the width just
        // set.
        row->layout()->activate();
        EXPECT_EQ(row->isNarrow(), c.under) << c.width;
        // Chosen by position, with the text checked right after it, so a change in the row's parts
        // would show here and not as a strange result of the comparison.
        auto* label = row->findChildren<QLabel*>().at(1);  // after the preview
        EXPECT_EQ(label->text(), QStringLiteral("Profile URL"));
        const QWidget* actions = row->findChild<QWidget*>(QStringLiteral("avatarSourceActions"));
        ASSERT_NE(actions, nullptr);
        // The comparison is itself compared with the expectation, so one line checks both
        // arrangements: under the label for narrow rows, beside it for wide ones.
        EXPECT_EQ(actions->geometry().top() >= label->geometry().bottom(), c.under) << c.width;
    }
}

// An alter the instance's matcher finds once the editor is open gets its block then.
TEST_F(PictureLinkTest, ConnectedAvatarsOfAnAlterMatchedLaterAppear) {
    using fronts::TallowquillInstanceId;
    storeA->upsertNode(node("m16", NodeType::Member, R"({"name":"Nim"})"));
    companions->signedInTo = {TallowquillInstanceId::Upstream, TallowquillInstanceId::MossVane};
    companions->alters["58"] = {"https://127.0.0.1:9/nim.png", {}};
    MemberEditScreen* screen = openEditor("/member/m16/edit");
    ASSERT_NE(screen, nullptr);
    settle();
    auto* section = screen->findChild<ConnectedAvatarsSection*>();
    ASSERT_NE(section, nullptr);
    // Both instances are signed in, but neither has an alter for this member yet. The section
    // exists and is hidden.
    EXPECT_TRUE(section->isHidden());
    companions->matches["m16"] = "58";
    auto* name = screen->findChild<QLineEdit*>(QStringLiteral("nameField"));
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, QStringLiteral("a"));
    settle();
    EXPECT_FALSE(section->isHidden());
    ASSERT_EQ(section->rows().size(), 2u);  // one default row for each instance
    EXPECT_EQ(section->rows()[0]->label(), "Mossvane default");
    EXPECT_EQ(section->rows()[1]->label(), "Tallowquill default");
}

// A read-only instance shows its avatars without letting them change.
TEST_F(PictureLinkTest, ConnectedAvatarsOfAReadOnlyInstanceCannotBeEdited) {
    using fronts::TallowquillInstanceId;
    storeA->upsertNode(node("m14", NodeType::Member, R"({"name":"Lu","tqAlterId":"56"})"));
    // Signed in but not in the writable set, which is all that makes this instance read-only.
    companions->signedInTo = {TallowquillInstanceId::MossVane};
    companions->alters["56"] = {"https://127.0.0.1:9/lu.png", {{"42", ""}}};
    MemberEditScreen* screen = openEditor("/member/m14/edit");
    ASSERT_NE(screen, nullptr);
    settle();
    auto* section = screen->findChild<ConnectedAvatarsSection*>();
    ASSERT_NE(section, nullptr);
    const std::vector<AvatarSourceRow*> rows = section->rows();
    ASSERT_EQ(rows.size(), 2u);
    for (AvatarSourceRow* row : rows) {
        // The link stays visible in a disabled field, so it can still be read. The actions that
        // would change something, uploading, adding and removing, are not built at all.
        ASSERT_NE(row->linkField(), nullptr);
        EXPECT_FALSE(row->linkField()->isEnabled());
        EXPECT_EQ(row->uploadButton(), nullptr);
    }
    EXPECT_EQ(section->findChild<QPushButton*>(QStringLiteral("addServerAvatar")), nullptr);
    EXPECT_EQ(section->findChild<QPushButton*>(QStringLiteral("removeServerOverride")), nullptr);
    EXPECT_FALSE(section->findChild<QLineEdit*>(QStringLiteral("serverOverrideId"))->isEnabled());
}

// An upload for an instance's row stores the picture beside the member's avatar, publishes it
// and puts the published link into the row; a failed publication says so.
TEST_F(PictureLinkTest, AnUploadForAConnectedAvatarFillsItsRow) {
    using fronts::TallowquillInstanceId;
    storeA->upsertNode(node("m15", NodeType::Member,
                            R"({"name":"Mo","avatarUrl":"https://127.0.0.1:9/own.png",
                                "tqAlterIds":{"mossVane":"57"}})"));
    companions->signedInTo = {TallowquillInstanceId::MossVane};
    companions->writable = {TallowquillInstanceId::MossVane};
    // The alter exists with an empty default avatar, so its row starts without a link and whatever
    // appears in it later comes from the upload.
    companions->alters["57"] = {"", {}};
    publishTo("https://cdn.test/mo-bot.png");
    MemberEditScreen* screen = openEditor("/member/m15/edit");
    ASSERT_NE(screen, nullptr);
    settle();
    auto* section = screen->findChild<ConnectedAvatarsSection*>();
    ASSERT_NE(section, nullptr);
    const std::vector<AvatarSourceRow*> rows = section->rows();
    ASSERT_EQ(rows.size(), 2u);
    const QString file = imageDir.filePath(QStringLiteral("bot.png"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const std::string png = images::encodePng(images::RgbaImage::blank(8, 8));
        out.write(png.data(), qint64(png.size()));
    }
    // The picture is cropped to a square first, whatever the import settings.
    const auto upload = [&] {
        // Set anew for each upload, which the test runs twice with the same file: once with a
        // working broker and once with a failing one.
        pickedFile = file;
        rows[1]->uploadButton()->click();
        images::ui::CropImageDialog* crop = nullptr;
        for (int i = 0; i < 400 && (crop == nullptr || crop->isLoading()); ++i) {
            QTest::qWait(10);
            crop = screen->findChild<images::ui::CropImageDialog*>();
        }
        // Returns from the lambda only, so a missing dialog ends this upload and the checks after
        // the call report the rest.
        ASSERT_NE(crop, nullptr);
        crop->cropButton()->click();
        for (int i = 0; i < 400 && screen->form().busy; ++i) QTest::qWait(10);
        drainEvents();
    };
    upload();
    EXPECT_EQ(rows[1]->linkField()->text(), QStringLiteral("https://cdn.test/mo-bot.png"));
    EXPECT_EQ(screen->form().alterForms.at(TallowquillInstanceId::MossVane).avatarUrl,
              "https://cdn.test/mo-bot.png");
    // The link is now part of the form and waits for a save, unlike a picture of the member
    // itself, whose link is written at once.
    EXPECT_TRUE(screen->form().hasChanges());
    // The member still shows its own avatar: the picture is not the primary one.
    const auto stored = runTask(imageStoreOf(address(0x10))->load());
    const auto picture = memberImageOf(stored, "m15", images::ImageRole::Avatar);
    ASSERT_TRUE(picture);
    // The upload is stored among the member's avatars but not made the primary one, so what the
    // member shows elsewhere does not change.
    EXPECT_FALSE(picture->isPrimary);
    EXPECT_EQ(storeA->nodeById("m15")->properties.json()["avatarUrl"],
              "https://127.0.0.1:9/own.png");

    broker.failStorage(500, "disk full");
    upload();
    EXPECT_TRUE(snack().startsWith(QStringLiteral(
        "Image saved on this device, but the upload failed so there is no link to give: ")))
        << snack().toStdString();
    // The failed second upload leaves the row as it was. Clearing it would throw away a link that
    // still works.
    EXPECT_EQ(rows[1]->linkField()->text(), QStringLiteral("https://cdn.test/mo-bot.png"));
}

TEST_F(PictureLinkTest, ATakenPictureLinkGoesToItsFieldWithinPluralKitsLength) {
    // The host part has 17 characters and is filled up to exactly 256, the longest link allowed.
    // One letter more makes the 257 of the refused case.
    const std::string fits = "https://cdn.test/" + std::string(256 - 17, 'a');
    const std::string tooLong = fits + "b";
    // The member starts with a banner link and a linked profile picture. Emptying the banner is
    // therefore a change to save, and the profile link can show whether it was touched.
    storeA->upsertNode(node("m12", NodeType::Member,
                            R"({"name":"Jo","profileAvatarUrl":"https://example.com/p.png",
                                "bannerUrl":"https://example.com/old.png"})"));
    const struct {
        images::ImageRole role;
        std::string link;
        // A pointer to the form's field lets one check serve all roles. The mask's link is kept
        // among the form's choices and has no such field, so null sends the check there.
        std::string MemberEditForm::*field;  // null: the card mask link
        std::string expected;
        QString message;
    } cases[] = {
        {images::ImageRole::Avatar, fits, &MemberEditForm::avatarUrl, fits, {}},
        {images::ImageRole::Banner, fits, &MemberEditForm::bannerUrl, fits, {}},
        {images::ImageRole::Card, fits, &MemberEditForm::cardArtUrl, fits, {}},
        {images::ImageRole::Mask, fits, nullptr, fits, {}},
        {images::ImageRole::Banner, tooLong, &MemberEditForm::bannerUrl, "",
         "Uploaded URL is 257 chars (PK limit is 256). Shorten your CDN base or use a shorter "
         "id."},
    };
    // Each case opens its own editor on the same record. Nothing is saved in between, so no case
    // sees the links another one has taken.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(images::nameOf(c.role)) + " " + std::to_string(c.link.size()));
        MemberEditScreen* screen = openEditor("/member/m12/edit");
        ASSERT_NE(screen, nullptr);
        // The snack bar is shared by all cases. An old message would otherwise be read as the
        // answer to this one.
        snacks->hideCurrent();
        screen->takePictureLink(c.role, c.link);
        const MemberEditForm& form = screen->form();
        EXPECT_EQ(c.field ? form.*c.field : form.choices.cardMaskUrl, c.expected);
        // Only the avatar replaces the linked profile picture.
        EXPECT_EQ(form.profileAvatarUrl,
                  c.role == images::ImageRole::Avatar ? "" : "https://example.com/p.png");
        EXPECT_EQ(snack(), c.message);
        // Holds for the refused link as well: emptying a banner that was stored is a change like
        // any other.
        EXPECT_TRUE(form.hasChanges());
    }
}

}  // namespace
}  // namespace tambrel::members::ui
