#pragma once

#include <optional>
#include <string>
#include <vector>

#include "systems/system_registry_entry.h"
#include "widgets/settings_page.h"

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::shell::ui {

// "/settings/systems": the systems of the device in the registry's order, the active one
// marked, a tap on a row making that system active; "Add a system", which opens onboarding for
// a further system; how the last file import went; and, while a registered system is active,
// the heading of its own settings.
// Follows every change of the registry.
//
// Reads the container of the root view it is shown in; without one it lists nothing but the
// add link. UI thread only.
class SystemsSettingsPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit SystemsSettingsPage(QWidget* parent = nullptr);

    // The title a system is listed under: its name, or the first 16 hex digits of its
    // namespace id when the name is empty.
    [[nodiscard]] static QString listedName(const std::string& name,
                                            const std::string& namespaceHex);

    // The title of a listed system: listedName, and after it in brackets the tail that tells it
    // from systems of the same name (systems::sameNameTails), when it has one and a name.
    [[nodiscard]] static QString shownName(const systems::SystemRegistryEntry& entry,
                                           const std::optional<std::string>& tail);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static std::vector<QWidget*> sections();
    void rebuild();

    QWidget* m_rows;
    QWidget* m_activeBlock;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
};

}  // namespace tambrel::shell::ui
