#pragma once

#include "widgets/settings_link_tile.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::exporting::ui {

// "Undo history": how many steps can be undone, how many are rewound and how many come from
// before the last restart ("Nothing to undo yet." without any); a tap opens "/actions".
// Follows the history of the container of the page it is shown on. UI thread only.
class UndoHistoryTile : public widgets::SettingsLinkTile {
    Q_OBJECT
public:
    explicit UndoHistoryTile(QWidget* parent = nullptr);

    [[nodiscard]] QString subtitleText() const { return m_subtitle; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    state::Container* m_container = nullptr;
    QString m_subtitle;
};

}  // namespace tambrel::exporting::ui
