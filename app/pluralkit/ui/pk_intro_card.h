#pragma once

// The head of the PluralKit options: the card that names the service, says what the integration
// does, holds the PluralKit settings section and, under the collapsible "SYNC OPTIONS", the
// import options ("Set current <front>", which only background sync makes meaningful, and "Pull
// member details from PluralKit") with the note on field conflicts. The sheet the integrations
// settings open wraps the card.
//
// Requires: the container outlives the widgets. UI thread only.

#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <functional>

#include "core/state/state_container.h"

class QLabel;
class QToolButton;

namespace tambrel::widgets {
class SwitchToggle;
}

namespace tambrel::pluralkit::ui {

class PkSettingsSection;

// "SYNC OPTIONS", collapsed at first.
class PkSyncOptionsSection : public QFrame {
    Q_OBJECT
public:
    explicit PkSyncOptionsSection(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] QToolButton* header() const { return m_header; }
    [[nodiscard]] QWidget* body() const { return m_body; }
    [[nodiscard]] widgets::SwitchToggle* setFrontSwitch() const { return m_setFront; }
    [[nodiscard]] QLabel* setFrontTitle() const { return m_setFrontTitle; }
    [[nodiscard]] QLabel* disabledNote() const { return m_disabledNote; }
    [[nodiscard]] widgets::SwitchToggle* memberDetailsSwitch() const { return m_details; }
    [[nodiscard]] QLabel* conflictsNote() const { return m_conflicts; }

private:
    void refresh();
    void store(bool setFront, bool details);

    state::Container& m_container;
    QToolButton* m_header;
    QWidget* m_body;
    widgets::SwitchToggle* m_setFront;
    QLabel* m_setFrontTitle;
    QLabel* m_disabledNote;
    widgets::SwitchToggle* m_details;
    QLabel* m_conflicts;
};

class PkIntroCard : public QFrame {
    Q_OBJECT
public:
    explicit PkIntroCard(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QLabel* sentence() const { return m_sentence; }
    [[nodiscard]] PkSettingsSection* settings() const { return m_settings; }
    [[nodiscard]] PkSyncOptionsSection* options() const { return m_options; }

private:
    QLabel* m_title;
    QLabel* m_sentence;
    PkSettingsSection* m_settings;
    PkSyncOptionsSection* m_options;
};

// Makes the sync status line the settings section shows at its bottom (the host's; none: no
// line).
using PkStatusLineMaker = std::function<QWidget*(state::Container&, QWidget* parent)>;

// The PluralKit options as a modal sheet: the intro card in a scroll area, with a close button.
class PluralKitOptionsSheet : public QDialog {
    Q_OBJECT
public:
    PluralKitOptionsSheet(state::Container& container, const PkStatusLineMaker& statusLine,
                          QWidget* parent);

    [[nodiscard]] PkIntroCard* card() const { return m_card; }

private:
    PkIntroCard* m_card;
};

// Opens the sheet over `parent` (deleted when closed) and returns it.
PluralKitOptionsSheet* openPluralKitOptionsSheet(state::Container& container, QWidget* parent,
                                                 const PkStatusLineMaker& statusLine = {});

}  // namespace tambrel::pluralkit::ui
