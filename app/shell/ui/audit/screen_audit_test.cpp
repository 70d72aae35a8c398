// The screen audit: every registered route of the running application, in each look and at two
// window sizes, on a small fixture profile (two members, one fronting, a tag, a custom field, a
// second system on the device). Each route opens in a fresh root view, built in another look
// and then switched, so a look that does not reach live widgets shows up as well. The crawl
// then presses every enabled button and menu item of every route once.
//
// TAMBREL_AUDIT_ROUTES=/deck,/settings* runs some routes only; TAMBREL_AUDIT_SKIP=picker → Front
// leaves presses out of the crawl; TAMBREL_AUDIT_TRACE=1 prints each press;
// TAMBREL_AUDIT_SIZES=900x600 one size; --gtest_filter=ScreenAudit.Dark one look. Pictures:
// <build>/screenshots/audit/.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <functional>
#include <memory>
#include <set>

#include "core/clock.h"
#include "core/json.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/setting_enums.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/ui/screen_registry.h"
#include "fronts/front_queries.h"
#include "graph/front_event.h"
#include "graph/graph_node.h"
#include "graph/instant.h"
#include "keys/willow_keystore.h"
#include "members/custom_field_service.h"
#include "members/system_node_provider.h"
#include "onboarding/onboarding_flow.h"
#include "onboarding/ui/about_credits_page.h"
#include "onboarding/ui/onboarding_pages.h"
#include "shell/route_table.h"
#include "shell/router.h"
#include "shell/shell_hooks.h"
#include "shell/theme_settings.h"
#include "shell/ui/application.h"
#include "shell/ui/audit/crawl_support.h"
#include "shell/ui/audit/press_judge.h"
#include "shell/ui/audit/screen_checks.h"
#include "shell/ui/audit/window_audit.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/shell_screens.h"
#include "systems/graph_version.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

using tambrel::testing::runTask;

// ---- What may stand ---------------------------------------------------------------------------

// Findings that cannot be mended without breaking a colour pair or a size the screens are bound
// to: the check, the look (null: every look), the widget's path or a piece of it (null: any), a
// piece of the measured figure, and the reason. Keep it short.
struct Allowed {
    const char* check;
    const char* look;
    const char* widget;
    const char* figure;  // e.g. "#text on #background", as the finding gives it
    const char* reason;
};
constexpr Allowed kAllowed[] = {
    {"contrast", "dark", nullptr, "#8a6e2e on #17120f",
     "settings headers and the member editor's section labels are drawn in the deep accent on "
     "the background, and the warm dark look's pair is #8A6E2E on #17120F (3.85:1)"},
    {"contrast", "light", "versionRows", "#8a6e2e on #f4eedf",
     "the about page's bold \"TAMBREL\" is drawn in the accent on the card's surface, and the "
     "light look's pair is #8A6E2E on #F4EEDF (4.17:1)"},
    {"contrast", "dark", "appFontChoice", "#8a6e2e on #2c231c",
     "the group headers of the app font list are drawn in the deep accent on the list's raised "
     "surface, and the warm dark look's pair is #8A6E2E on #2C231C (3.19:1)"},
    {"contrast", "light", "chooseButton", "#8a6e2e on #faf6eb",
     "the colour picker's \"Choose\" is drawn in the accent on the dialog's raised surface, and "
     "the light look's pair is #8A6E2E on #FAF6EB (4.47:1)"},
    {"contrast", "light", "editorTitle", "#8a6e2e on #faf6eb",
     "an editor sheet's title is drawn in the accent, and on the light look's raised surface "
     "the pair is #8A6E2E on #FAF6EB (4.47:1)"},
    {"contrast", "light", "tagEditorPreview", "text #21854b on #c",
     "a tag chip's text and fill are the tag's colour darkened by 0.45 on it lightened by 0.55 "
     "at alpha 180 in a light look, which for the fixture's tag colour #58D68D is #21854B on "
     "about #C3EBD4 (3.57:1; the fill's alpha lets the sheet show through)"},
    {"small control", nullptr, "CardMoreButton", "22×22",
     "a card's more-actions button is a 22 by 22 circle in its corner, as the cards are drawn"},
};

