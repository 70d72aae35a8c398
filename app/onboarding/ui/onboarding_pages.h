#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "onboarding/onboarding_flow.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel::shell {
class Router;
}

namespace tambrel::importing::ui {
class ConnectServiceCard;
class ImportFromFileCard;
}  // namespace tambrel::importing::ui

namespace tambrel::online::ui {
class LanRestoreSection;
class OnlineRestoreCard;
}  // namespace tambrel::online::ui

namespace tambrel::onboarding::ui {

// Stage 1 of onboarding ("/onboarding"): after its first frame it settles the identity (this
// device) and moves on to the systems stage, keeping the add-new flag.
class OnboardingPage : public QWidget {
    Q_OBJECT
public:
    OnboardingPage(shell::Router& router, bool addNew, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    shell::Router& m_router;
    bool m_addNew;
    bool m_started = false;
};

// "Start a fresh system": asks for the name. CREATE is enabled while the trimmed name is not
// empty and closes the sheet with it.
class StartFreshSheet : public QDialog {
    Q_OBJECT
public:
    explicit StartFreshSheet(QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    [[nodiscard]] QPushButton* createButton() const { return m_create; }
    [[nodiscard]] QString chosenName() const { return m_chosen; }

private:
    QLineEdit* m_name;
    QPushButton* m_create;
    QString m_chosen;
};

// The line above CANCEL and DONE: what runs or what to do, or, once something was brought in,
// the summary: one line per thing with a check beside it, and what to do next.
class OnboardingStatusView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingStatusView(QWidget* parent = nullptr);
    void showStatus(const QString& text);
    void showSummary(const QStringList& lines, const QString& closing);
    // What the line says now, as plain text (the summary's lines one a line).
    [[nodiscard]] QString text() const;
    // The summary's lines as shown, without their marks.
    [[nodiscard]] QStringList summaryLines() const { return m_lines; }

private:
    QLabel* m_status;
    QWidget* m_summary;
    QVBoxLayout* m_rows;
    QLabel* m_closing;
    QStringList m_lines;
};

// The start-fresh card: a tap asks for a name and has the visit create the system.
class StartFreshCard : public QWidget {
    Q_OBJECT
public:
    StartFreshCard(OnboardingFlow& flow, QWidget* parent = nullptr);
    // Reads the flow again (chosen, brought-in, identity) and redraws.
    void refresh(bool dimmed);
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] StartFreshSheet* openSheet() const { return m_sheet; }
    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QLabel* caption() const { return m_caption; }
    // The mark beside the title: a sparkle, a check once created; hidden while busy.
    [[nodiscard]] QLabel* mark() const { return m_mark; }
    // The turning ring shown while the system is being created.
    [[nodiscard]] QWidget* spinner() const { return m_spinner; }
    // The opacity the card is drawn at now (it fades when held back or unusable).
    [[nodiscard]] double shownOpacity() const;
    void tap();

private:
    void create(QString name);

    OnboardingFlow& m_flow;
    QWidget* m_surface;
    QFrame* m_box;
    QLabel* m_mark;
    QWidget* m_spinner;
    QLabel* m_title;
    QLabel* m_caption;
    QPointer<StartFreshSheet> m_sheet;
    bool m_busy = false;
    bool m_enabled = true;
    bool m_ownFade = false;  // drawn at its own "cannot be used" opacity
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Stage 2 ("/onboarding/systems", "INTEGRATIONS — Connect your systems"): the ways to bring a
// system in, what was brought in, and DONE / CANCEL / back. The page never pops by itself: a
// back request while something runs is refused with a snack bar, otherwise it leaves the flow
// (CANCEL with nothing chosen, DONE otherwise).
//
// Requires: the router outlives the page; the container is found once the page is shown.
class OnboardingSystemsPage : public QWidget {
    Q_OBJECT
public:
    OnboardingSystemsPage(shell::Router& router, uint64_t pageKey, bool addNew,
                          QWidget* parent = nullptr);
    ~OnboardingSystemsPage() override;

    [[nodiscard]] OnboardingFlow* flow() const { return m_flow.get(); }
    [[nodiscard]] StartFreshCard* startFreshCard() const { return m_startFresh; }
    [[nodiscard]] online::ui::OnlineRestoreCard* onlineRestoreCard() const { return m_online; }
    [[nodiscard]] online::ui::LanRestoreSection* lanRestoreSection() const { return m_lan; }
    [[nodiscard]] importing::ui::ImportFromFileCard* importFileCard() const { return m_importFile; }
    [[nodiscard]] importing::ui::ConnectServiceCard* connectServiceCard() const {
        return m_connect;
    }
    [[nodiscard]] QPushButton* doneButton() const { return m_done; }
    [[nodiscard]] QPushButton* protectButton() const { return m_protect; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] OnboardingStatusView* statusLine() const { return m_status; }

    void finishOnboarding();
    void cancelOnboarding();
    void leaveOnboarding();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void start();
    void rebuild();
    void onBackRequested();
    QWidget* onlineCard(QWidget* parent);
    QWidget* lanSection(QWidget* parent);

    shell::Router& m_router;
    uint64_t m_pageKey;
    bool m_addNew;
    std::unique_ptr<OnboardingFlow> m_flow;
    QVBoxLayout* m_cards = nullptr;
    QToolButton* m_back = nullptr;
    StartFreshCard* m_startFresh = nullptr;
    online::ui::OnlineRestoreCard* m_online = nullptr;
    online::ui::LanRestoreSection* m_lan = nullptr;
    importing::ui::ImportFromFileCard* m_importFile = nullptr;
    importing::ui::ConnectServiceCard* m_connect = nullptr;
    OnboardingStatusView* m_status = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_done = nullptr;
    QPushButton* m_protect = nullptr;
    bool m_started = false;
    bool m_cancelling = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::onboarding::ui
