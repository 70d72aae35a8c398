#include "members/ui/member_detail_screen.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTranslator>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <functional>
#include <utility>

#include "core/preferences/preference_providers.h"
#include "core/ui/screen_registry.h"
#include "fronts/member_queries.h"
#include "graph/member_lineage.h"
#include "graph/provenance_atoms.h"
#include "history/history_applier.h"
#include "images/image_asset_store.h"
#include "images/ui/member_avatar.h"
#include "images/ui/member_banner_view.h"
#include "members/member_mutations.h"
#include "members/ui/member_screens.h"
#include "members/ui/members_ui_test_support.h"
#include "online/online_account_systems.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "systems/graph_version.h"
#include "systems/system_registry_entry.h"
#include "tags/ui/tag_chips.h"
#include "widgets/emoji_aware_text.h"
#include "widgets/icons.h"
#include "widgets/json_tree_view.h"
#include "widgets/keyboard_hints.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/share_dialog_hooks.h"
#include "widgets/snack_bar.h"

namespace tambrel::members::ui {
namespace {

using graph::EdgeType;
using graph::LineageRelation;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::node;
using testing::spinUntil;

graph::LineageLink linkOf(LineageRelation relation, std::string from, std::string to) {
    graph::LineageLink link;
    link.relation = relation;
    link.from = std::move(from);
    link.to = std::move(to);
    return link;
}

// The real page on a real router, built from the members room's registry as the router view
// builds it.
class MemberDetailScreenTest : public testing::MembersUiFixture {
protected:
    void SetUp() override {
        MembersUiFixture::SetUp();
        addMemberScreens(screens);
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        widgets::markRouterHost(window.get(), *router);
        storeA->upsertNode(node("m1", NodeType::Member,
                                R"({"name":"Ash","pronouns":"they/them","color":"#335577",)"
                                R"("desc":"Keeps the garden.","pkId":"abcde"})"));
    }
    void TearDown() override {
        page.reset();
        router.reset();
        MembersUiFixture::TearDown();
    }

    // Shown and, unless `settled` is false, given a few turns of the event loop.
    MemberDetailScreen* open(const std::string& location, bool settled = true) {
        page.reset();
        router->go("/");
        router->push(location);
        const shell::Router::Page& top = router->current();
        EXPECT_EQ(top.match.route->pattern, "/member/:id");
        const tambrel::ui::ScreenBuilder* builder = screens.find(top.match.route->pattern);
        if (builder == nullptr) return nullptr;
        page.reset((*builder)(tambrel::ui::ScreenRequest{top.match, *router, top.key}));
        page->setParent(window.get());
        page->resize(window->size());
        page->show();
        if (settled) settle();
        return qobject_cast<MemberDetailScreen*>(page.get());
    }
    // The save debounce and the rebuilds run on the fake clock and the event loop.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock.advance(50);
            tambrel::testing::drainEvents();
        }
    }
    static QStringList texts(const QWidget* root, const char* name) {
        QStringList out;
        for (const QLabel* label : root->findChildren<QLabel*>(name)) out << label->text();
        for (const auto* text : root->findChildren<widgets::EmojiAwareText*>(name)) {
            out << text->text();
        }
        return out;
    }
    static QWidget* group(const QWidget* root, const QString& title) {
        for (QWidget* g : root->findChildren<QWidget*>("lineageGroup")) {
            if (g->property("title").toString() == title) return g;
        }
        return nullptr;
    }
    static std::string sysQuery(const systems::WillowAddress& at) {
        return "?sys=" +
               QUrl::toPercentEncoding(QString::fromStdString(at.key()), "!*'()").toStdString();
    }

    tambrel::ui::ScreenRegistry screens;
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<QWidget> page;
};

TEST_F(MemberDetailScreenTest, TheProfileShowsTheMemberAndEditGoesToTheEditor) {
    storeA->upsertNode(node("t1", NodeType::Tag, R"({"label":"Garden","order":0})"));
    storeA->upsertEdge(edge("edge_tag_m1_t1", "m1", "t1", EdgeType::TaggedWith));
    storeA->upsertNode(node("cf1", NodeType::CustomField,
                            R"({"label":"Flower","order":0,"symbol":"*","type":"text"})"));
    storeA->upsertNode(
        node("cf2", NodeType::CustomField, R"({"label":"Blank","order":1,"type":"text"})"));
    storeA->upsertNode(node("m1", NodeType::Member,
                            R"({"name":"Ash","pronouns":"they/them","color":"#335577",)"
                            R"("desc":"Keeps the garden.","pkId":"abcde",)"
                            R"("customFields":{"cf1":"rose","cf2":"  "}})"));
    MemberDetailScreen* screen = open("/member/m1");
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->profile(), nullptr)
        << (screen->notice() ? screen->notice()->text().toStdString() : "no notice");
    EXPECT_EQ(texts(screen, "profileName"), QStringList{"Ash"});
    EXPECT_EQ(texts(screen, "profilePronouns"), QStringList{"they/them"});
    const auto* about = screen->findChild<richtext::ui::RichTextView*>("profileAbout");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->document()->toPlainText(), QStringLiteral("Keeps the garden."));
    EXPECT_EQ(texts(screen, "profilePkId"), QStringList{"PK: abcde"});
    auto* strip = screen->findChild<tags::ui::TagChipStrip*>("memberTags");
    ASSERT_NE(strip, nullptr);
    const auto chips = strip->chips();
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0]->tag().label, "Garden");
    EXPECT_TRUE(chips[0]->isButton());
    // Only the field with a value gets a card, its symbol before its label.
    const auto cards = screen->findChildren<QWidget*>("customFieldCard");
    ASSERT_EQ(cards.size(), 1);
    EXPECT_TRUE(cards[0]->findChild<QLabel*>()->text().startsWith("* Flower:"));
    EXPECT_EQ(screen->providerTabs() != nullptr, true);  // PluralKit-linked: its tab shows

    ASSERT_NE(screen->editButton(), nullptr);
    EXPECT_EQ(screen->editButton()->toolTip(), "Edit Ash");
    QTest::mouseClick(screen->editButton(), Qt::LeftButton);
    EXPECT_EQ(router->location(), "/member/m1/edit");

    QTest::mouseClick(chips[0], Qt::LeftButton);
    EXPECT_EQ(router->location(), "/tag/t1");
}

