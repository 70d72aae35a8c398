#pragma once

#include <QtWidgets/QWidget>

#include "widgets/settings_page.h"

class QToolButton;

namespace tambrel::shell {
class Router;
}

namespace tambrel::onboarding::ui {

// Which build runs: "TAMBREL" and the version, the version line and the build time; a tap on
// either row copies the version and commit ("v<version>-<commit>") and says "Version copied".
// Under them the credits, folded.
class VersionBlock : public QWidget {
    Q_OBJECT
public:
    explicit VersionBlock(shell::Router* router, QWidget* parent = nullptr);

    // What a tap on the rows puts on the clipboard.
    [[nodiscard]] static QString copiedText();
    void copyVersion();
    [[nodiscard]] QToolButton* creditsToggle() const { return m_creditsToggle; }
    [[nodiscard]] QWidget* credits() const { return m_credits; }

private:
    QToolButton* m_creditsToggle;
    QWidget* m_credits;
};

// "/settings/about": the "ABOUT" header, the version block and the "Updates" link to
// "/settings/update"; then, when given, the "DIAGNOSTICS" header and `diagnostics` (which the
// page takes).
class AboutSettingsPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit AboutSettingsPage(shell::Router* router, QWidget* diagnostics = nullptr,
                               QWidget* parent = nullptr);
};

}  // namespace tambrel::onboarding::ui