bool allowed(const QString& look, const Finding& f) {
    for (const Allowed& a : kAllowed) {
        if (f.check == QLatin1String(a.check) &&
            (a.look == nullptr || look == QLatin1String(a.look)) &&
            (a.widget == nullptr || f.widget.contains(QLatin1String(a.widget))) &&
            f.figure.contains(QString::fromUtf8(a.figure))) {
            return true;
        }
    }
    return false;
}

// ---- The looks and sizes ----------------------------------------------------------------------

struct Look {
    const char* name;
    ThemeMode mode;
    bool highContrast;
};
constexpr Look kLight{"light", ThemeMode::Light, false};
constexpr Look kDark{"dark", ThemeMode::Dark, false};
constexpr Look kHighContrast{"high-contrast", ThemeMode::Dark, true};

std::vector<QSize> auditSizes() {
    std::vector<QSize> sizes = {{1280, 800}, {900, 600}};
    const QString only = qEnvironmentVariable("TAMBREL_AUDIT_SIZES");
    if (only.isEmpty()) return sizes;
    std::vector<QSize> out;
    for (const QString& s : only.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto wh = s.split(QLatin1Char('x'));
        if (wh.size() == 2) out.emplace_back(wh[0].toInt(), wh[1].toInt());
    }
    return out;
}

// Presses the crawl leaves out (TAMBREL_AUDIT_SKIP: parts of a button's path or of "path → item"),
// to get past a known fault while it is being mended.
bool pressSkipped(const QString& press) {
    const QString skip = qEnvironmentVariable("TAMBREL_AUDIT_SKIP");
    for (const QString& part : skip.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (press.contains(part)) return true;
    }
    return false;
}

// ---- Qt's warnings ----------------------------------------------------------------------------

// Layout, style sheet and painter warnings, with the route and look they came up in.
struct WarningLog {
    QString context;
    QStringList lines;
    QtMessageHandler previous = nullptr;
};
WarningLog* g_log = nullptr;

bool isAuditedWarning(const QString& message) {
    // Qt's own warnings name the class that gave them ("QBoxLayout::addWidget: …", "QPainter::
    // begin: …", "Could not parse stylesheet of object …").
    static const QRegularExpression kMarks(QStringLiteral(
        "\\bQ\\w*Layout\\w*\\b|QWidget::setLayout|QWidgetItem|QPainter|QPaintDevice|QPaintEngine|"
        "Could not parse|[Ss]tyle ?[Ss]heet|QFont::|QWidget::repaint|QPixmap::"));
    return message.contains(kMarks);
}

void auditMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    if (g_log != nullptr && (type == QtWarningMsg || type == QtCriticalMsg) &&
        isAuditedWarning(msg)) {
        g_log->lines << g_log->context + QStringLiteral(": Qt warned \"") + msg + QLatin1Char('"');
    }
    if (g_log != nullptr && g_log->previous != nullptr) g_log->previous(type, context, msg);
}

// ---- The application and its fixture ----------------------------------------------------------

struct Fixture {
    QTemporaryDir home;
    std::unique_ptr<QMainWindow> appWindow;
    std::unique_ptr<Application> app;
    ui::RootView* appRoot = nullptr;
    tambrel::ui::ScreenRegistry screens;
    // "member", "tag", "front", "journal", "space", "group"
    std::map<std::string, std::string> ids;
    std::unique_ptr<QTcpServer> refused;
    QString error;
};
Fixture* g_fixture = nullptr;

