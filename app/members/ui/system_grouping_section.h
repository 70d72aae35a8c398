#pragma once

#include <QtWidgets/QFrame>
#include <optional>

#include "willow/willow_address.h"

class QLabel;
class QPushButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::members::ui {

// "System grouping" of one system: whether an identity groups it (the first one, in document
// order, holding its address) and one button that changes it: "Choose group" opens the group
// sheet (chooseSystemGroup), "Ungroup" takes the system out of that identity. Follows the
// system registry and the identities. Without an address it shows nothing.
//
// Requires: `container` outlives the section. UI thread.
class SystemGroupingSection : public QFrame {
    Q_OBJECT
public:
    SystemGroupingSection(state::Container& container, std::optional<willow::WillowAddress> address,
                          QWidget* parent = nullptr);

    [[nodiscard]] QLabel* statusLabel() const { return m_status; }
    [[nodiscard]] QPushButton* button() const { return m_button; }

private:
    void rebuild();
    void act();

    state::Container& m_container;
    std::optional<willow::WillowAddress> m_address;
    // The identity grouping the system when last shown; empty when it stands alone.
    std::string m_identityId;
    QLabel* m_icon = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_button = nullptr;
};

}  // namespace tambrel::members::ui
