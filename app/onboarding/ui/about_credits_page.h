#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "widgets/labeled_tap_surface.h"

class QLabel;
class QPushButton;

namespace tambrel::shell {
class Router;
}

namespace tambrel::onboarding::ui {

class ExamplePreview;

// "Copy version": shows its text and puts it on the clipboard when tapped, then says "Copied!"
// for 2 s (each tap schedules its own reset, so the earliest ends the display). The resets run
// on `clock` and are dropped with the chip. Requires: `clock` outlives the chip.
class VersionCopyChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kCopiedMs = 2000;

    explicit VersionCopyChip(const QString& text, QWidget* parent = nullptr,
                             Clock& clock = systemClock());
    ~VersionCopyChip() override;
    [[nodiscard]] QString shownText() const;
    void copy();

private:
    QString m_text;
    QLabel* m_label;
    bool m_copied = false;
    Clock& m_clock;
    std::vector<Clock::TimerId> m_resets;
};

// "Continue →" on the first screen: a tap surface labelled "Continue" (corner radius 32) around
// a pill filled with the accent and glowing with it, its text in the background colour. The
// pill takes the size its text needs.
class CreditsContinueButton : public widgets::LabeledTapSurface {
    Q_OBJECT
public:
    explicit CreditsContinueButton(std::function<void()> onTap, QWidget* parent = nullptr);
    // The pill inside the glow's margin, in the button's coordinates.
    [[nodiscard]] QRect pillRect() const;
    [[nodiscard]] QString text() const;

private:
    CreditsContinueButton(QWidget* pill, std::function<void()> onTap, QWidget* parent);
    QWidget* m_pill;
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

    [[nodiscard]] CreditsContinueButton* continueButton() const { return m_continue; }
    [[nodiscard]] bool fullCreditsShown() const;
    void toggleFullCredits();
    void continueToHome();
    // Null until the page was first shown with a container (or when the example did not load).
    [[nodiscard]] ExamplePreview* examplePreview() const { return m_examplePreview; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setCreditsToggle(bool shown);

    shell::Router& m_router;
    QWidget* m_exampleHost;
    ExamplePreview* m_examplePreview = nullptr;
    CreditsContinueButton* m_continue;
    QPushButton* m_toggle;
    QWidget* m_credits;
    // Null until the full credits were first unfolded.
    QWidget* m_creditsList = nullptr;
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
