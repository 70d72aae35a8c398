/*
 * Builds the members and tags settings page and registers the routes of the members screens, each
 * with a factory that creates a new widget when it is called. The factories hand over what the
 * route carries, such as the member id, the view address or a prefill. The new and the edit route
 * share MemberEditPage and differ in whether they give it an id.
 */
#include "members/ui/member_screens.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <any>

#include "core/json.h"
#include "core/ui/screen_registry.h"
#include "members/ui/custom_field_settings_section.h"
#include "members/ui/identity_roster_screen.h"
#include "members/ui/member_detail_screen.h"
#include "members/ui/member_edit_screen.h"
#include "members/ui/system_edit_screen.h"
#include "members/ui/tag_import_settings_section.h"
#include "members/ui/visible_tags_slider.h"
#include "shell/router.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/settings_card.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_link_tile.h"
#include "widgets/settings_page.h"

namespace tambrel::members::ui {

namespace {

// The route's extra value as the new member's prefill map, when it is a JSON object.
Json prefillOf(const std::any& extra) {
    // The pointer form of any_cast gives null instead of throwing when the value is empty or of
    // another type. A Json array or string is turned down by is_object, so the caller gets an
    // object in every case.
    if (const Json* json = std::any_cast<Json>(&extra); json != nullptr && json->is_object()) {
        return *json;
    }
    return Json::object();
}

}  // namespace

QWidget* newMembersSettingsPage() {
    // A free function has no tr() of its own, so the strings are looked up under this context
    // name. Changing it detaches them from their translations.
    const char* context = "tambrel::members::ui::MembersSettingsPage";
    auto* add = new QPushButton(QCoreApplication::translate(context, "Add member"));
    add->setObjectName(QStringLiteral("addMemberAction"));
    widgets::setButtonRole(add, widgets::ButtonRole::Text);
    // The button is also the connection's context, so the captured pointer cannot outlive it. The
    // router is looked up at the click, since the button is not yet in a window while the page is
    // being built; without a router the click does nothing.
    QObject::connect(add, &QPushButton::clicked, add, [add] {
        if (shell::Router* router = widgets::routerOf(add)) router->push(kNewMemberLocation);
    });
    auto* members = new widgets::SettingsCard({add});
    // Which members and categories friends may see; the page lives with sharing.
    auto* buckets = widgets::SettingsLinkTile::toRoute(
        widgets::IconKind::Shield, QCoreApplication::translate(context, "Privacy buckets"),
        "/settings/privacy-buckets");
    buckets->setObjectName(QStringLiteral("settingsLink:/settings/privacy-buckets"));
    // The tag switches and the slider run to the page's edges; the other blocks are inset.
    auto* tags = new TagImportSettingsSection();
    auto* visibleTags = new VisibleTagsSlider();
    auto* card = new widgets::SettingsCard({new CustomFieldSettingsSection()});
    auto* page = new widgets::SettingsPage(
        QCoreApplication::translate(context, "MEMBERS & TAGS"),
        {new widgets::SettingsHeader(QCoreApplication::translate(context, "MEMBERS & TAGS")),
         widgets::settingsInset(members), widgets::settingsInset(buckets), tags, visibleTags,
         new widgets::SettingsHeader(QCoreApplication::translate(context, "CUSTOM FIELDS")),
         widgets::settingsInset(card)},
        true);
    page->setObjectName(QStringLiteral("membersSettingsPage"));
    return page;
}

void addMemberScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/settings/members",
                [](const tambrel::ui::ScreenRequest&) { return newMembersSettingsPage(); });
    screens.add("/identity/roster",
                [](const tambrel::ui::ScreenRequest&) { return new IdentityRosterScreen(); });
    screens.add("/system/edit", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        return new SystemEditPage(request.match.viewAddress);
    });
    // This path also has the shape of "/member/:id" with "new" as the id. Keep it ahead of that
    // pattern unless the registry is known to prefer literal paths.
    screens.add("/member/new", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        return new MemberEditPage(std::nullopt, prefillOf(request.match.extra),
                                  request.match.viewAddress);
    });
    screens.add("/member/:id", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        return new MemberDetailScreen(request.match.param("id"), request.match.viewAddress);
    });
    screens.add("/member/:id/edit", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        // An existing member gets an empty prefill; the route's extra value is not read here.
        return new MemberEditPage(request.match.param("id"), Json::object(),
                                  request.match.viewAddress);
    });
}

}  // namespace tambrel::members::ui