// Custom fields that do not read leave a sentence in their section, not a card that looks empty.
TEST_F(MemberDetailScreenTest, UnreadableCustomFieldsSaySoInTheirSection) {
    storeA->upsertNode(node("cf1", NodeType::CustomField, R"({"label":5,"type":"text"})"));
    storeA->upsertNode(
        node("m2", NodeType::Member, R"({"name":"Bea","customFields":{"cf1":"rose"}})"));
    MemberDetailScreen* screen = open("/member/m2");
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->profile(), nullptr);
    EXPECT_EQ(texts(screen, "customFieldsUnreadable"),
              QStringList{"This member's custom fields could not be read, so they are not shown "
                          "here. Nothing was changed."});
    EXPECT_TRUE(texts(screen, "profileEmpty").isEmpty());
}

// A member with no description, tags, fields or fronts: the page says there is nothing yet
// instead of leaving the body blank; one with a description does not.
TEST_F(MemberDetailScreenTest, AMemberWithNothingOnTheCardSaysSo) {
    storeA->upsertNode(node("m2", NodeType::Member, R"({"name":"Bea"})"));
    MemberDetailScreen* screen = open("/member/m2");
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->profile(), nullptr);
    EXPECT_EQ(texts(screen, "profileEmpty"),
              QStringList{"Nothing on this card yet. Edit it to add a description, tags or "
                          "custom fields."});
    screen = open("/member/m1");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(texts(screen, "profileEmpty").isEmpty());
}

// With keyboard navigation on, the edit button over the header shows the open key, and the
// key opens the editor as the button does.
TEST_F(MemberDetailScreenTest, TheOpenKeyShownOnTheEditButtonOpensTheEditor) {
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Ash"})"));
    settle();
    (void)tambrel::testing::runTask(
        container->notifier(keyboardNavStyleProvider).set(KeyboardNavStyle::Emacs));
    settle();
    MemberDetailScreen* screen = open("/member/m1");
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->editButton(), nullptr);
    auto* hinted = screen->findChild<widgets::HintedEditButton*>();
    ASSERT_NE(hinted, nullptr);
    EXPECT_EQ(hinted->button(), screen->editButton());
    EXPECT_TRUE(
        testing::spinUntil([&] { return hinted->badge()->text() == QStringLiteral("Ctrl-m"); }));
    auto* listener = screen->findChild<widgets::OpenKeyListener*>();
    ASSERT_NE(listener, nullptr);
    listener->setFocus();
    QTest::keyClick(listener, Qt::Key_M);  // a bare m is not the key
    EXPECT_EQ(router->location(), "/member/m1");
    QTest::keyClick(listener, Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(router->location(), "/member/m1/edit");
}

// An id that names no member says so; a member deleted while its page shows closes the page,
// which says why through the window.
TEST_F(MemberDetailScreenTest, AnUnknownIdShowsANoticeAndADeletedMemberClosesThePage) {
    widgets::SnackBarHost snacks(window.get(), clock);
    MemberDetailScreen* missing = open("/member/nobody");
    ASSERT_NE(missing, nullptr);
    ASSERT_NE(missing->notice(), nullptr);
    EXPECT_EQ(missing->notice()->text(), "This member is not in this system.");
    EXPECT_EQ(missing->profile(), nullptr);
    EXPECT_EQ(router->location(), "/member/nobody");

    MemberDetailScreen* shown = open("/member/m1");
    ASSERT_NE(shown->profile(), nullptr);
    runTask(deleteMember(notifier().scopeFor(a), "m1"));
    settle();
    EXPECT_EQ(router->location(), "/");
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("This member was deleted, so its page closed."));
}

// The front history view switched while the preferences file refuses it still switches, and the
// page says the choice was not kept.
TEST_F(MemberDetailScreenTest, AFrontHistoryViewTheFileRefusesSaysSo) {
    widgets::SnackBarHost snacks(window.get(), clock);
    storeA->upsertNode(node("fe", NodeType::FrontEvent, R"({"startTime":77,"memberIds":["m1"]})"));
    MemberDetailScreen* screen = open("/member/m1");
    ASSERT_NE(screen, nullptr);
    const bool before = container->read(frontHistoryCollapsedProvider);
    auto* heading = screen->findChild<QToolButton*>(QStringLiteral("recentFrontsHeading"));
    ASSERT_NE(heading, nullptr);
    prefs.refuseWrites();
    heading->click();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return snacks.current() != nullptr; }));
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("Couldn't save this choice \u2014 it applies until you restart."));
    EXPECT_NE(container->read(frontHistoryCollapsedProvider), before);
    prefs.refuseWrites(false);
}