QString buildFixture(Fixture& f) {
    // Nothing reaches the network: every connection goes through a proxy port nobody listens on.
    f.refused = std::make_unique<QTcpServer>();
    if (!f.refused->listen(QHostAddress::LocalHost)) return QStringLiteral("no loopback port");
    const quint16 port = f.refused->serverPort();
    f.refused->close();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));

    f.appWindow = std::make_unique<QMainWindow>();
    if (QString failed = startWithFirstSystem(*f.appWindow, f.app, f.appRoot); !failed.isEmpty()) {
        return failed;
    }
    ui::RootView& root = *f.appRoot;
    state::Container& container = *root.services()->container;
    auto registry = container.read(systems::systemRegistryProvider);
    const auto first = registry->activeAddress();
    if (!first) return QStringLiteral("no active system");

    root.router().push("/onboarding?addNew=1");
    if (!startFresh(root, QStringLiteral("Second Choir"), "/onboarding/systems?addNew=1")) {
        return QStringLiteral("the second system was not created");
    }
    registry->setActive(*first);
    if (!waitUntil([&] { return container.read(systems::activeStoreProvider) != nullptr; })) {
        return QStringLiteral("the first system's store never loaded");
    }

    // Two members, one of them fronting and tagged, and a custom field.
    auto store = container.read(systems::activeStoreProvider);
    const int64_t now = systemClock().nowMs();
    store->upsertNode(
        graph::GraphNode("m_rowan", graph::NodeType::Member,
                         Json{{"name", "Rowan"},
                              {"pronouns", "they/them"},
                              {"color", "#7fb3d5"},
                              {"desc",
                               "Keeps the **garden**, with tambrel:///members/m_ash.\n\n"
                               "Waters the beans at dawn and knows every bird by its song.\n\n"
                               "> Ask before borrowing the good shears."},
                              {"birthday", "1990-04-12"}}));
    store->upsertNode(graph::GraphNode(
        "m_ash", graph::NodeType::Member,
        Json{{"name", "Ash Willow"}, {"pronouns", "she/her"}, {"color", "#e59866"}}));
    store->upsertNode(graph::GraphNode("t_garden", graph::NodeType::Tag,
                                       Json{{"label", "Garden"}, {"color", "#58d68d"}}));
    store->upsertEdge(graph::GraphEdge("edge_tag_m_rowan_t_garden", "m_rowan", "t_garden",
                                       graph::EdgeType::TaggedWith, Json::object()));
    // A group with both members, one of them unknown to PluralKit.
    store->upsertNode(
        graph::GraphNode("g_choir", graph::NodeType::Group,
                         Json{{"name", "Choir"}, {"desc", "Sings at dawn"}, {"color", "#af7ac5"}}));
    store->upsertEdge(graph::GraphEdge("edge_ig_m_rowan_g_choir", "m_rowan", "g_choir",
                                       graph::EdgeType::InGroup, Json::object()));
    // A journal entry that links both, with a little markdown.
    store->upsertNode(graph::GraphNode("spc_garden", graph::NodeType::Space,
                                       Json{{"kind", "journalLike"},
                                            {"title", "Garden notes"},
                                            {"createdAt", now - 7200 * 1000},
                                            {"updatedAt", now - 7200 * 1000},
                                            {"memberIds", "m_rowan||m_ash"},
                                            {"tagIds", "t_garden"}}));
    store->upsertNode(
        graph::GraphNode("smsg_garden", graph::NodeType::SpaceMessage,
                         Json{{"spaceId", "spc_garden"},
                              {"createdAt", now - 7200 * 1000},
                              {"body", Json{{"kind", "text"},
                                            {"markdown",
                                             "## Beans\n\nThe **runner beans** are up; "
                                             "tambrel:///members/m_ash helped."}}
                                           .dump()}}));
    store->upsertEdge(graph::GraphEdge("edge_hm_garden", "spc_garden", "smsg_garden",
                                       graph::EdgeType::HasMessage, Json{{"seq", 0}}));
    // A chat space: a message, a pinned reply to it, and a poll.
    store->upsertNode(graph::GraphNode("spc_chat", graph::NodeType::Space,
                                       Json{{"kind", "chat"},
                                            {"title", "Kitchen table"},
                                            {"createdAt", now - 5400 * 1000},
                                            {"updatedAt", now - 1800 * 1000},
                                            {"memberIds", "m_rowan||m_ash"}}));
    const auto chat = [&](const std::string& id, int64_t ago, Json props) {
        props["spaceId"] = "spc_chat";
        props["createdAt"] = now - ago * 1000;
        store->upsertNode(graph::GraphNode(id, graph::NodeType::SpaceMessage, std::move(props)));
        store->upsertEdge(graph::GraphEdge("edge_hm_" + id, "spc_chat", id,
                                           graph::EdgeType::HasMessage, Json{{"seq", 0}}));
    };
    chat("smsg_chat_1", 5400,
         Json{{"authorMemberId", "m_rowan"},
              {"body",
               Json{{"kind", "text"}, {"markdown", "The beans need water before the sun is high."}}
                   .dump()}});
    chat("smsg_chat_2", 3600,
         Json{{"authorMemberId", "m_ash"},
              {"replyToId", "smsg_chat_1"},
              {"pinned", true},
              {"body",
               Json{{"kind", "text"}, {"markdown", "On it, and the tomatoes too."}}.dump()}});
    chat("smsg_chat_3", 1800,
         Json{{"body", Json{{"kind", "poll"},
                            {"poll",
                             {{"question", "Soup or salad tonight?"},
                              {"options", Json::array({Json{{"id", "o1"}, {"label", "Soup"}},
                                                       Json{{"id", "o2"}, {"label", "Salad"}}})},
                              {"kind", "generic"},
                              {"multiSelect", false},
                              {"closed", false}}}}
                           .dump()}});
    graph::FrontEvent front;
    front.id = "fe_rowan";
    front.memberIds = {"m_rowan"};
    front.start = graph::instantFromEpochMs(now - 3600 * 1000);
    front.isLive = true;
    store->upsertNode(graph::frontEventToNode(front));
    // Linked to PluralKit, with a backup snapshot taken, so the PluralKit pieces show.
    if (auto system = members::firstSystemNode(*store)) {
        Json props = system->properties.copy();
        props["pkSystemId"] = "abcde";
        store->upsertNode(system->withData(std::move(props)));
    }
    (void)runTask(root.services()->preferences->setString(
        "pk_snapshot_meta_abcde",
        R"({"firstAt":"2024-01-02T10:00:00.000Z","latestAt":"2024-03-05T09:07:00.000Z",)"
        R"("switches":12,"members":2})"));
    runTask(container.notifier(systems::syncNotifierProvider).saveStore(store, std::nullopt, true));
    systems::bumpGraphPersistenceVersion(container);
    runTask(
        container.read(members::customFieldServiceProvider)
            ->createCustomField("Favourite flower", std::nullopt, members::CustomFieldType::Text));
    f.ids = {{"member", "m_rowan"},     {"tag", "t_garden"},   {"front", "fe_rowan"},
             {"journal", "spc_garden"}, {"space", "spc_chat"}, {"group", "g_choir"}};

    if (!waitUntil([&] {
            const auto fronters = container.read(fronts::currentFrontersProvider);
            return fronters.hasData() && fronters.value().size() == 1;
        })) {
        return QStringLiteral("the fixture's front never showed in the providers");
    }
    // The application's own window goes out of the way; its services stay.
    f.appWindow->hide();
    ui::addShellScreens(f.screens);
    return {};
}

