#pragma once

#include <QtWidgets/QDialog>
#include <optional>
#include <string>

#include "systems/system_registry_entry.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// Where a generated system's cards come from, in a bottom sheet over the window: the system's
// name, the kind of generator and the number of cards, that its cards stay as they were made,
// its seed (the phrase, and the full code to copy) when it has one, and the tile that opens the
// spread of rarities its seed rolled. A generated collection
// has no profile to edit, so its "Edit system" and settings buttons open this instead. Esc, a
// click outside or "Close" closes it.
class CardSourceSheet : public QDialog {
    Q_OBJECT
public:
    // `container` outlives the sheet.
    CardSourceSheet(const systems::SystemRegistryEntry& entry,
                    const std::optional<std::string>& seedCode, state::Container& container,
                    QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

// The actions of the home screen's top bar for the system `context` views. "Edit system": the
// profile editor for the user's own systems (and for a system the registry does not list), the
// editor route for a friend's system (where the read-only notice takes over), else the
// card-source sheet. "Settings": the settings for the active system unless it is a generated
// one, whose card-source sheet opens instead.
void openSystemEdit(QWidget* context);
void openSettingsOrSystemSheet(QWidget* context);

}  // namespace tambrel::deck::ui