// The front history heading's mark says what a tap does: unfold the list from the totals, fold
// the list back into them.
TEST_F(MemberDetailScreenTest, TheFrontHistoryHeadingShowsWhatATapDoes) {
    struct Case {
        bool collapsed;
        const char* text;
        widgets::IconKind mark;
    };
    const Case cases[] = {{true, "FRONT STATS", widgets::IconKind::ExpandMore},
                          {false, "RECENT FRONTERS", widgets::IconKind::ExpandLess}};
    storeA->upsertNode(node("fe", NodeType::FrontEvent, R"({"startTime":77,"memberIds":["m1"]})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        (void)tambrel::testing::runTask(
            container->notifier(frontHistoryCollapsedProvider).set(c.collapsed));
        MemberDetailScreen* screen = open("/member/m1");
        ASSERT_NE(screen, nullptr);
        auto* heading = screen->findChild<QToolButton*>(QStringLiteral("recentFrontsHeading"));
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->text(), QString::fromUtf8(c.text));
        const QColor ink = widgets::toQColor(widgets::currentThemeLook().textSecondary);
        EXPECT_EQ(heading->icon().pixmap(16, 16).toImage(),
                  widgets::icon(c.mark, ink, 16).pixmap(16, 16).toImage());
    }
}

// The front history section shows while some front event lists the member, and follows the
// events written under the open page: one listing it, the list rewritten without it, a second
// event deleted again. A custom front named by an event only as its custom front has no history
// of its own here.
TEST_F(MemberDetailScreenTest, TheFrontHistoryShowsWhileAFrontEventListsTheMember) {
    struct Case {
        const char* step;
        std::function<void(graph::InMemoryGraphStore&)> write;
        bool shown;
    };
    const Case cases[] = {
        {"no event", [](graph::InMemoryGraphStore&) {}, false},
        {"an event lists it",
         [](graph::InMemoryGraphStore& store) {
             store.upsertNode(
                 node("fe1", NodeType::FrontEvent, R"({"startTime":77,"memberIds":["m2","m1"]})"));
         },
         true},
        {"the list rewritten without it",
         [](graph::InMemoryGraphStore& store) {
             store.upsertNode(
                 node("fe1", NodeType::FrontEvent, R"({"startTime":77,"memberIds":["m2"]})"));
         },
         false},
        {"a later event lists it",
         [](graph::InMemoryGraphStore& store) {
             store.upsertNode(
                 node("fe2", NodeType::FrontEvent, R"({"startTime":99,"memberIds":["m1"]})"));
         },
         true},
        {"that event deleted", [](graph::InMemoryGraphStore& store) { store.deleteNode("fe2"); },
         false},
    };
    storeA->upsertNode(node("m2", NodeType::Member, R"({"name":"Bo"})"));
    MemberDetailScreen* screen = open("/member/m1");
    ASSERT_NE(screen, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        c.write(*storeA);
        container->notifier(systems::graphVersionProvider).bump();
        settle();
        ASSERT_NE(screen->profile(), nullptr);
        EXPECT_EQ(screen->findChild<QToolButton*>("recentFrontsHeading") != nullptr, c.shown);
    }
    storeA->upsertNode(node("cf", NodeType::Member, R"({"name":"Calm","kind":"customFront"})"));
    storeA->upsertNode(node("fe3", NodeType::FrontEvent,
                            R"({"startTime":120,"memberIds":["m2"],"customFrontId":"cf"})"));
    MemberDetailScreen* custom = open("/member/cf");
    ASSERT_NE(custom->profile(), nullptr);
    EXPECT_EQ(custom->findChild<QToolButton*>("recentFrontsHeading"), nullptr);
}

TEST_F(MemberDetailScreenTest, AFusionShowsItsPartsAndUnfusesFromTheProfile) {
    storeA->upsertNode(node("p1", NodeType::Member, R"({"name":"Part one"})"));
    storeA->upsertNode(node("p2", NodeType::Member, R"({"name":"Part two"})"));
    storeA->upsertNode(node("f", NodeType::Member, R"({"name":"Fused","kind":"fusion"})"));
    for (const char* part : {"p1", "p2"}) {
        storeA->upsertEdge(linkOf(LineageRelation::FusedFrom, "f", part).toEdge());
    }
    MemberDetailScreen* screen = open("/member/f");
    QWidget* fused = group(screen, "fused from");
    ASSERT_NE(fused, nullptr);
    EXPECT_EQ(fused->findChildren<widgets::LabeledTapSurface*>("lineageRow").size(), 2);
    ASSERT_NE(screen->profile()->unfuseButton(), nullptr);
    // Parting a fusion wears the split mark, not the swap arrows of a change of place.
    const QColor ink = widgets::toQColor(widgets::currentThemeLook().textPrimary);
    EXPECT_EQ(screen->profile()->unfuseButton()->icon().pixmap(16).toImage(),
              widgets::icon(widgets::IconKind::CallSplit, ink, 16).pixmap(16).toImage());

    QTest::mouseClick(screen->profile()->unfuseButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] {
        settle();
        return screen->profile() != nullptr && screen->profile()->unfuseButton() == nullptr;
    }));
    fused = group(screen, "fused from");
    ASSERT_NE(fused, nullptr);
    EXPECT_EQ(fused->findChildren<widgets::LabeledTapSurface*>("lineageRow").size(), 2);
    EXPECT_EQ(texts(fused, "lineageNote"), QStringList{"Unfused"});
    EXPECT_EQ(undoLabels().back(), "unfuse");

    // A row opens the part's page.
    QTest::mouseClick(fused->findChildren<widgets::LabeledTapSurface*>("lineageRow")[0],
                      Qt::LeftButton);
    EXPECT_EQ(router->location(), "/member/p1");
}