// The routes with a registered screen, in table order.
std::vector<const RouteDef*> auditedRoutes() {
    std::vector<const RouteDef*> out;
    for (const RouteDef& route : routeTable()) {
        if (route.redirect != nullptr || g_fixture->screens.find(route.pattern) == nullptr)
            continue;
        if (!routeWanted(route.pattern)) continue;
        out.push_back(&route);
    }
    return out;
}

QString slug(std::string_view pattern) {
    QString s = QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
    s.replace(QLatin1Char('/'), QLatin1Char('_')).remove(QLatin1Char(':'));
    if (s == QLatin1String("_")) s = QStringLiteral("_home");
    return s.mid(1);
}

void applyLook(const Look& look) {
    state::Container& container = *g_fixture->appRoot->services()->container;
    runTask(setThemeMode(container, look.mode));
    runTask(setHighContrastEnabled(container, look.highContrast));
}

// The pages for adding a system set the active one aside while they are open; a person leaves
// them by CANCEL, which gives it back. Answers false when it did not come back.
bool leaveOnboarding(AuditWindow& window) {
    // The page sets the system aside once it has read what the device holds: CANCEL after that.
    QPointer<onboarding::ui::OnboardingSystemsPage> page =
        qobject_cast<onboarding::ui::OnboardingSystemsPage*>(
            window.root().routerView().currentPage());
    if (page != nullptr &&
        waitUntil([&] { return !page || (page->flow() != nullptr && !page->flow()->preparing()); },
                  10000)) {
        auto* cancel = window.window().findChild<QPushButton*>(QStringLiteral("onboardingCancel"));
        if (cancel != nullptr && cancel->isVisible() && cancel->isEnabled()) cancel->click();
    }
    state::Container& container = *g_fixture->appRoot->services()->container;
    return waitUntil(
        [&] {
            return container.read(systems::systemRegistryProvider)->activeAddress().has_value() &&
                   container.read(systems::activeStoreProvider) != nullptr;
        },
        10000);
}

