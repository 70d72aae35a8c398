#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/preferences/setting_enums.h"
#include "onboarding/ui/practice_deck.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolButton;

namespace tambrel::state {
class Container;
}
namespace tambrel::widgets {
class CardDragSource;
class CardDropTarget;
class CardSettingsGrabZone;
class CardSettingsHandle;
class CardSizeStepper;
class SettingsSwitchCard;
}  // namespace tambrel::widgets

namespace tambrel::onboarding::ui {

// The outline a practice step puts around a section of the card settings page: 2 wide, corner
// radius 10, in the accent while lit. Lays its one child over its area, inset by the outline.
class PracticeSpotFrame : public QWidget {
    Q_OBJECT
public:
    PracticeSpotFrame(PracticeSpot spot, QWidget* child, QWidget* parent = nullptr);
    [[nodiscard]] PracticeSpot spot() const { return m_spot; }
    [[nodiscard]] bool isLit() const { return m_lit; }
    void setLit(bool lit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PracticeSpot m_spot;
    bool m_lit = false;
};

// The card settings page ("/settings/cards"): the switches of how cards are picked up and
// opened, which write the real card preferences through the settings actions, beside a practice
// deck of plush figures to try them on (PracticeDeck). The practice deck, its order, front, card
// sizes and lock live in the page only and are made anew on every visit; only the preferences
// and the practice tour's seen flag are stored.
//
// From 840 wide the settings list takes a third of the width beside the deck; narrower, the
// deck fills the page and the list is a bottom sheet (45 % of the height) that hides to a tab.
// The eight-step practice tour shows its bubble over the page and outlines the section each
// step is about; it starts by itself on the first visit while the tutorials are on.
//
// Builds itself when first shown under a container (or at once with one given); timers and
// the sheet's motion run on the container's clock (or the one given).
//
// Requires: the container and clock outlive the page. UI thread only.
class CardSettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 840;
    static constexpr int64_t kPreviewMs = 10'000;
    static constexpr int64_t kSheetMs = 180;
    static constexpr int64_t kSnackMs = 2000;

    explicit CardSettingsPage(state::Container* container = nullptr, Clock* clock = nullptr,
                              QWidget* parent = nullptr);
    ~CardSettingsPage() override;

    // ---- The practice state ----
    [[nodiscard]] std::optional<int> practiceStep() const { return m_step; }
    [[nodiscard]] const std::vector<int>& cardOrder() const { return m_order; }
    [[nodiscard]] const std::set<int>& front() const { return m_front; }
    [[nodiscard]] bool orderLocked() const { return m_locked; }
    [[nodiscard]] CardSize deckCardSize() const { return m_deckSize; }
    [[nodiscard]] CardSize frontCardSize() const { return m_frontSize; }
    [[nodiscard]] bool sheetOpen() const { return m_sheetOpen; }
    [[nodiscard]] bool isWide() const { return width() >= kWideFrom; }
    [[nodiscard]] PracticeDeck& deck() { return m_deck; }
    // Whether the cards show the grab handle, the centre zone and the details button now.
    [[nodiscard]] bool showsHandle() const;
    [[nodiscard]] bool showsCenter() const;
    [[nodiscard]] bool showsDetails() const;

    void goToPracticeStep(int index);
    void startPracticeTour() { goToPracticeStep(0); }
    // Carries the card at place `from` to place `to` (nothing while locked).
    void movePracticeCard(int from, int to);
    void setOrderLocked(bool locked);
    void setSheetOpen(bool open);
    void stepDeckSize(int direction);
    void stepFrontSize(int direction);
    void toggleFront(int member);

    // ---- The pieces, for tests (null until built) ----
    [[nodiscard]] QToolButton* backButton() const { return m_back; }
    [[nodiscard]] QToolButton* tourButton() const { return m_tourButton; }
    [[nodiscard]] QPushButton* listTourButton() const { return m_listTourButton; }
    [[nodiscard]] PracticeSpotFrame* spotFrame(PracticeSpot spot) const;
    [[nodiscard]] widgets::SettingsSwitchCard* draggingSwitch() const { return m_dragging; }
    [[nodiscard]] widgets::SettingsSwitchCard* handleSwitch() const { return m_handle; }
    [[nodiscard]] widgets::SettingsSwitchCard* centerSwitch() const { return m_center; }
    [[nodiscard]] widgets::SettingsSwitchCard* sidewaysSwitch() const { return m_sideways; }
    [[nodiscard]] widgets::SettingsSwitchCard* detailsSwitch() const { return m_details; }
    [[nodiscard]] QSlider* delaySlider() const { return m_delay; }
    [[nodiscard]] QLabel* delayTitle() const { return m_delayTitle; }
    [[nodiscard]] QWidget* bubble() const { return m_bubble; }
    [[nodiscard]] QLabel* bubbleTitle() const { return m_bubbleTitle; }
    [[nodiscard]] QLabel* bubblePosition() const { return m_bubblePosition; }
    [[nodiscard]] QPushButton* bubbleNext() const { return m_bubbleNext; }
    [[nodiscard]] QPushButton* bubbleBack() const { return m_bubbleBack; }
    [[nodiscard]] QPushButton* bubbleSkip() const { return m_bubbleSkip; }
    [[nodiscard]] QToolButton* lockButton() const { return m_lockButton; }
    [[nodiscard]] widgets::CardSettingsGrabZone* sheet() const { return m_sheet; }
    [[nodiscard]] widgets::CardSettingsHandle* sheetHandle() const { return m_sheetHandle; }
    [[nodiscard]] QScrollArea* deckScroll() const { return m_deckScroll; }
    [[nodiscard]] QWidget* frontRow() const { return m_frontRow; }
    [[nodiscard]] QLabel* frontStatus() const { return m_frontStatus; }
    [[nodiscard]] widgets::CardSizeStepper* deckSizeStepper() const { return m_deckStepper; }
    [[nodiscard]] widgets::CardSizeStepper* frontSizeStepper() const { return m_frontStepper; }
    // The built grid cells in place order: each a drop target holding a drag source.
    [[nodiscard]] const std::vector<widgets::CardDropTarget*>& gridCells() const { return m_cells; }
    [[nodiscard]] widgets::CardDragSource* cellSource(int place) const;
    // The member number place k shows.
    [[nodiscard]] int memberAtPlace(int place) const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class PracticeGrid;