TEST_F(MemberDetailScreenTest, LineageGroupsByKind) {
    struct Case {
        const char* name;
        const char* props;
        std::vector<graph::LineageLink> links;
        const char* title;  // null: no group at all
        const char* note;   // null: no note
    };
    const Case cases[] = {
        {"custom front that stays out of the front",
         R"({"name":"Work","kind":"customFront","leavesFront":false})",
         {linkOf(LineageRelation::Contains, "x", "p1")},
         "members",
         "Not added to front with it."},
        {"custom front that joins the front",
         R"({"name":"Work","kind":"customFront"})",
         {linkOf(LineageRelation::Contains, "x", "p1")},
         "members",
         "Added to front with it."},
        {"a fusion without parts has no group",
         R"({"name":"F","kind":"fusion"})",
         {},
         nullptr,
         nullptr},
        {"a form",
         R"({"name":"F","kind":"form"})",
         {linkOf(LineageRelation::FormOf, "x", "p1")},
         "form of",
         nullptr},
        {"split from, for any kind",
         R"({"name":"S"})",
         {linkOf(LineageRelation::SplitFrom, "x", "p1")},
         "split from",
         nullptr},
    };
    storeA->upsertNode(node("p1", NodeType::Member, R"({"name":"Part"})"));
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "x" + std::to_string(n++);
        storeA->upsertNode(node(id, NodeType::Member, c.props));
        for (graph::LineageLink link : c.links) {
            link.from = id;
            storeA->upsertEdge(link.toEdge());
        }
        MemberDetailScreen* screen = open("/member/" + id);
        ASSERT_NE(screen->profile(), nullptr) << c.name;
        const auto groups = screen->findChildren<QWidget*>("lineageGroup");
        if (c.title == nullptr) {
            EXPECT_TRUE(groups.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(groups.size(), 1) << c.name;
        EXPECT_EQ(groups[0]->property("title").toString(), c.title) << c.name;
        EXPECT_EQ(texts(groups[0], "lineageNote"), c.note ? QStringList{c.note} : QStringList{})
            << c.name;
    }
}

// A linked service's tab names each field as a person reads it: a custom field by its label,
// a field of the member in words, never the stored key.
TEST_F(MemberDetailScreenTest, TheSimplyPluralTabShowsFieldLabelsNotKeys) {
    storeA->upsertNode(node("m3", NodeType::Member, R"({"name":"Cy"})"));
    storeA->upsertNode(
        node("cf_sp_spf1", NodeType::CustomField, R"({"label":"Favourite food","order":0})"));
    struct Atom {
        const char* id;
        const char* field;
        const char* value;
    };
    const Atom atoms[] = {
        {"sa1", "customFields.cf_sp_spf1", "Plums"},
        {"sa2", "avatarUrl", "https://example.org/cy.png"},
        {"sa3", "displayName", "Cy!"},
        {"sa4", "customFields.cf_gone", "Left over"},
    };
    for (const Atom& given : atoms) {
        graph::FieldAtom atom;
        atom.id = given.id;
        atom.targetNodeId = "m3";
        atom.field = given.field;
        atom.value = given.value;
        atom.provenance = graph::AtomProvenance::SpApi;
        atom.sourceRev = 1;
        storeA->upsertNode(atom.toNode());
    }
    MemberDetailScreen* screen = open("/member/m3");
    QTabWidget* tabs = screen->providerTabs();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "Simply Plural");
    EXPECT_EQ(texts(tabs->widget(1), "snapshotKey"),
              (QStringList{"Favourite food", "Avatar link", "Display name", "Cf gone"}));
    EXPECT_EQ(texts(tabs->widget(1), "snapshotValue"),
              (QStringList{"Plums", "https://example.org/cy.png", "Cy!", "Left over"}));
}

// A value the service sent as a list or an object reads as a tree of its entries, not as one
// line of its stored text.
TEST_F(MemberDetailScreenTest, ALinkedValueThatIsNoTextShowsAsATree) {
    storeA->upsertNode(node("m4", NodeType::Member, R"({"name":"Di"})"));
    graph::FieldAtom atom;
    atom.id = "fa_tags";
    atom.targetNodeId = "m4";
    atom.field = "proxyTags";
    atom.value = Json::parse(R"([{"prefix":"d:","suffix":null}])");
    atom.provenance = graph::AtomProvenance::PkApi;
    atom.sourceRev = 1;
    storeA->upsertNode(atom.toNode());
    MemberDetailScreen* screen = open("/member/m4");
    QTabWidget* tabs = screen->providerTabs();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    const auto trees = tabs->widget(1)->findChildren<widgets::JsonTreeView*>();
    ASSERT_EQ(trees.size(), 1);
    QStringList lines;
    for (const auto& line : trees[0]->lines()) lines << line.plainText();
    EXPECT_EQ(lines, (QStringList{"[", "  {", "    \"prefix\": \"d:\",", "    \"suffix\": null",
                                  "  }", "]"}));
    EXPECT_TRUE(texts(tabs->widget(1), "snapshotValue").isEmpty());
}

// Another system's member, opened by its address while A is active: its page reads that
// system's graph (the linked snapshot tabs too), and a system the user may not edit offers no
// edit button and no unfuse.
TEST_F(MemberDetailScreenTest, AnotherSystemsPageReadsThatSystemAndFollowsItsEditRights) {
    storeB->upsertNode(node("m2", NodeType::Member, R"({"name":"Bo","pkId":"zyxwv"})"));
    graph::FieldAtom shown;
    shown.id = "fa1";
    shown.targetNodeId = "m2";
    shown.field = "pronouns";
    shown.value = "he/him";
    shown.provenance = graph::AtomProvenance::PkApi;
    shown.sourceRev = 1;
    storeB->upsertNode(shown.toNode());
    graph::FieldAtom hidden = shown;
    hidden.id = "fa2";
    hidden.field = "_internal";
    storeB->upsertNode(hidden.toNode());

    MemberDetailScreen* screen = open("/member/m2" + sysQuery(b));
    ASSERT_NE(screen->profile(), nullptr);
    EXPECT_EQ(screen->pinnedAddress(), b);
    QTabWidget* tabs = screen->providerTabs();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Tambrel");
    EXPECT_EQ(tabs->tabText(1), "PluralKit");
    const QStringList keys = texts(tabs->widget(1), "snapshotKey");
    EXPECT_EQ(keys, (QStringList{"Linked ID", "Pronouns"}));
    EXPECT_EQ(texts(tabs->widget(1), "snapshotValue"), (QStringList{"zyxwv", "he/him"}));
    ASSERT_NE(screen->editButton(), nullptr);
    QTest::mouseClick(screen->editButton(), Qt::LeftButton);
    EXPECT_EQ(router->location(), "/member/m2/edit" + sysQuery(b));

    // A communal system is not the user's to edit.
    const systems::WillowAddress communal = history::testing::address(0x40, false);
    systems::StoreRef shared = load(communal);
    shared->upsertNode(node("f", NodeType::Member, R"({"name":"F","kind":"fusion"})"));
    shared->upsertNode(node("p1", NodeType::Member, R"({"name":"P"})"));
    shared->upsertEdge(linkOf(LineageRelation::FusedFrom, "f", "p1").toEdge());
    MemberDetailScreen* readOnly = open("/member/f" + sysQuery(communal));
    ASSERT_NE(readOnly->profile(), nullptr);
    EXPECT_EQ(readOnly->editButton(), nullptr);
    EXPECT_NE(group(readOnly, "fused from"), nullptr);
    EXPECT_EQ(readOnly->profile()->unfuseButton(), nullptr);
    EXPECT_EQ(readOnly->providerTabs(), nullptr);
}

