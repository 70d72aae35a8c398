// The member editor's companion-bot alter sections, which show only for a signed-in instance:
// a linked alter with its settings and differences, one the bot has not, a member not linked
// yet, one matched by name and a read-only link, in each look, against a loopback stand-in for the bot. Pictures go
// to <build>/screenshots/audit/companion-*.png.

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <memory>
#include <string_view>

#include "companion_bot/tallowquill_providers.h"
#include "companion_bot/ui/tallowquill_alter_section.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/fake_tallowquill_server.h"
#include "core/text.h"
#include "graph/in_memory_graph_store.h"
#include "images/image_upload_config.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

using companion_bot::TallowquillInstanceId;

class CompanionSectionsAudit : public WindowAudit<::testing::Test> {
protected:
    CompanionSectionsAudit() : WindowAudit(QStringLiteral("companion")) {}
};

// The sign-in, the store and the loopback server are set up once and shared by the looks. The
// forms, the host and the window are built anew for each case, so nothing a section writes into
// its form reaches the next picture.
TEST_F(CompanionSectionsAudit, EveryLinkStateInEveryLook) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakeClock clock;
    MemorySecureStorage storage;
    // No preferences are passed here: the server's address, which they will carry as an override,
    // exists only once the server does, and the client id is all it needs.
    tambrel::testing::FakeTallowquillServer server(
        companion_bot::tallowquillInstanceFor(TallowquillInstanceId::MossVane).clientId);
    (void)tambrel::testing::runTask(prefs->setBool("wizmode_unlocked", true));
    (void)tambrel::testing::runTask(
        prefs->setString(companion_bot::kMossvaneBaseUrlOverrideKey, server.baseUrl()));
    // The system shown: one member whose name one of the bot's alters answers to.
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    // Only m2 has a node. The other cases use m1, which this store does not hold, so it offers no
    // name to match an alter for them.
    store->upsertNode(graph::GraphNode("m2", graph::NodeType::Member, Json{{"name", "Bo Ray"}}));
    state::Container container(std::vector<state::Override>{
        systems::viewStoreProvider.overrideWithValue(systems::StoreRef(store)),
        tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
        images::uploadSecureStorageProvider.overrideWithValue(
            static_cast<SecureStorage*>(&storage))});
    // Looked up again after the base URL override was stored, this time with the preferences that
    // hold it. The storage keys below come from this instance too.
    const companion_bot::TallowquillInstance moss =
        companion_bot::tallowquillInstanceFor(TallowquillInstanceId::MossVane, prefs.get());
    const auto put = [&storage](const std::string& key, const std::string& value) {
        tambrel::testing::runTask(storage.write(key, value));
    };
    put(moss.accessTokenKey(), server.issueAccessToken());
    // One hour ahead (3,600,000 ms) of the fake clock, which is also the clock the container hands
    // out, so the expiry does not depend on the machine's time.
    put(moss.expiresAtKey(), toUtf8(QDateTime::fromMSecsSinceEpoch(clock.nowMs() + 3'600'000)
                                        .toString(Qt::ISODateWithMs)));
    put(moss.refreshTokenKey(), server.issueRefreshToken());
    // The granted scope includes writing in every case. The read-only case comes from the canWrite
    // flag given to the section, not from here.
    put(moss.grantedScopeKey(), "alters:read alters:write tags:read");
    server.putTag("5", "Littles");
    // Set against the form values below, this alter differs in display name (Annie, Ann), pronouns
    // (she/her, empty) and colour (#00ff00, #112233). It also names tag 8, which the server was
    // not given, and a member that is neither m1 nor m2.
    server.putAlter(Json::parse(R"({"alterId":"101","username":"AnnLee","displayName":"Annie",
        "pronouns":"she/her","color":"#00ff00","alterMode":"webhook","public":1,"tagIds":["5","8"],
        "nameMap":[{"server":"123456789","name":"Ann at work"}],
        "tambrelMemberId":"someone-else","messageCount":12,"created":"2024-03-05T14:07:09Z"})"));
    // Its display name equals the name of node m2, and no case carries the id 202, so the by-name
    // case can reach it only through the name.
    server.putAlter(Json::parse(R"({"alterId":"202","username":"BoRay","displayName":"Bo Ray"})"));

    struct Case {
        const char* name;
        const char* alterId;
        bool canWrite;
        const char* memberId = "m1";
    };
    // An empty alter id stands for a member without a link, and 999 is an id the server was never
    // given. The linked and read-only cases differ in canWrite alone.
    const Case cases[] = {{"linked", "101", true},
                          {"missing", "999", true},
                          {"not-linked", "", true},
                          {"by-name", "", true, "m2"},
                          {"read-only", "101", false}};
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        for (const Case& c : cases) {
            // The host below keeps references to the forms and the case and a pointer to the tags.
            // All of them are declared before the window, so they are destroyed after it and the
            // section in it.
            members::TallowquillAlterForms forms;
            std::vector<members::ProxyTagRow> tags = {{"a:", ""}};
            members::ui::CompanionSectionHost host;
            host.memberId = c.memberId;
            // Makes the form on the first request for an instance and hands back that same one
            // afterwards, so what the section changes in it is still there at the next call. The
            // key and the alter id are set only at that first request.
            host.formFor = [&forms, &c](TallowquillInstanceId id,
                                        const std::string& key) -> members::TallowquillAlterForm& {
                auto found = forms.find(id);
                if (found == forms.end()) {
                    members::TallowquillAlterForm form;
                    form.instance = id;
                    form.noteKey = key;
                    form.alterId = c.alterId;
                    form.open = true;
                    found = forms.emplace(id, std::move(form)).first;
                }
                return found->second;
            };
            host.formValues = [] {
                return Json{{"name", "Ann Lee"}, {"displayName", "Ann"}, {"pronouns", ""},
                            {"desc", ""},        {"color", "#112233"},   {"avatarUrl", ""},
                            {"bannerUrl", ""},   {"webhookAvatarUrl", ""},
                            {"proxyTags", Json::parse(R"([{"prefix":"a:"}])")}};
            };
            host.applyValue = [](const std::string&, const Json&) {};
            host.onChanged = [] {};
            // The same single prefix, "a:", that the form values report, so the two views of the
            // proxy tags agree.
            host.proxyTagRows = &tags;
            host.proxyTagsChanged = [] {};
            QMainWindow top;
            themeWindow(top, look);
            top.resize(900, 900);
            auto* scroll = new QScrollArea(&top);
            scroll->setWidgetResizable(true);
            auto* page = new QWidget();
            auto* column = new QVBoxLayout(page);
            auto* section = new companion_bot::ui::TallowquillAlterSection(
                container, std::make_shared<const members::ui::CompanionSectionHost>(host),
                {moss, c.canWrite}, page);
            column->addWidget(section);
            // Takes up the spare height, so the section keeps its own height at the top of the
            // page instead of being stretched.
            column->addStretch(1);
            scroll->setWidget(page);
            top.setCentralWidget(scroll);
            top.show();
            // Shown once the bot has answered (the alter and its tag list).
            ASSERT_TRUE(QTest::qWaitFor([&] {
                // The wait message can stand in a label or in the section's status text, so both
                // have to be past it. Hidden labels are passed over, as they may keep an old text.
                for (auto* text : section->findChildren<QLabel*>()) {
                    if (text->isVisible() && text->text().startsWith(QStringLiteral("Reading"))) {
                        return false;
                    }
                }
                return !section->statusText().startsWith(QStringLiteral("Reading"));
            }));
            tambrel::testing::drainEvents();
            // Without this the picture could show a member not linked yet and still be filed as
            // by-name. The string_view makes it a comparison of text, not of pointers.
            if (std::string_view(c.name) == "by-name") {
                EXPECT_EQ(section->badgeText(), QStringLiteral("BY NAME"));
            }
            check(top, QString::fromLatin1(c.name), look);
        }
    }
    // Judged after the last look, so a finding in one case does not keep the remaining ones from
    // being checked. Only a section that never stops reading ends the test early.
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
