#pragma once

// The connect area of the two sources reached by an API token, PluralKit and Florality: the
// token field with its check button, where the token comes from, PluralKit's sync direction and
// the connect button; Florality's export-file way below. It keeps nothing of its own: the token
// text, the direction and the action state are the section's.

#include <QtWidgets/QWidget>
#include <memory>

#include "core/state/state_container.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tambrel::importing::ui {

class IntegrationSection;
class TokenCheckButton;

class TokenConnectForm : public QWidget {
    Q_OBJECT
public:
    // Requires: `section` outlives the form (it is the form's parent).
    TokenConnectForm(IntegrationSection& section, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* tokenField() const { return m_token; }
    [[nodiscard]] TokenCheckButton* checkButton() const { return m_check; }
    [[nodiscard]] QLabel* checkFailure() const { return m_checkFailure; }
    [[nodiscard]] QPushButton* connectButton() const { return m_connect; }
    [[nodiscard]] QPushButton* helpButton() const { return m_help; }
    // PluralKit only (null for Florality): shown while the connect runs up to its review, it
    // ends the connect with nothing changed.
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    // PluralKit only; null for Florality.
    [[nodiscard]] QRadioButton* twoWayOption() const { return m_twoWay; }
    [[nodiscard]] QRadioButton* readOnlyOption() const { return m_readOnly; }

private:
    void refresh();

    IntegrationSection& m_section;
    bool m_clientAvailable;
    QLineEdit* m_token;
    TokenCheckButton* m_check;
    QLabel* m_checkFailure;
    QPushButton* m_help;
    QRadioButton* m_twoWay = nullptr;
    QRadioButton* m_readOnly = nullptr;
    QPushButton* m_connect;
    QPushButton* m_cancel = nullptr;
    std::unique_ptr<state::Subscription> m_watch;
    QWidget* m_spinner;
    QWidget* m_progress;
    QPushButton* m_exportFile = nullptr;
};

}  // namespace tambrel::importing::ui