// The tab of values from a portable file is named in the translator's words.
TEST_F(MemberDetailScreenTest, ThePortableFileTabNameIsTranslated) {
    class Shouting final : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            if (QByteArrayView(context) != "LinkedSnapshot") return {};
            return QString::fromUtf8(source).toUpper();
        }
        bool isEmpty() const override { return false; }
    };
    Shouting shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    graph::FieldAtom imported;
    imported.id = "fa1";
    imported.targetNodeId = "m1";
    imported.field = "pronouns";
    imported.value = "they/them";
    imported.provenance = graph::AtomProvenance::PortableImport;
    imported.sourceRev = 1;
    storeA->upsertNode(imported.toNode());
    MemberDetailScreen* screen = open("/member/m1");
    QTabWidget* tabs = screen->providerTabs();
    ASSERT_NE(tabs, nullptr);
    // Last of the tabs, as the portable file is the last of the sources.
    EXPECT_EQ(tabs->tabText(tabs->count() - 1), QStringLiteral("PORTABLE FILE"));
}

TEST_F(MemberDetailScreenTest, ShareProfileOpensTheShareDialogThroughTheHook) {
    EXPECT_EQ(open("/member/m1")->findChild<QToolButton*>("memberShareAction"), nullptr);
    std::vector<sharing::ShareSubject> opened;
    widgets::shareDialogHooks(screens).openShareDialog = [&opened](QWidget*,
                                                                   sharing::ShareSubject subject) {
        opened.push_back(std::move(subject));
    };
    tambrel::ui::markScreensHost(window.get(), &screens);
    // Public links are kept by the online account: a system not on it offers no share.
    MemberDetailScreen* screen = open("/member/m1");
    EXPECT_EQ(screen->findChild<QToolButton*>("memberShareAction"), nullptr);
    ASSERT_NE(screen->editButton(), nullptr);
    runTask(container->notifier(online::onlineAccountSystemsProvider).add(a.namespace_hex()));
    settle();
    auto* share = screen->findChild<QToolButton*>("memberShareAction");
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->toolTip(), QStringLiteral("Share profile"));
    // A labelled action floating over the page's lower right corner, not one of the header's
    // picture buttons: it stays in reach while the profile scrolls.
    EXPECT_EQ(share->text(), QStringLiteral("Share profile"));
    EXPECT_EQ(share->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_FALSE(share->icon().isNull());
    ASSERT_NE(screen->profile(), nullptr);
    EXPECT_FALSE(screen->profile()->isAncestorOf(share));
    EXPECT_TRUE(share->isVisible());
    const QRect onScreen(share->mapTo(screen, QPoint(0, 0)), share->size());
    EXPECT_TRUE(screen->rect().contains(onScreen));
    EXPECT_GT(onScreen.left(), screen->width() / 2);
    EXPECT_GT(onScreen.top(), screen->height() / 2);
    QTest::mouseClick(share, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].kind, "member");
    EXPECT_EQ(opened[0].name, "Ash");
    EXPECT_EQ(opened[0].pronouns, "they/them");
    EXPECT_EQ(opened[0].description, "Keeps the garden.");
    EXPECT_EQ(opened[0].imageOwnerId, "m1");
    ASSERT_TRUE(screen->pinnedAddress().has_value());
    EXPECT_EQ(opened[0].address.key(), screen->pinnedAddress()->key());

    // A member of a communal system is not the user's to share.
    const systems::WillowAddress communal = history::testing::address(0x40, false);
    systems::StoreRef shared = load(communal);
    shared->upsertNode(node("c1", NodeType::Member, R"({"name":"C"})"));
    runTask(
        container->notifier(online::onlineAccountSystemsProvider).add(communal.namespace_hex()));
    EXPECT_EQ(open("/member/c1" + sysQuery(communal))->findChild<QToolButton*>("memberShareAction"),
              nullptr);
    tambrel::ui::markScreensHost(window.get(), nullptr);
}

TEST_F(MemberDetailScreenTest, TheTagLimitCountsTheRestInItsBadge) {
    storeA->upsertNode(node("sys", NodeType::System, R"({"username":"Home","tagDisplayLimit":0})"));
    for (const char* tag : {"t1", "t2"}) {
        storeA->upsertNode(node(tag, NodeType::Tag, R"({"label":"T"})"));
        storeA->upsertEdge(
            edge(std::string("edge_tag_m1_") + tag, "m1", tag, EdgeType::TaggedWith));
    }
    MemberDetailScreen* screen = open("/member/m1");
    ASSERT_NE(screen->profile(), nullptr);
    auto* strip = screen->findChild<tags::ui::TagChipStrip*>("memberTags");
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->chips().empty());
    ASSERT_NE(strip->badge(), nullptr);
    EXPECT_EQ(strip->badge()->text(), "+2");
    // The badge opens every tag.
    strip->badge()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->chips().size() == 2; }));
}

}  // namespace
}  // namespace tambrel::members::ui

