#pragma once

#include "widgets/settings_page.h"

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::widgets {
class SettingsSwitchCard;
}

namespace tambrel::shell::ui {

class AppearanceSettingsSection;

// "/settings/appearance": how the application looks (the appearance card and the table's
// layout) and the proxy-tag authoring switch of spaces.
//
// The blocks read the container of the root view the page is shown in, so they are made when
// the page is first shown there; without a container the page shows only its headings. UI
// thread only.
class AppearanceDisplayPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit AppearanceDisplayPage(QWidget* parent = nullptr);

    // Null until the page was first shown with a container.
    [[nodiscard]] AppearanceSettingsSection* appearanceSection() const { return m_appearance; }
    [[nodiscard]] widgets::SettingsSwitchCard* proxyTagSwitch() const { return m_proxyTags; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static std::vector<QWidget*> sections();
    void buildBlocks();

    QWidget* m_appearanceHost;
    QWidget* m_spacesHost;
    AppearanceSettingsSection* m_appearance = nullptr;
    widgets::SettingsSwitchCard* m_proxyTags = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
};

}  // namespace tambrel::shell::ui
