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
class MarkdownFlavorSection;
class TerminologyEditorCard;

// "/settings/appearance": how the application looks (the appearance card and the table's
// layout), the user's terminology, the proxy-tag authoring switch of spaces, and the text
// flavour.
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
    [[nodiscard]] TerminologyEditorCard* terminologyCard() const { return m_terminology; }
    [[nodiscard]] MarkdownFlavorSection* markdownSection() const { return m_markdown; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static std::vector<QWidget*> sections();
    void buildBlocks();

    QWidget* m_appearanceHost;
    QWidget* m_terminologyHost;
    QWidget* m_spacesHost;
    QWidget* m_markdownHost;
    AppearanceSettingsSection* m_appearance = nullptr;
    widgets::SettingsSwitchCard* m_proxyTags = nullptr;
    TerminologyEditorCard* m_terminology = nullptr;
    MarkdownFlavorSection* m_markdown = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
};

}  // namespace tambrel::shell::ui