namespace tambrel::members::ui {
namespace {

std::string pngOf(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out.toStdString();
}

images::ImageAsset pictureOf(const std::string& owner, images::ImageRole role) {
    images::ImageAsset asset;
    asset.id = owner + "_" + std::string(images::nameOf(role));
    asset.ownerType = "member";
    asset.ownerId = owner;
    asset.role = role;
    asset.format = images::ImageFormat::Png;
    asset.createdAt = images::ImageDateTime::fromParts(2024, 1, 1);
    asset.isPrimary = true;
    return asset;
}

// Waits by the wall clock: pictures are read on workers.
void waitUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 20000) {
        tambrel::testing::drainEvents();
        QThread::msleep(2);
    }
}

TEST_F(MemberDetailScreenTest, AnotherSystemsMemberShowsItsPicturesFromThatSystemsStore) {
    storeB->upsertNode(node("m2", NodeType::Member, R"({"name":"Bo"})"));
    const auto storeOfB = images->forKey(b.namespace_hex());
    (void)tambrel::testing::runTask(
        storeOfB->putAsset(pictureOf("m2", images::ImageRole::Avatar), pngOf(8, 8)));
    (void)tambrel::testing::runTask(
        storeOfB->putAsset(pictureOf("m2", images::ImageRole::Banner), pngOf(16, 9)));
    MemberDetailScreen* screen = open("/member/m2" + sysQuery(b));
    ASSERT_NE(screen->profile(), nullptr);
    auto* avatar = screen->findChild<images::ui::MemberAvatar*>("member-profile-portrait");
    ASSERT_NE(avatar, nullptr);
    waitUntil([avatar] { return avatar->shown() == images::ui::AvatarSource::Stored; });
    EXPECT_EQ(avatar->shown(), images::ui::AvatarSource::Stored);
    // The banner picture stands in the header in place of the gradient.
    auto* banner = screen->findChild<images::ui::MemberBannerView*>("memberBanner");
    ASSERT_NE(banner, nullptr);
    waitUntil([banner] { return banner->hasPicture(); });
    EXPECT_TRUE(banner->showsStoredPicture());

    // Ash of the active system has neither: the header keeps its gradient.
    MemberDetailScreen* plain = open("/member/m1");
    ASSERT_NE(plain->profile(), nullptr);
    banner = plain->findChild<images::ui::MemberBannerView*>("memberBanner");
    ASSERT_NE(banner, nullptr);
    settle();
    EXPECT_FALSE(banner->hasPicture());
    // Bo is not in the active system: without the address the page says so.
    MemberDetailScreen* inActive = open("/member/m2");
    EXPECT_EQ(inActive->profile(), nullptr);
    EXPECT_NE(inActive->notice(), nullptr);
}