// Writes the findings beside the pictures and fails with the first of them.
void writeReport(const QString& name, const QStringList& findings) {
    QFile file(screenshotDir() + QStringLiteral("/findings-") + name + QStringLiteral(".txt"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(findings.join(QLatin1Char('\n')).toUtf8());
        file.write("\n");
    }
    EXPECT_TRUE(findings.isEmpty())
        << findings.size() << " findings (all in " << file.fileName().toStdString() << "):\n"
        << findings.mid(0, 150).join(QLatin1Char('\n')).toStdString();
}

class ScreenAudit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_log = new WarningLog;
        g_log->previous = qInstallMessageHandler(auditMessageHandler);
        g_fixture = new Fixture;
        // The whole program runs on a throwaway profile.
        const QString root = g_fixture->home.path();
        for (const char* sub : {"/data", "/config", "/runtime"}) QDir().mkpath(root + sub);
        QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner);
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
        tambrel::testing::pointDocumentsAt(root + "/config", root + "/documents");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // File dialogs open in the working folder and show its path: the profile's, so that
        // what they show is the same wherever the build folder lies.
        QDir::setCurrent(root);
        g_log->context = QStringLiteral("fixture");
        g_fixture->error = buildFixture(*g_fixture);
    }
    static void TearDownTestSuite() {
        g_fixture->app.reset();
        g_fixture->appWindow.reset();
        tambrel::testing::drainEvents();
        // Some of what the profile stored is read-only; the throwaway folder goes all the same.
        QDirIterator files(g_fixture->home.path(),
                           QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile::setPermissions(files.next(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner);
        }
        delete g_fixture;
        g_fixture = nullptr;
        qInstallMessageHandler(g_log->previous);
        delete g_log;
        g_log = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(g_fixture->error.isEmpty()) << g_fixture->error.toStdString();
        g_log->lines.clear();
    }

    // Every route in `look`, each built in `from` and then switched to it.
    void audit(const Look& look, const Look& from) {
        QStringList findings;
        const QString dir = screenshotDir();
        for (const RouteDef* route : auditedRoutes()) {
            const QString pattern = QString::fromUtf8(
                route->pattern.data(), static_cast<qsizetype>(route->pattern.size()));
            applyLook(from);
            AuditWindow window(g_fixture->screens, g_fixture->appRoot->services());
            // The fixture has its systems: the first-run pages show as they do for adding one
            // more (the crawl leaves them out: its presses start and leave the flow at random).
            std::string location = locationFor(*route, g_fixture->ids);
            if (route->pattern.starts_with("/onboarding")) location += "?addNew=1";
            g_log->context =
                pattern + QStringLiteral(" (") + QLatin1String(look.name) + QLatin1Char(')');
            if (!window.open(location)) {
                findings << g_log->context + QStringLiteral(": never settled at ") +
                                QString::fromStdString(window.root().router().location());
            }
            applyLook(look);
            const std::vector<QSize> sizes = auditSizes();
            for (const QSize& size : sizes) {
                window.window().resize(size);
                const QString where = QStringLiteral("%1 (%2, %3×%4)")
                                          .arg(pattern, QLatin1String(look.name))
                                          .arg(size.width())
                                          .arg(size.height());
                g_log->context = where;
                if (!settle(window.window())) findings << where + QStringLiteral(": never settled");
                const QImage grab = window.window().grab().toImage();
                grab.save(QStringLiteral("%1/%2-%3-%4x%5.png")
                              .arg(dir, slug(route->pattern), QLatin1String(look.name))
                              .arg(size.width())
                              .arg(size.height()));
                const auto add = [&](const Finding& f) {
                    if (allowed(QLatin1String(look.name), f)) return;
                    const QString line = where + QStringLiteral(": ") + f.check +
                                         QStringLiteral(" at ") + f.widget + QStringLiteral(": ") +
                                         f.figure;
                    if (!findings.contains(line)) findings << line;
                };
                for (const Finding& f : checkWindow(window.window(), grab)) add(f);
                if (&size != &sizes.front()) continue;
                // At the first size once more with sample text in the empty fields and
                // choices, and with each drop-down list and menu button opened.
                const QString stem = QStringLiteral("%1/%2-%3")
                                         .arg(dir, slug(route->pattern), QLatin1String(look.name));
                SampleFill fill = fillSamples(window.window());
                if (fill.filled()) {
                    settle(window.window());
                    const QImage filled = window.window().grab().toImage();
                    filled.save(stem + QStringLiteral("-filled.png"));
                    for (const Finding& f : checkWindow(window.window(), filled)) add(f);
                }
                for (const Finding& f : checkPopups(window.window(), stem)) add(f);
                fill.restore();
            }
            if (pattern.startsWith(QLatin1String("/onboarding")) && !leaveOnboarding(window)) {
                findings << g_log->context + QStringLiteral(": CANCEL never gave the system back");
            }
        }
        findings << g_log->lines;
        report(QLatin1String(look.name), findings);
    }

    static void report(const QString& name, const QStringList& findings) {
        writeReport(name, findings);
    }
};