    void build();
    QWidget* buildSettingsList();
    QWidget* buildPracticeDeck();
    void buildBubble();
    QCoro::Task<void> maybeStartPracticeTour();
    void endTour();
    void setPreview(int which, bool value);
    // Runs one of the settings actions; a refused write is said on this page.
    void changeSetting(QCoro::Task<void> change);
    void refreshHighlights();
    void refreshBubble();
    void rebuildFront();
    // All cells at once, or (inSlices) a slice a turn from the next one on; no cell shows until
    // the first screen of them is made.
    void rebuildGrid(bool inSlices = false);
    void addGridCells(int upTo);
    void placeBody();
    void animateSheet();
    void showPracticeCardOnly();
    void openCardMenu(int member, QPoint global);
    void scrollSpotIntoView(PracticeSpot spot);
    void growGridIfNeeded();

    state::Container* m_container;
    Clock* m_clock;
    bool m_built = false;
    // While the page is built, asks for the grid are held and answered once at the end.
    bool m_holdGrid = false;
    bool m_gridWanted = false;
    // Counts the grids made: a slice queued for an earlier one is dropped.
    uint64_t m_gridRun = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    PracticeDeck m_deck;
    std::vector<int> m_order;
    std::set<int> m_front = {0, 1};
    bool m_locked = true;
    CardSize m_deckSize = CardSize::Portrait;
    CardSize m_frontSize = CardSize::Square;
    std::optional<int> m_step;
    bool m_sheetOpen = true;
    double m_sheetShown = 1;
    std::optional<Clock::TimerId> m_sheetTimer;
    int64_t m_sheetFromMs = 0;
    double m_sheetFrom = 1;
    // Grab handle, centre zone, details menu: the preview and its 10 s timer.
    std::array<bool, 3> m_preview{};
    std::array<std::optional<Clock::TimerId>, 3> m_previewTimer{};
    int m_gridCount = PracticeDeck::kMemberCount;

    QToolButton* m_back = nullptr;
    QToolButton* m_tourButton = nullptr;
    QPushButton* m_listTourButton = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_settingsArea = nullptr;
    QWidget* m_divider = nullptr;
    QWidget* m_deckArea = nullptr;
    QScrollArea* m_deckScroll = nullptr;
    widgets::CardSettingsGrabZone* m_sheet = nullptr;
    widgets::CardSettingsHandle* m_sheetHandle = nullptr;
    std::vector<PracticeSpotFrame*> m_spots;
    widgets::SettingsSwitchCard* m_dragging = nullptr;
    widgets::SettingsSwitchCard* m_handle = nullptr;
    widgets::SettingsSwitchCard* m_center = nullptr;
    widgets::SettingsSwitchCard* m_sideways = nullptr;
    widgets::SettingsSwitchCard* m_details = nullptr;
    QSlider* m_delay = nullptr;
    QLabel* m_delayTitle = nullptr;
    QWidget* m_bubble = nullptr;
    QLabel* m_bubbleTitle = nullptr;
    QLabel* m_bubblePosition = nullptr;
    QLabel* m_bubbleBody = nullptr;
    QPushButton* m_bubbleNext = nullptr;
    QPushButton* m_bubbleBack = nullptr;
    QPushButton* m_bubbleSkip = nullptr;
    QToolButton* m_lockButton = nullptr;
    QWidget* m_frontRow = nullptr;
    QLabel* m_frontStatus = nullptr;
    widgets::CardSizeStepper* m_deckStepper = nullptr;
    widgets::CardSizeStepper* m_frontStepper = nullptr;
    PracticeGrid* m_grid = nullptr;
    std::vector<widgets::CardDropTarget*> m_cells;
};

}  // namespace tambrel::onboarding::ui