// A large system given other records wholesale under an open page (as a merge or an undo gives
// them) is read on workers before the page is built again: until then the page shows what it
// showed, and then what a page opened on the new records shows. The pool is held meanwhile, so
// that what the page shows before it is let go is what it showed without the workers; the
// window is hidden meanwhile, as the page is when another page covers it, since painting takes
// the pool too.
// The portrait is a rounded square: framed (radius 25, a 3 px border in the member's colour)
// unless the member chose "Remove profile frame" (radius 28, no border).
// The shown name: white with its outline, emoji apart, cut with an ellipsis after 4 lines.
TEST_F(MemberDetailScreenTest, TheNameTakesAtMostFourLines) {
    const std::string longName = "Wren 🌿 " + std::string(60, 'w') + " " + std::string(60, 'v') +
                                 " " + std::string(60, 'u') + " " + std::string(60, 't') + " end";
    storeA->upsertNode(node("mw", NodeType::Member, Json{{"name", longName}}.dump()));
    MemberDetailScreen* screen = open("/member/mw");
    ASSERT_NE(screen->profile(), nullptr);
    auto* name = screen->findChild<widgets::EmojiAwareText*>("profileName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->style().maxLines, 4);
    EXPECT_TRUE(name->style().outline);
    const QStringList lines = name->linesAt(160);
    EXPECT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
}

// The name column takes the width beside the portrait: a name that fits there stays on one
// line right next to it, with or without pronouns.
TEST_F(MemberDetailScreenTest, TheNameStandsBesideThePortraitOnOneLineWhenItFits) {
    for (const Json& props : {Json{{"name", "Juniper Ashgrove"}, {"pronouns", "she/her"}},
                              Json{{"name", "Sam"}}, Json{{"name", "Wren of the Long Hollow"}}}) {
        SCOPED_TRACE(props.dump());
        storeA->upsertNode(node("mz", NodeType::Member, props.dump()));
        window->resize(900, 600);
        MemberDetailScreen* screen = open("/member/mz");
        ASSERT_NE(screen->profile(), nullptr);
        auto* name = screen->findChild<widgets::EmojiAwareText*>("profileName");
        auto* portrait = screen->findChild<QWidget*>("member-profile-portrait");
        ASSERT_NE(name, nullptr);
        ASSERT_NE(portrait, nullptr);
        const int portraitRight = portrait->mapTo(screen, QPoint(portrait->width(), 0)).x();
        const int nameLeft = name->mapTo(screen, QPoint(0, 0)).x();
        EXPECT_GE(nameLeft, portraitRight);
        EXPECT_LE(nameLeft - portraitRight, 24);
        EXPECT_GE(name->width(), 400);
        EXPECT_EQ(name->linesAt(name->width()).size(), 1);
    }
}

TEST_F(MemberDetailScreenTest, ThePortraitIsFramedUnlessTheMemberRemovedTheFrame) {
    struct Case {
        const char* props;
        double radius;
        double border;
    };
    for (const Case& c : {Case{R"({"name":"Fay","color":"#336699"})", 25, 3},
                          Case{R"({"name":"Fay","removeProfileFrame":true})", 28, 0}}) {
        SCOPED_TRACE(c.props);
        storeA->upsertNode(node("mf", NodeType::Member, c.props));
        MemberDetailScreen* screen = open("/member/mf");
        ASSERT_NE(screen->profile(), nullptr);
        auto* portrait = screen->findChild<images::ui::MemberAvatar*>("member-profile-portrait");
        ASSERT_NE(portrait, nullptr);
        EXPECT_EQ(portrait->portraitRadius(), c.radius);
        EXPECT_EQ(portrait->frame().ringWidth, c.border);
    }
}

TEST_F(MemberDetailScreenTest, ALargeSystemReplacedUnderThePageIsReadOnWorkersFirst) {
    constexpr int kMembers = 2'000;
    const auto fill = [](graph::InMemoryGraphStore& store, const std::string& name) {
        store.upsertNode(
            node("m1", NodeType::Member,
                 R"({"name":")" + name + R"(","desc":"Keeps the garden.","pkId":"abcde"})"));
        for (int i = 0; i <= kMembers; ++i) {
            const std::string id = i == kMembers ? "m1" : "mm" + std::to_string(i);
            if (i < kMembers) {
                store.upsertNode(node(id, NodeType::Member,
                                      R"({"name":"Member )" + std::to_string(i) + R"("})"));
            }
            graph::FieldAtom atom;
            atom.id = "atom_" + id;
            atom.targetNodeId = id;
            atom.field = "displayName";
            atom.value = name + " " + std::to_string(i);
            atom.provenance = graph::AtomProvenance::SpApi;
            atom.sourceRev = 1;
            store.upsertNode(atom.toNode());
        }
    };
    // The names shown, then each tab with the values it shows.
    const auto shownOn = [](const MemberDetailScreen& screen) {
        QStringList out = texts(&screen, "profileName");
        if (const QTabWidget* tabs = screen.providerTabs()) {
            for (int i = 0; i < tabs->count(); ++i) {
                out << QStringLiteral("[%1]").arg(tabs->tabText(i))
                    << texts(tabs->widget(i), "snapshotValue");
            }
        }
        return out.join(QLatin1Char('|')).toStdString();
    };
    fill(*storeA, "Ash");
    MemberDetailScreen* screen = open("/member/m1");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !texts(screen, "profileName").isEmpty(); }));
    const std::string before = shownOn(*screen);
    ASSERT_EQ(before, "Ash|[Tambrel]|[PluralKit]|abcde|[Simply Plural]|Ash 2000");

    const systems::StoreRef replaced = systems::testing::storeWith(R"({"username":"Home"})");
    fill(*replaced, "Ashen");
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore held;
    window->hide();
    pool->start([&held] { held.acquire(); });
    registry().replaceStore(
        a, replaced, systems::buildSystemRegistryEntry(a, *replaced, registry().entryFor(a)));
    settle();
    const std::string waiting = shownOn(*screen);
    held.release();
    window->show();
    EXPECT_EQ(waiting, before) << "the page read the new records on the window's thread";
    EXPECT_TRUE(spinUntil([&] { return texts(screen, "profileName") == QStringList{"Ashen"}; }));
    pool->setMaxThreadCount(threads);
    const std::string after = shownOn(*screen);

    MemberDetailScreen* fresh = open("/member/m1");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(after, shownOn(*fresh));
    EXPECT_EQ(after, "Ashen|[Tambrel]|[PluralKit]|abcde|[Simply Plural]|Ashen 2000");
}

// A large system rewound by an undo under an open page: the records after each of the three
// steps (`after[k]`, k = 1..3: m1 renamed "Ash k" and one member more, "Extra k") and before
// them (`after[0]`). Taking a member away again reads the whole roster again.
struct Rewound {
    std::vector<graph::StoreRecords> after;
};
Rewound threeStepsOnALargeSystem(graph::InMemoryGraphStore& store) {
    for (int i = 0; i < 2'000; ++i) {
        store.upsertNode(node("mm" + std::to_string(i), NodeType::Member,
                              R"({"name":"Member )" + std::to_string(i) + R"("})"));
    }
    Rewound out;
    out.after.push_back(store.records());
    for (int k = 1; k <= 3; ++k) {
        const std::string n = std::to_string(k);
        store.upsertNode(node("m1", NodeType::Member, R"({"name":"Ash )" + n + R"("})"));
        store.upsertNode(node("extra" + n, NodeType::Member, R"({"name":"Extra )" + n + R"("})"));
        out.after.push_back(store.records());
    }
    return out;
}