TEST_F(ScreenAudit, Light) { audit(kLight, kDark); }
TEST_F(ScreenAudit, Dark) { audit(kDark, kLight); }
TEST_F(ScreenAudit, HighContrast) { audit(kHighContrast, kLight); }

// The theme page with an accent a person chose that lies close to the look's own surfaces (a
// deep one in the dark looks, a pale one in the light look): what the look draws in the accent
// still reads, the buttons that reset the slot (shown only for a slot with a profile) among it.
TEST_F(ScreenAudit, TheThemePageWithAnAccentCloseToTheSurfaces) {
    state::Container& container = *g_fixture->appRoot->services()->container;
    const std::pair<const Look*, ThemeSlot> looks[] = {
        {&kLight, ThemeSlot::Light},
        {&kDark, ThemeSlot::Dark},
        {&kHighContrast, ThemeSlot::HighContrastDark}};
    QStringList findings;
    for (const auto& [look, slot] : looks) {
        const Argb accent = slot == ThemeSlot::Light ? opaque(0xF2E6B8) : opaque(0x2B2466);
        runTask(updateThemeSlot(container, slot, [accent](const ThemeProfile& p) {
            return p.withColor(ThemeColorRole::Accent, accent);
        }));
        applyLook(*look);
        AuditWindow window(g_fixture->screens, g_fixture->appRoot->services());
        const QString where =
            QStringLiteral("/settings/themes (%1, chosen accent)").arg(QLatin1String(look->name));
        g_log->context = where;
        if (!window.open("/settings/themes")) findings << where + QStringLiteral(": never settled");
        window.window().resize(1280, 800);
        if (!settle(window.window())) findings << where + QStringLiteral(": never settled");
        auto* reset = window.window().findChild<QPushButton*>(QStringLiteral("resetTheme"));
        if (reset == nullptr || !reset->isVisible() || !reset->isEnabled()) {
            findings << where + QStringLiteral(": no enabled \"Reset theme\" to measure");
        } else {
            // It lies at the foot of the page: scrolled into sight, as a person scrolls to it.
            for (QWidget* p = reset->parentWidget(); p != nullptr; p = p->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(p)) {
                    area->ensureWidgetVisible(reset);
                    break;
                }
            }
            settle(window.window());
        }
        const QImage grab = window.window().grab().toImage();
        grab.save(QStringLiteral("%1/settings_themes-accent-%2.png")
                      .arg(screenshotDir(), QLatin1String(look->name)));
        for (const Finding& f : checkWindow(window.window(), grab)) {
            if (allowed(QLatin1String(look->name), f)) continue;
            findings << where + QStringLiteral(": ") + f.check + QStringLiteral(" at ") + f.widget +
                            QStringLiteral(": ") + f.figure;
        }
        runTask(updateThemeSlot(container, slot, [](const ThemeProfile& p) {
            return p.withColor(ThemeColorRole::Accent, std::nullopt);
        }));
    }
    applyLook(kLight);
    findings << g_log->lines;
    writeReport(QStringLiteral("theme-accent"), findings);
}

