#pragma once

#include <QtWidgets/QFrame>
#include <optional>

class QLabel;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class SwitchToggle;
}

namespace tambrel::shell::ui {

// Consent to error reports, on the about page under "DIAGNOSTICS": the switch "Send crash
// reports" (off until the stored choice has been read) and, while it is on, the switch "Send
// performance traces". Each change runs through the error reporter's queue; when it has ended
// and the section is still shown, the matching holder is read again, and a failure is said in
// the warning colour. A build without a report endpoint says that reporting is not available and
// offers the switch only to turn a stored opt-in off.
//
// Reads the container of the root view it is shown in, from its first show. UI thread only.
class ErrorReportSettingsSection : public QFrame {
    Q_OBJECT
public:
    explicit ErrorReportSettingsSection(QWidget* parent = nullptr);

    [[nodiscard]] widgets::SwitchToggle* optInSwitch() const { return m_optIn; }
    // Null while the opt-in is off.
    [[nodiscard]] widgets::SwitchToggle* tracesSwitch() const { return m_traces; }
    [[nodiscard]] QLabel* failureLabel() const { return m_failure; }
    [[nodiscard]] QLabel* unavailableLabel() const { return m_unavailable; }

    void bind(state::Container& container);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void setOptIn(bool on);
    void setTraces(bool on);
    void showFailure(const QString& text);

    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QWidget* m_body;
    QLabel* m_failure;
    QLabel* m_unavailable = nullptr;
    widgets::SwitchToggle* m_optIn = nullptr;
    widgets::SwitchToggle* m_traces = nullptr;
    // What the switch shows until the holder was read again after a change of the user's.
    std::optional<bool> m_shownOptIn;
    std::optional<bool> m_shownTraces;
};

}  // namespace tambrel::shell::ui