// Each step of the rewind is read on workers before the page is built again, the third as the
// first: until then the page shows what it showed (the window is drawn no more meanwhile, as
// painting takes the pool too), and then exactly what a page opened on those records shows.
TEST_F(MemberDetailScreenTest, EveryStepOfAnUndoOnALargeSystemIsReadOnWorkersFirst) {
    const Rewound rewound = threeStepsOnALargeSystem(*storeA);
    MemberDetailScreen* screen = open("/member/m1");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(spinUntil([&] { return texts(screen, "profileName") == QStringList{"Ash 3"}; }));
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    for (int k = 2; k >= 0; --k) {
        SCOPED_TRACE(k);
        const QStringList before = texts(screen, "profileName");
        pool->setMaxThreadCount(1);
        QSemaphore held;
        window->setUpdatesEnabled(false);
        pool->start([&held] { held.acquire(); });
        history::restoreStoreTo(*storeA, rewound.after[k]);
        container->notifier(systems::graphVersionProvider).bump();
        settle();
        const QStringList waiting = texts(screen, "profileName");
        held.release();
        window->setUpdatesEnabled(true);
        EXPECT_EQ(waiting, before) << "the page read the restored records on the window's thread";
        const QString expected = k == 0 ? QStringLiteral("Ash") : QStringLiteral("Ash %1").arg(k);
        EXPECT_TRUE(
            spinUntil([&] { return texts(screen, "profileName") == QStringList{expected}; }));
        pool->setMaxThreadCount(threads);
    }
    const QStringList pronouns = texts(screen, "profilePronouns");
    const QStringList pk = texts(screen, "profilePkId");
    MemberDetailScreen* fresh = open("/member/m1");
    ASSERT_TRUE(spinUntil([&] { return fresh->profile() != nullptr; }));
    EXPECT_EQ(texts(fresh, "profileName"), QStringList{"Ash"});
    EXPECT_EQ(pronouns, texts(fresh, "profilePronouns"));
    EXPECT_EQ(pk, texts(fresh, "profilePkId"));
}

// A page covered by another while the undo rewinds (as the action history covers it) shows the
// rewound member as soon as it shows again, before the event loop turns: never the member as it
// was before the undo.
TEST_F(MemberDetailScreenTest, APageCoveredDuringAnUndoShowsTheRestoredMemberAtOnce) {
    const Rewound rewound = threeStepsOnALargeSystem(*storeA);
    MemberDetailScreen* screen = open("/member/m1");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(spinUntil([&] { return texts(screen, "profileName") == QStringList{"Ash 3"}; }));
    window->hide();
    for (int k = 2; k >= 0; --k) {
        history::restoreStoreTo(*storeA, rewound.after[k]);
        container->notifier(systems::graphVersionProvider).bump();
        // Each step's reads end before the next step: what the page needs is kept by then.
        ASSERT_TRUE(spinUntil([&] { return !fronts::memberRosterNeedsReading(*storeA); }));
        settle();
    }
    window->show();
    EXPECT_EQ(texts(screen, "profileName"), QStringList{"Ash"});
    ASSERT_NE(screen->profile(), nullptr);
    EXPECT_EQ(texts(screen, "profilePronouns"), QStringList{"they/them"});
    EXPECT_EQ(texts(screen, "profilePkId"), QStringList{"PK: abcde"});
}

// Opened on a large system, the page shows a spinner while workers read every member and front
// event: what they read reaches the page through the event loop, so the page's first build,
// before the loop turns, has read none of them.
TEST_F(MemberDetailScreenTest, AFirstOpenOnALargeSystemIsReadOnWorkersFirst) {
    // The pool is held from the writes on: no worker, the page's or another reader's, may finish
    // a read of the system before the page's first build has been looked at.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore held;
    pool->start([&held] { held.acquire(); });
    // Let go however the test ends, so the pool never waits for ever.
    struct LetGo {
        QSemaphore& held;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) held.release();
        }
        ~LetGo() { now(); }
    } letGo{held};
    for (int i = 0; i < 2'000; ++i) {
        storeA->upsertNode(node("mm" + std::to_string(i), NodeType::Member,
                                R"({"name":"Member )" + std::to_string(i) + R"("})"));
    }
    MemberDetailScreen* screen = open("/member/m1", /*settled=*/false);
    ASSERT_NE(screen, nullptr);
    // The spinner is the page's content (the layout shows it a turn later).
    const QWidget* reading = screen->findChild<QWidget*>("memberDetailReading");
    EXPECT_TRUE(reading != nullptr && reading->parentWidget() == screen);
    // The shared loading indicator, 72 across and labelled.
    const QWidget* loading = screen->findChild<QWidget*>("memberDetailLoading");
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->minimumSize(), QSize(72, 72));
    EXPECT_EQ(loading->accessibleName(), QStringLiteral("Loading"));
    EXPECT_TRUE(texts(screen, "profileName").isEmpty())
        << "the page read the members on the window's thread";
    letGo.now();
    EXPECT_TRUE(spinUntil([&] { return !texts(screen, "profileName").isEmpty(); }));
    pool->setMaxThreadCount(threads);
    EXPECT_EQ(screen->findChild<QWidget*>("memberDetailReading"), nullptr);
    EXPECT_NE(screen->profile(), nullptr);
}

TEST_F(MemberDetailScreenTest, BackAndEscapeLeaveThePage) {
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escape key" : "back button");
        MemberDetailScreen* shown = open("/member/m1");
        ASSERT_NE(shown->profile(), nullptr);
        if (escape) {
            QTest::keyClick(shown, Qt::Key_Escape);
        } else {
            shown->findChild<QToolButton*>("profileBack")->click();
        }
        tambrel::testing::drainEvents();
        EXPECT_EQ(router->location(), "/");
    }
}

// An id is one segment of the location, whatever it holds.
TEST(MemberLocation, KeepsTheIdInItsSegment) {
    const systems::WillowAddress other = history::testing::address(0x40, false);
    const systems::WillowAddress active = history::testing::address(0x42, true);
    EXPECT_EQ(memberLocation("a/b?c", true, std::nullopt, std::nullopt), "/member/a%2Fb%3Fc/edit");
    EXPECT_EQ(memberLocation("m", false, active, active), "/member/m");
    const std::string key = other.key();
    EXPECT_EQ(memberLocation("m#1", true, other, active).rfind("/member/m%231/edit?sys=", 0), 0u);
    EXPECT_EQ(memberLocation("m", false, other, active).find(':'), std::string::npos) << key;
}

}  // namespace
}  // namespace tambrel::members::ui