// The home table in its other layouts (side by side and one scrolling page), in each look and
// size; the routes above show it in the stored layout only.
TEST_F(ScreenAudit, TableLayouts) {
    state::Container& container = *g_fixture->appRoot->services()->container;
    const auto choose = [&container](TableLayoutMode mode) {
        runTask([](QCoro::Task<bool> t) -> QCoro::Task<void> {
            co_await std::move(t);
        }(container.notifier(tableLayoutModeProvider).set(mode)));
    };
    const TableLayoutMode before = container.read(tableLayoutModeProvider);
    QStringList findings;
    const std::pair<TableLayoutMode, const char*> modes[] = {{TableLayoutMode::Strip, "strip"},
                                                             {TableLayoutMode::Scroll, "scroll"}};
    for (const Look* look : {&kLight, &kDark, &kHighContrast}) {
        for (const auto& [mode, name] : modes) {
            choose(mode);
            applyLook(*look);
            AuditWindow window(g_fixture->screens, g_fixture->appRoot->services());
            g_log->context =
                QStringLiteral("/ %1 (%2)").arg(QLatin1String(name), QLatin1String(look->name));
            if (!window.open("/")) findings << g_log->context + QStringLiteral(": never settled");
            for (const QSize& size : auditSizes()) {
                window.window().resize(size);
                const QString where = QStringLiteral("/ %1 (%2, %3×%4)")
                                          .arg(QLatin1String(name), QLatin1String(look->name))
                                          .arg(size.width())
                                          .arg(size.height());
                g_log->context = where;
                if (!settle(window.window())) findings << where + QStringLiteral(": never settled");
                const QImage grab = window.window().grab().toImage();
                grab.save(QStringLiteral("%1/home-%2-%3-%4x%5.png")
                              .arg(screenshotDir(), QLatin1String(name), QLatin1String(look->name))
                              .arg(size.width())
                              .arg(size.height()));
                for (const Finding& f : checkWindow(window.window(), grab)) {
                    if (allowed(QLatin1String(look->name), f)) continue;
                    findings << where + QStringLiteral(": ") + f.check + QStringLiteral(" at ") +
                                    f.widget + QStringLiteral(": ") + f.figure;
                }
            }
        }
    }
    choose(before);
    findings << g_log->lines;
    writeReport(QStringLiteral("table-layouts"), findings);
}

