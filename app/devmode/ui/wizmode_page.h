#pragma once

// The developer page at "/wizmode": links to the forge and create-from-colour pages, the five
// endpoint overrides, the performance HUD switch, the debug capture export and the help card.
// The route is not gated: a link opens it whether or not developer mode is unlocked.

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "devmode/ui/endpoint_overrides.h"
#include "widgets/text_prompt_dialog.h"

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::table {
class ClockTween;
}

namespace tambrel::widgets {
class SettingsLinkTile;
class SettingsPage;
class SettingsSwitchCard;
}  // namespace tambrel::widgets

namespace tambrel::devmode::ui {

// The prompt of one override row: the help, one field (the default as hint, the override as
// text) and Cancel, Clear (only with an override) and Save. Save checks the address first and
// says in the dialog why one is refused; the dialog then stays open.
[[nodiscard]] widgets::TextPromptDialog::Options endpointOverridePrompt(
    const EndpointOverrideRow& row, const QString& current);

class WizmodePage : public QWidget {
    Q_OBJECT
public:
    explicit WizmodePage(QWidget* parent = nullptr);

    [[nodiscard]] widgets::SettingsLinkTile* tile(const QString& objectName) const;
    [[nodiscard]] widgets::SettingsSwitchCard* hudSwitch() const { return m_hud; }
    [[nodiscard]] bool helpExpanded() const { return m_helpExpanded; }
    // The help card's parts as drawn now: the chevron's turn in degrees (0 folded, 180 open),
    // the body, the body's opacity and the height the body is given.
    [[nodiscard]] double helpChevronAngle() const { return 180.0 * m_helpTurn; }
    [[nodiscard]] QLabel* helpBody() const { return m_helpBody; }
    [[nodiscard]] double helpBodyOpacity() const;
    [[nodiscard]] int helpBodyShownHeight() const;
    // Flips the help card open or folded, as a tap on it does.
    void toggleHelp();
    // The override row's action: the dialog, then the stored change (awaitable for tests).
    QCoro::Task<void> editEndpointOverride(EndpointOverride kind);
    // The dialog on show, while one is.
    [[nodiscard]] widgets::TextPromptDialog* openDialog() const { return m_dialog; }

    ~WizmodePage() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bind(state::Container& container);
    void refreshOverrides();
    void setHelpExpanded(bool expanded);
    void applyHelpMotion(double turn, double fade, double reveal);

    state::Container* m_container = nullptr;
    widgets::SettingsPage* m_frame;
    QVBoxLayout* m_body;
    std::vector<std::pair<EndpointOverrideRow, widgets::SettingsLinkTile*>> m_overrides;
    widgets::SettingsSwitchCard* m_hud = nullptr;
    QWidget* m_help = nullptr;
    QWidget* m_helpClip = nullptr;
    QLabel* m_helpBody = nullptr;
    QGraphicsOpacityEffect* m_helpFade = nullptr;
    QLabel* m_helpChevron = nullptr;
    bool m_helpExpanded = false;
    double m_helpTurn = 0;    // 0 folded, 1 open
    double m_helpReveal = 0;  // the share of the body's height it is given
    std::unique_ptr<table::ClockTween> m_helpTween;
    QPointer<widgets::TextPromptDialog> m_dialog;
};

}  // namespace tambrel::devmode::ui
