#include "members/ui/member_screens.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "core/ui/screen_registry.h"
#include "members/ui/custom_field_settings_section.h"
#include "widgets/look.h"
#include "widgets/settings_card.h"
#include "widgets/settings_page.h"

namespace tambrel::members::ui {

namespace {

QLabel* sectionHeader(const QString& text) {
    auto* header = new QLabel(text);
    header->setObjectName(QStringLiteral("settingsHeader"));
    header->setContentsMargins(16, 8, 16, 0);
    widgets::setTextRole(header, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(header, shell::TextRole::LabelLarge, -1, -1, 2);
    return header;
}

}  // namespace

QWidget* newMembersSettingsPage() {
    const char* context = "tambrel::members::ui::MembersSettingsPage";
    auto* card = new widgets::SettingsCard({new CustomFieldSettingsSection()});
    auto* page = new widgets::SettingsPage(
        QCoreApplication::translate(context, "MEMBERS & TAGS"),
        {sectionHeader(QCoreApplication::translate(context, "CUSTOM FIELDS")), card}, true);
    page->setObjectName(QStringLiteral("membersSettingsPage"));
    return page;
}

void addMemberScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/settings/members",
                [](const tambrel::ui::ScreenRequest&) { return newMembersSettingsPage(); });
}

}  // namespace tambrel::members::ui
