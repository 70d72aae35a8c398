#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/state/state_container.h"
#include "onboarding/tour_steps.h"
#include "onboarding/ui/tour_mascot.h"
#include "table/ui/table_tour_host.h"

class QPushButton;
class QToolButton;

namespace tambrel::onboarding::ui {

class TourShared;
class TourSpotlight;

// Where the guided tour stands. One value at a time, replaced as a whole: each replacement gets
// a new serial, so work that waited can tell whether the tour moved on meanwhile.
struct TourPhase {
    enum class Kind { Idle, Preparing, Moving, Showing, Paused };
    Kind kind = Kind::Idle;
    int index = 0;
    // Idle only: the tour ended since the tutorials flag last changed.
    bool finished = false;
    uint64_t serial = 0;
};

// The guided tour of the home table: a frame around the table (which puts its content into the
// frame's layout) that, every 250 ms, looks whether the tour is due (not seen yet, or asked for
// again; the tutorials on; the table's "previous" arrow on screen; no dialog open; its page the
// current one), and then walks the ten steps: each brings its scene on screen through the
// table, spotlights the first shown control marked with the step's id (table/ui/tour_anchor.h;
// a step with none is passed over in the direction of travel) and shows the bubble with the
// mascot. A dialog pauses the tour at the next look, and closing it shows the same step again
// with its text as far as it had typed. Done, going past the last step and Escape mark the tour
// seen; "Skip tutorial" also turns the tutorials off.
//
// The spotlight, the barrier between steps and the skip button are laid over the window the
// frame is in.
//
// Requires: `container` and `clock` outlive the frame. UI thread only.
class GuidedTour : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollMs = 250;

    GuidedTour(state::Container& container, Clock& clock, table::ui::TableTourHost host,
               QWidget* parent = nullptr);
    ~GuidedTour() override;

    [[nodiscard]] const TourPhase& phase() const { return m_phase; }
    [[nodiscard]] const std::vector<TourStep>& steps() const { return m_steps; }
    [[nodiscard]] TourShared& shared() const { return *m_shared; }
    [[nodiscard]] bool polling() const { return m_pollTimer != 0; }
    // The spotlight over the window while a step is shown, else null.
    [[nodiscard]] TourSpotlight* spotlight() const { return m_spotlight; }
    [[nodiscard]] QWidget* barrier() const { return m_barrier; }
    [[nodiscard]] QWidget* skipEntry() const { return m_skip; }

    // What the bubble's controls and keys run.
    void next();
    void back();
    void finishNow();
    void skipNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setPhase(TourPhase::Kind kind, int index = 0, bool finished = false);
    void ensurePolling();
    void stopPolling();
    void poll();
    void maybeStart(bool finished);
    [[nodiscard]] bool canShowNow() const;
    [[nodiscard]] QWidget* chooseTarget(const std::string& id) const;
    QCoro::Task<void> goToStep(int index, bool resume, int direction);
    QCoro::Task<void> finish();
    QCoro::Task<void> skip();
    // Ends the tour and stores that it was seen; false when the store refused the write.
    QCoro::Task<bool> end();
    [[nodiscard]] static QString notRememberedText();
    void showSpotlight(QWidget* target, const TourStep& step);
    void hideSpotlight();
    void showBarrier();
    void removeBarrier();
    void showSkipButton();
    void removeSkipButton();
    void placeOverlays();
    [[nodiscard]] QRectF inWindow(const QWidget* widget) const;

    state::Container& m_container;
    Clock& m_clock;
    table::ui::TableTourHost m_host;
    TourShared* m_shared;
    MascotPictures m_pictures;
    TourPhase m_phase;
    uint64_t m_serial = 0;
    std::vector<TourStep> m_steps;
    Clock::TimerId m_pollTimer = 0;
    QPointer<QWidget> m_window;
    QPointer<TourSpotlight> m_spotlight;
    QPointer<QWidget> m_spotTarget;
    QPointer<QWidget> m_barrier;
    QPointer<QWidget> m_skip;
    state::Subscription m_tutorials;
    state::Subscription m_requests;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The dimmed window with a rounded hole over the step's target, the step's bubble beside it and
// the mascot layer above both.
class TourSpotlight : public QWidget {
    Q_OBJECT
public:
    TourSpotlight(GuidedTour& tour, Clock& clock, MascotPictures& pictures, const TourStep& step,
                  int index, int count, QWidget* window);

    // Puts the hole over `target` (in the window's coordinates) and the bubble beside it.
    void setTarget(const QRectF& target, const std::optional<QRectF>& hostArea);
    [[nodiscard]] QWidget* bubble() const { return m_bubble; }
    [[nodiscard]] QPushButton* nextButton() const { return m_next; }
    [[nodiscard]] QPushButton* backButton() const { return m_back; }
    [[nodiscard]] QPushButton* skipButton() const { return m_skipButton; }
    [[nodiscard]] TourMascotLayer* mascot() const { return m_mascot; }
    [[nodiscard]] const QRectF& hole() const { return m_hole; }
    [[nodiscard]] const std::string& stepId() const { return m_stepId; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    GuidedTour& m_tour;
    std::string m_stepId;
    BubbleSide m_side;
    QRectF m_hole;
    QWidget* m_bubble;
    QPushButton* m_next;
    QPushButton* m_back;
    QPushButton* m_skipButton;
    TourMascotLayer* m_mascot;
};

}  // namespace tambrel::onboarding::ui
