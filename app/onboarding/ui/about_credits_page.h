#pragma once

#include <QtWidgets/QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace tambrel::shell {
class Router;
}

namespace tambrel::onboarding::ui {

// "Copy version": shows its text and puts it on the clipboard when tapped, then says "Copied!"
// for 2 s (each tap schedules its own reset, so the earliest ends the display).
class VersionCopyChip : public QWidget {
    Q_OBJECT
public:
    explicit VersionCopyChip(const QString& text, QWidget* parent = nullptr);
    [[nodiscard]] QString shownText() const;
    void copy();

private:
    QString m_text;
    QLabel* m_label;
    bool m_copied = false;
};

// Who made Tambrel and what it is built on: its contributors, its licence and the libraries and
// protocols it uses, with the policies.
class CreditsList : public QWidget {
    Q_OBJECT
public:
    explicit CreditsList(shell::Router* router, QWidget* parent = nullptr);
};

// The about-and-credits page of "/credits": the first screen of a fresh install, and later the
// page about Tambrel. Continue stores that the credits were seen and leads home.
//
// Requires: the router outlives the page; the page is shown inside a widget tree whose container
// is set (core/ui/container_lookup.h). UI thread only.
class AboutCreditsPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutCreditsPage(shell::Router& router, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* continueButton() const { return m_continue; }
    [[nodiscard]] bool fullCreditsShown() const;
    void toggleFullCredits();
    void continueToHome();

private:
    shell::Router& m_router;
    QWidget* m_continue;
    QPushButton* m_toggle;
    QWidget* m_credits;
    bool m_continuing = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// "/privacy": what Tambrel collects (nothing). Back returns to where it was pushed from.
class PrivacyPolicyPage : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyPolicyPage(shell::Router& router, QWidget* parent = nullptr);
};

}  // namespace tambrel::onboarding::ui