// The crawl: on every route, every enabled button once and every item of the menus they open
// once; dialogs are answered with cancel. The program must neither crash nor hang, and Qt must
// not warn. Every menu and dialog a press opens is checked as a route is, in the crawl's look.
// The pages for adding a system come last (their presses may make one), each left by CANCEL.
void crawl(const Look& look) {
    constexpr int kMaxPresses = 150;
    PopupAnswerer answerer;
    // A date picker is answered with its date, so the time picker after it opens (and is
    // cancelled) as well.
    answerer.acceptedDialogs = {QStringLiteral("frontDateDialog")};
    QStringList findings;
    QString where;
    int popupPictures = 0;
    answerer.onShown = [&](QWidget& shown) {
        // A popup may close itself (and be deleted) while the events run: then nothing is left
        // to look at.
        QPointer<QWidget> guard(&shown);
        for (int i = 0; i < 5 && guard; ++i) QCoreApplication::processEvents();
        if (!guard) return;
        QWidget& popup = *guard;
        const QImage grab = popup.grab().toImage();
        QString what = popup.objectName().isEmpty()
                           ? QString::fromLatin1(popup.metaObject()->className())
                           : popup.objectName();
        if (popupPictures < 200) {
            QString file = what;
            file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
            grab.save(QStringLiteral("%1/crawl-%2-%3-%4.png")
                          .arg(screenshotDir(), QLatin1String(look.name))
                          .arg(popupPictures++, 3, 10, QLatin1Char('0'))
                          .arg(file));
        }
        for (const Finding& f : checkWindow(popup, grab)) {
            if (allowed(QLatin1String(look.name), f)) continue;
            const QString line = where + QStringLiteral(": ") + f.check + QStringLiteral(" at ") +
                                 what + QStringLiteral(" › ") + f.widget + QStringLiteral(": ") +
                                 f.figure;
            if (!findings.contains(line)) findings << line;
        }
    };
    qApp->installEventFilter(&answerer);
    applyLook(look);
    std::vector<const RouteDef*> routes = auditedRoutes();
    std::stable_partition(routes.begin(), routes.end(),
                          [](const RouteDef* r) { return !r->pattern.starts_with("/onboarding"); });
    for (const RouteDef* route : routes) {
        const QString pattern =
            QString::fromUtf8(route->pattern.data(), static_cast<qsizetype>(route->pattern.size()));
        const bool onboarding = route->pattern.starts_with("/onboarding");
        std::string location = locationFor(*route, g_fixture->ids);
        if (onboarding) location += "?addNew=1";
        // A press on an earlier route may have changed the look (the appearance page's
        // switches): each route is crawled in the crawl's own.
        applyLook(look);
        AuditWindow window(g_fixture->screens, g_fixture->appRoot->services());
        const QString crawlName = QStringLiteral(" (crawl, ") + QLatin1String(look.name);
        g_log->context = pattern + crawlName + QLatin1Char(')');
        window.open(location);
        // Where the route led (a redirect may lead on), to come back to after each press.
        const std::string landed = window.root().router().location();
        std::set<QString> pressed;
        // Items of menus seen, still to choose: the path of the button that opens the menu.
        std::vector<std::pair<QString, QString>> menuItems;
        std::set<std::pair<QString, QString>> chosen;
        int presses = 0;
        const auto findButton = [&](const QString& path) -> QAbstractButton* {
            for (auto* b : window.window().findChildren<QAbstractButton*>()) {
                if (b->isVisible() && b->isEnabled() && widgetPath(b, &window.window()) == path) {
                    return b;
                }
            }
            return nullptr;
        };
        const auto backToRoute = [&] {
            if (window.root().router().location() != landed) window.open(location);
        };
        // On the pages for adding a system a press may leave the flow for good (CANCEL, DONE):
        // each page is crawled until it is left.
        const auto left = [&] {
            return onboarding && !window.root().router().location().starts_with("/onboarding");
        };
        while (presses < kMaxPresses && !left()) {
            backToRoute();
            QAbstractButton* next = nullptr;
            QString nextPath;
            for (auto* b : window.window().findChildren<QAbstractButton*>()) {
                if (!b->isVisible() || !b->isEnabled()) continue;
                const QString path = widgetPath(b, &window.window());
                // CANCEL leaves the flow; it is pressed last, by leaveOnboarding.
                if (onboarding && path.contains(QLatin1String("onboardingCancel"))) continue;
                // SYNTH and CREATE make a system, make it active and lead home: their pages'
                // own tests drive them; here they would change the fixture under every later
                // route (and CREATE goes on writing 8,192 members behind it).
                if (path.contains(QLatin1String("forgeSynthButton")) ||
                    path.contains(QLatin1String("createSystemButton"))) {
                    continue;
                }
                if (pressed.count(path) == 0 && !pressSkipped(path)) {
                    next = b;
                    nextPath = path;
                    break;
                }
            }
            if (next == nullptr) break;
            pressed.insert(nextPath);
            ++presses;
            g_log->context =
                pattern + crawlName + QStringLiteral(", ") + nextPath + QLatin1Char(')');
            where = g_log->context;
            trace(g_log->context);
            answerer.wantedItem.clear();
            answerer.seenItems.clear();
            next->click();
            settle(window.window());
            for (const QString& item : answerer.seenItems) menuItems.emplace_back(nextPath, item);
            answerer.seenItems.clear();
        }
        for (const auto& [buttonPath, item] : menuItems) {
            if (left()) break;
            if (presses >= kMaxPresses || !chosen.insert({buttonPath, item}).second) continue;
            if (pressSkipped(buttonPath + QStringLiteral(" → ") + item)) continue;
            backToRoute();
            QAbstractButton* button = findButton(buttonPath);
            if (button == nullptr) continue;
            ++presses;
            g_log->context = pattern + crawlName + QStringLiteral(", ") + buttonPath +
                             QStringLiteral(" → ") + item + QLatin1Char(')');
            where = g_log->context;
            trace(g_log->context);
            answerer.wantedItem = item;
            button->click();
            settle(window.window());
            answerer.wantedItem.clear();
        }
        if (onboarding && !leaveOnboarding(window)) {
            findings << g_log->context + QStringLiteral(": CANCEL never gave the system back");
        }
    }
    qApp->removeEventFilter(&answerer);
    applyLook(kLight);
    findings << g_log->lines;
    writeReport(QStringLiteral("crawl-") + QLatin1String(look.name), findings);
}

TEST_F(ScreenAudit, Crawl) { crawl(kLight); }
TEST_F(ScreenAudit, CrawlDark) { crawl(kDark); }
TEST_F(ScreenAudit, CrawlHighContrast) { crawl(kHighContrast); }

}  // namespace
}  // namespace tambrel::shell::audit
