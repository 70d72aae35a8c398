#pragma once

#include <QtWidgets/QWidget>

class QVBoxLayout;

namespace tambrel::widgets {
class SettingsPage;
}

namespace tambrel::members::ui {

// The combined roster ("/identity/roster"): the members of every loaded system of the active
// identity, a header per system name (its accent dot, the name, the count), each member with its
// picture (or, without a link, its initial) ringed in its colour, its name and pronouns in at
// most two lines each. While the roster builds it shows
// the loading placeholder; without an active identity, or with nobody to list, a short text.
//
// Requires: shown inside a widget tree whose container is set. UI thread only.
class IdentityRosterScreen : public QWidget {
    Q_OBJECT
public:
    explicit IdentityRosterScreen(QWidget* parent = nullptr);

    [[nodiscard]] QString titleText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    widgets::SettingsPage* m_page;
    QWidget* m_body;
    QVBoxLayout* m_column;
    bool m_bound = false;
};

}  // namespace tambrel::members::ui
