// The PluralKit options sheet opens from the integrations settings, which the route audit never
// opens with a PluralKit token. Here the sheet, with its options section expanded, its notices
// and the push question, is opened over a window in each look and checked like a route.
// The settings without a token while PluralKit points at a developer server show the notice that
// the built-in host's token is held back from it.
// Pictures go to <build>/screenshots/audit/pluralkit-*.png.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/system_address.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_dispatch.h"
#include "pluralkit/pk_reconcile.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/ui/pk_intro_card.h"
#include "pluralkit/ui/pk_member_id_field.h"
#include "pluralkit/ui/pk_member_section.h"
#include "pluralkit/ui/pk_settings_section.h"
#include "pluralkit/ui/pk_system_privacy_panel.h"
#include "shell/theme_data.h"
#include "shell/ui/audit/window_audit.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/frosted_panel.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

class PkOptionsAudit : public ::testing::Test {
protected:
    void TearDown() override { useLook(kAuditLooks[0]); }
    QStringList findings;
};

TEST_F(PkOptionsAudit, TheOptionsSheetWithItsNoticesAndThePushQuestionInEveryLook) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open(R"({"pk_background_sync_enabled":true})");
    state::Container container(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        pluralkit::pkApiTokenProvider.overrideWithValue(std::optional<std::string>("tok")),
        pluralkit::activePkWritebackEnabledProvider.overrideWithValue(true),
        pluralkit::pkTokenStoreUnreadableProvider.overrideWithValue(true),
        pluralkit::activePkDispatchRetiredNoticeProvider.overrideWithValue(true)});
    container.notifier(pluralkit::pkAutoDisconnectNoticeProvider)
        .set({graph::WillowAddress(), false});
    struct {
        std::string webhook = "https://example.org/proxy.png";
        std::vector<members::ProxyTagRow> tags = {{"a:", ""}, {"", "-b"}};
        bool keepProxy = true;
        bool tts = false;
        std::optional<bool> autoproxy = true;
    } pending;
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        widgets::applyThemeData(top, themeDataForLook(basePaletteFor(look.slot)));
        top.resize(900, 900);
        top.show();

        auto* sheet = pluralkit::ui::openPluralKitOptionsSheet(container, &top);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));
        QTest::mouseClick(sheet->card()->options()->header(), Qt::LeftButton);
        auditWindow(*sheet, QStringLiteral("pluralkit"), QStringLiteral("options"), look, findings);

        QTest::mouseClick(sheet->card()->settings()->pushButton(), Qt::LeftButton);
        QDialog* question = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            question = sheet->findChild<QDialog*>(QStringLiteral("pkPushMembersDialog"));
            return question != nullptr && question->isVisible();
        }));
        auditWindow(*question, QStringLiteral("pluralkit"), QStringLiteral("push-question"), look,
                    findings);
        question->reject();
        sheet->close();

        // The member id field with an id that cannot be one, after a copy, and the member's
        // privacy panel open.
        // Windows of their own, themed (with their focus ring) as the editor's window is.
        QWidget holder(&top, Qt::Window);
        themeWindow(holder, look);
        auto* layout = new QVBoxLayout(&holder);
        auto* idField = new pluralkit::ui::PkMemberIdField(container, QStringLiteral("abcdefg"),
                                                           std::nullopt, {}, &holder);
        layout->addWidget(idField);
        auto* privacy = new pluralkit::ui::PkMemberPrivacyPanel({}, &holder);
        graph::TextMap shown;
        shown.emplace_back("visibility", "private");
        shown.emplace_back("name_privacy", "public");
        privacy->showMap(shown);
        privacy->setExpanded(true);
        layout->addWidget(privacy);
        layout->addStretch(1);
        holder.resize(480, 640);
        holder.show();
        idField->copy();
        auditWindow(holder, QStringLiteral("pluralkit"), QStringLiteral("member-id"), look,
                    findings);
        holder.close();

        // The advanced panel open with two proxy tags, the shortened-copy note and a
        // conflict card, as the member editor shows them.
        QWidget member(&top, Qt::Window);
        themeWindow(member, look);
        auto* outer = new QVBoxLayout(&member);
        outer->addWidget(new pluralkit::ui::PkShortenedCopyNote({"displayName", "name"}, &member));
        const ThemeLook& colours = widgets::currentThemeLook();
        auto* card = new widgets::FrostedPanel(colours.surface, colours.border, 16, 1.0, &member);
        outer->addWidget(card);
        QVBoxLayout* column = card->content();
        auto* advanced = new pluralkit::ui::PkMemberAdvancedPanel(
            {&pending.webhook, &pending.tags, &pending.keepProxy, &pending.tts, &pending.autoproxy},
            nullptr, {}, card);
        advanced->setExpanded(true);
        column->addWidget(advanced);
        column->addWidget(new pluralkit::ui::FieldConflictCard(
            QStringLiteral("PluralKit"), QStringLiteral("she/her"), {}, {}, card));
        outer->addStretch(1);
        member.resize(480, 760);
        member.show();
        auditWindow(member, QStringLiteral("pluralkit"), QStringLiteral("member-advanced"), look,
                    findings);
        member.close();
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PkOptionsAudit, TheHeldBackNoticeOfADeveloperServerInEveryLook) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakePluralKitServer server;
    state::Container container(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        pluralkit::pkBaseUrlProvider.overrideWithValue(server.baseUrl()),
        pluralkit::pkApiTokenProvider.overrideWithValue(std::optional<std::string>()),
        pluralkit::pkTokenStoreUnreadableProvider.overrideWithValue(false),
        pluralkit::activePkDispatchRetiredNoticeProvider.overrideWithValue(false)});
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        widgets::applyThemeData(top, themeDataForLook(basePaletteFor(look.slot)));
        top.resize(520, 900);
        auto* scroll = new QScrollArea(&top);
        scroll->setWidgetResizable(true);
        // At its own height, as the options sheet shows it.
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* section = new pluralkit::ui::PkSettingsSection(container, page);
        column->addWidget(section);
        column->addStretch(1);
        scroll->setWidget(page);
        top.setCentralWidget(scroll);
        top.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return section->heldBackNotice()->isVisible(); }, 5000));
        tambrel::testing::drainEvents();
        auditWindow(top, QStringLiteral("pluralkit"), QStringLiteral("held-back"), look, findings);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
