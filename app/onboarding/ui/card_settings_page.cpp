/*
 * Puts the card settings beside a practice deck that reacts to them, and runs a guided tour over
 * both. A switch or the slider stores its setting through the container; the watches made in
 * build() bring the stored value back to the controls and rebuild the grid. Grid, front row,
 * outlines and tour bubble are derived from page state (order, front, sizes, previews, current
 * step), so a change edits that state and then calls the matching rebuild or refresh. build() has
 * to run first, since it makes the widgets they use, and placeBody() positions the large pieces by
 * hand.
 */
#include "onboarding/ui/card_settings_page.h"

#include <QtGui/QCursor>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "deck/ui/deck_grid_zones.h"
#include "deck/ui/member_actions_menu.h"
#include "deck/ui/member_card.h"
#include "shell/router.h"
#include "shell/settings_actions.h"
#include "systems/clock_provider.h"
#include "widgets/card_drag_source.h"
#include "widgets/card_drop_target.h"
#include "widgets/card_settings_panel.h"
#include "widgets/card_size_stepper.h"
#include "widgets/drag_auto_scroll_region.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/pick_up.h"
#include "widgets/setting_change.h"
#include "widgets/settings_header.h"
#include "widgets/settings_switch_card.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {

namespace {

// About what a wide window shows of the practice grid at once: an opened page shows none of its
// cards until that many are made, so no turn shows part of a screen of them.
inline constexpr int kCardsInView = 24;
// The practice cards an opened page makes in one turn, after the turn that builds the rest of
// the page: half a screen of them, each turn well inside a frame.
inline constexpr int kCardsPerTurn = 12;

using widgets::CardDragSource;
using widgets::CardDropTarget;
using widgets::Carried;

// Indexes into m_preview and m_previewTimer, and the `which` that setPreview takes; the three must
// stay distinct and start at 0.
constexpr int kGrip = 0;
constexpr int kCenter = 1;
constexpr int kDetails = 2;
constexpr int kBubbleMargin = 12;
constexpr int kBubbleMaxWidth = 440;
// Empty space after the last row of the settings list and of the deck, so that their ends can be
// scrolled further up, away from what lies over the bottom edge.
constexpr int kListTail = 180;
// Room for a section's outline around it.
constexpr int kSpotInset = 3;

// The tour steps hold plain source text; it is translated here each time the bubble is filled,
// under the context "CardPractice" and not the page's own.
QString practiceText(const char* text) { return QCoreApplication::translate("CardPractice", text); }

// Fire and forget: a settings write logs its own failure; anything else is logged here.
void runDetached(QCoro::Task<void> task) {
    // The task is a parameter and not a capture: a parameter is moved into the coroutine's frame
    // and lives as long as it, while a capture would die with this temporary lambda. The returned
    // task is dropped, so an exception has to be caught inside or nobody would see it.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            logError("cardSettings", std::string("a card setting was not stored: ") + e.what());
        }
    }(std::move(task));
}

// The card geometry of the practice grid and front row: the cell width and width ÷ height.
struct CardGeometry {
    double width;
    // A height is therefore width / ratio: Portrait's 160 at 0.5625 comes to 284.
    double ratio;
};
CardGeometry geometryOf(CardSize size) {
    switch (size) {
        case CardSize::Chibi:
            return {64, 1};
        case CardSize::TinyRow:
            return {220, 3.2};
        case CardSize::Row:
            return {280, 2.6};
        case CardSize::List:
            return {260, 260.0 / 76};
        case CardSize::Square:
            return {140, 1};
        case CardSize::Portrait:
            return {160, 0.5625};
        case CardSize::PortraitLarge:
            return {220, 0.5625};
        case CardSize::Editor:
            return {640, 0.62};
    }
    // The switch has no default, so a compiler can warn when a new size is missing; a value
    // outside the enum gets Portrait's figures.
    return {160, 0.5625};
}

// The ease-out of the settings sheet: the cubic Bézier (0.215, 0.61, 0.355, 1), solved for t
// by bisection on x.
double sheetCurve(double x) {
    x = std::clamp(x, 0.0, 1.0);
    // One coordinate of the curve at t. Its ends are fixed at 0 and 1, so just the two control
    // values are passed in: 0.215 and 0.355 for x, 0.61 and 1 for y.
    auto bezier = [](double t, double p1, double p2) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    // x grows steadily with t, so halving the range closes in on the right t; forty halvings leave
    // a range of about 1e-12. Halfway in time, x = 0.5, t comes to about 0.665 and the result to
    // about 0.875, so the sheet has most of its way behind it by then.
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(mid, 0.215, 0.355) < x ? lo : hi) = mid;
    }
    return bezier((lo + hi) / 2, 0.61, 1.0);
}

QLabel* wrapped(const QString& text, QWidget* parent, widgets::TextColorRole role) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextStyle(label, shell::TextRole::BodySmall);
    widgets::setTextRole(label, role);
    return label;
}

QToolButton* iconButton(widgets::IconKind kind, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(widgets::lookIcon(kind, &shell::ThemeLook::textPrimary, 20));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tip);
    // The button has no text, so the tip doubles as the name a screen reader gets.
    button->setAccessibleName(tip);
    button->setMinimumSize(40, 40);
    widgets::setButtonRole(button, widgets::ButtonRole::Icon);
    return button;
}

}  // namespace

// ---- PracticeSpotFrame ------------------------------------------------------------------------

PracticeSpotFrame::PracticeSpotFrame(PracticeSpot spot, QWidget* child, QWidget* parent)
    : QWidget(parent), m_spot(spot) {
    // The margin is there lit or unlit, so lighting a section does not shift what is in it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSpotInset, kSpotInset, kSpotInset, kSpotInset);
    layout->addWidget(child);
}

void PracticeSpotFrame::setLit(bool lit) {
    // refreshHighlights calls this for all frames at each step; those that keep their state are
    // not repainted.
    if (m_lit == lit) return;
    m_lit = lit;
    update();
}

void PracticeSpotFrame::paintEvent(QPaintEvent*) {
    if (!m_lit) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(widgets::toQColor(widgets::currentThemeLook().accent), 2));
    painter.setBrush(Qt::NoBrush);
    // The 2 px pen is centred on its path, so pulling the rectangle in by 1 keeps the whole stroke
    // inside the widget. It covers the outer 2 px of the 3 px margin and leaves 1 px before the
    // child.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

// ---- The practice grid ------------------------------------------------------------------------

// Places the grid's cells by the deck card size: `list` is one column of 76-high rows, every
// other size as many columns as fit cells at most the size's width, at its ratio, no spacing.
class CardSettingsPage::PracticeGrid : public QWidget {
public:
    // The width alone fixes the height: the layout gets it from heightForWidth and may neither
    // stretch nor squeeze it, so the scrolled column is as long as the cells need.
    explicit PracticeGrid(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Replaces the whole list and does not append. The cells are placed at once because a resize
    // event comes only when the size changes, and new cells may fill the same size; updateGeometry
    // then has the layout ask for the new height.
    void setCells(std::vector<QWidget*> cells, CardSize size) {
        m_cells = std::move(cells);
        m_size = size;
        place(width(), true);
        updateGeometry();
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return place(width, false); }
    [[nodiscard]] QSize sizeHint() const override { return {480, heightForWidth(480)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    // Measures and, with `move`, also places, so the height told to the layout and the positions
    // given to the cells come from the same sums. Width 500 with ten Portrait cells: 500 / 160 =
    // 3.125, rounded up to 4 columns of 125; 125 / 0.5625 gives 222 high, three rows, 666 in all.
    int place(int width, bool move) const {
        if (m_cells.empty() || width <= 0) return 0;
        if (m_size == CardSize::List) {
            for (size_t i = 0; i < m_cells.size() && move; ++i) {
                m_cells[i]->setGeometry(0, static_cast<int>(i) * 76, width, 76);
            }
            return static_cast<int>(m_cells.size()) * 76;
        }
        const CardGeometry g = geometryOf(m_size);
        const int columns = std::max(1, static_cast<int>(std::ceil(width / g.width)));
        const double cellWidth = static_cast<double>(width) / columns;
        const int cellHeight = static_cast<int>(std::lround(cellWidth / g.ratio));
        const int rows = static_cast<int>((m_cells.size() + columns - 1) / columns);
        for (size_t i = 0; i < m_cells.size() && move; ++i) {
            const int row = static_cast<int>(i) / columns;
            const int column = static_cast<int>(i) % columns;
            // Both edges are rounded from the exact width, and a cell ends where the next begins,
            // so rounding leaves no gaps or overlaps. Three columns in 500 have edges at 0, 167,
            // 333 and 500, thus widths of 167, 166 and 167.
            const int x = static_cast<int>(std::lround(column * cellWidth));
            const int x2 = static_cast<int>(std::lround((column + 1) * cellWidth));
            m_cells[i]->setGeometry(x, row * cellHeight, x2 - x, cellHeight);
        }
        return rows * cellHeight;
    }

    // Borrowed pointers: the page makes the cells as children of the grid and deletes them itself,
    // so it must hand over a new list before the grid is next sized.
    std::vector<QWidget*> m_cells;
    CardSize m_size = CardSize::Portrait;
};

// ---- CardSettingsPage -------------------------------------------------------------------------

CardSettingsPage::CardSettingsPage(state::Container* container, Clock* clock, QWidget* parent)
    : QWidget(parent), m_container(container), m_clock(clock) {
    setObjectName(QStringLiteral("cardSettingsPage"));
    setFocusPolicy(Qt::StrongFocus);
    // m_order maps a place to the member shown there; at first each place shows the member of its
    // own number.
    for (int i = 0; i < PracticeDeck::kMemberCount; ++i) m_order.push_back(i);
    // With a container in hand the page is built now; without one it waits for showEvent.
    if (m_container != nullptr) build();
}

// Timer callbacks hold `this` and a weak pointer to m_alive, so the flag is cleared first and the
// pending timers are then cancelled. The clock is null if the page was never built and was given
// none; in that case no timer was started.
CardSettingsPage::~CardSettingsPage() {
    *m_alive = false;
    if (m_clock == nullptr) return;
    for (auto& timer : m_previewTimer) {
        if (timer) m_clock->cancelTimer(*timer);
    }
    if (m_sheetTimer) m_clock->cancelTimer(*m_sheetTimer);
}

// The container is looked up from this widget at show time, since the page may not have had its
// place among its parents in the constructor. If none is found the page stays empty and the next
// show tries again.
void CardSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_built) {
        m_container = tambrel::ui::containerOf(this);
        if (m_container != nullptr) build();
    }
}

void CardSettingsPage::build() {
    // Set first: showEvent checks it so as not to build twice, and goToPracticeStep and placeBody,
    // both reached from in here, do nothing until it is true.
    m_built = true;
    // The grid follows the pick-up settings, the deck's first layout and the tour's first step,
    // each of which asks for it as it is set up here: it is built once, when all of them are.
    m_holdGrid = true;
    // A clock passed to the constructor wins over the container's. It has to be set by now, since
    // buildPracticeDeck dereferences it.
    if (m_clock == nullptr) m_clock = m_container->read(systems::clockProvider);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("cardSettingsBar"));
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 8, 0);
    m_back = iconButton(widgets::IconKind::Back, tr("Back"), bar);
    m_back->setObjectName(QStringLiteral("cardSettingsBack"));
    connect(m_back, &QToolButton::clicked, this, [this] { widgets::popOrGoHome(this); });
    barRow->addWidget(m_back);
    auto* title = new QLabel(tr("CARDS"), bar);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, 16, 600, 3);
    widgets::setTextRole(title, widgets::TextColorRole::Accent);
    barRow->addWidget(title, 1);
    m_tourButton = iconButton(widgets::IconKind::Book, tr("Guided tour"), bar);
    m_tourButton->setObjectName(QStringLiteral("cardSettingsTour"));
    connect(m_tourButton, &QToolButton::clicked, this, [this] { startPracticeTour(); });
    barRow->addWidget(m_tourButton);
    column->addWidget(bar);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("cardSettingsBody"));
    // The body's pieces are placed by hand whenever the page's layout sizes it.
    m_body->installEventFilter(this);
    column->addWidget(m_body, 1);
    // The pieces of the body are in no layout; placeBody gives them their geometry. The list has
    // to exist before the watches below, whose callbacks write to its switches and slider.
    m_settingsArea = buildSettingsList();
    m_divider = new QFrame(m_body);
    static_cast<QFrame*>(m_divider)->setFrameShape(QFrame::VLine);
    widgets::setSurfaceRole(m_divider, widgets::SurfaceRole::Divider);
    m_deckArea = buildPracticeDeck();
    m_sheetHandle = new widgets::CardSettingsHandle([this] { setSheetOpen(true); }, m_body);
    m_sheetHandle->setObjectName(QStringLiteral("cardSettingsHandle"));
    m_sheetHandle->hide();
    buildBubble();

    // The way back from storage: a control shows what its provider holds, also when the setting is
    // changed elsewhere. The switches are made as off and get their real value from here.
    auto* binding = new tambrel::ui::ProviderBinding(this, *m_container);
    binding->watch(cardDraggingEnabledProvider, [this](bool v) { m_dragging->setValue(v); });
    binding->watch(instantGrabHandleProvider, [this](bool v) { m_handle->setValue(v); });
    binding->watch(centerGrabZoneProvider, [this](bool v) { m_center->setValue(v); });
    binding->watch(sidewaysInstantPickupProvider, [this](bool v) { m_sideways->setValue(v); });
    binding->watch(cardDetailsMenuProvider, [this](bool v) { m_details->setValue(v); });
    binding->watch(pickupDelayMsProvider, [this](int64_t ms) {
        // A value arriving while the thumb is held must not pull it away from the pointer. The
        // blocker keeps setValue from emitting valueChanged, whose handler would store the value
        // again.
        if (!m_delay->isSliderDown()) {
            const QSignalBlocker quiet(m_delay);
            m_delay->setValue(static_cast<int>(std::clamp<int64_t>(ms, 0, 4000)));
        }
        m_delayTitle->setText(ms == 0 ? tr("Card Hold-to-Drag Delay (Instant)")
                                      : tr("Card Hold-to-Drag Delay (%1 ms)").arg(ms));
    });
    // The cards follow the pick-up settings as they change.
    binding->rebuildOn([this] { rebuildGrid(); }, cardDraggingEnabledProvider,
                       pickupDelayMsProvider, sidewaysInstantPickupProvider,
                       instantGrabHandleProvider, centerGrabZoneProvider);
    // Order matters from here on: the front row and the geometry come first, then the tour, whose
    // coroutine runs at once up to its first suspension and may already go to step 0. The hold is
    // lifted after that, so the grid is made for the state they leave.
    rebuildFront();
    placeBody();
    runDetached(maybeStartPracticeTour());
    m_holdGrid = false;
    // The cards follow from the next turn a slice a turn, each slice well inside a frame; the
    // first screen of them shows at once when made.
    if (m_gridWanted) rebuildGrid(true);
}

QWidget* CardSettingsPage::buildSettingsList() {
    auto* scroll = new QScrollArea(m_body);
    scroll->setObjectName(QStringLiteral("cardSettingsList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(8, 0, 8, 0);
    rows->setSpacing(6);
    state::Container* container = m_container;
    // Wraps a section in a frame the tour can light and enters it in m_spots, where
    // refreshHighlights and spotFrame look for it. A section missing from m_spots is neither
    // outlined nor scrolled to.
    auto spot = [&](PracticeSpot s, QWidget* child) {
        auto* frame = new PracticeSpotFrame(s, child, list);
        m_spots.push_back(frame);
        rows->addWidget(frame);
    };
    // Returns both the box, which goes into the list, and the switch inside it, which the page
    // keeps in order to set its value. An empty subtitle adds no label.
    auto switchRow = [&](const QString& title, const QString& subtitle,
                         std::function<void(bool)> changed) {
        auto* box = new QWidget(list);
        auto* boxRows = new QVBoxLayout(box);
        boxRows->setContentsMargins(0, 0, 0, 0);
        boxRows->setSpacing(4);
        auto* card = new widgets::SettingsSwitchCard(title, false, std::move(changed), box);
        boxRows->addWidget(card);
        if (!subtitle.isEmpty()) {
            auto* sub = wrapped(subtitle, box, widgets::TextColorRole::Secondary);
            sub->setContentsMargins(16, 0, 16, 4);
            boxRows->addWidget(sub);
        }
        return std::pair{box, card};
    };

    // Headers line up with the outlined sections under them.
    auto header = [&](const QString& text) {
        auto* box = new QWidget(list);
        auto* inset = new QVBoxLayout(box);
        inset->setContentsMargins(kSpotInset, 0, kSpotInset, 0);
        inset->addWidget(new widgets::SettingsHeader(text, box));
        rows->addWidget(box);
    };
    header(tr("PICKING UP CARDS"));

    auto* delayBox = new QWidget(list);
    auto* delayRows = new QVBoxLayout(delayBox);
    delayRows->setContentsMargins(16, 4, 16, 4);
    m_delayTitle = new QLabel(delayBox);
    m_delayTitle->setObjectName(QStringLiteral("cardSettingsDelayTitle"));
    widgets::setTextStyle(m_delayTitle, shell::TextRole::BodyMedium);
    delayRows->addWidget(m_delayTitle);
    m_delay = new QSlider(Qt::Horizontal, delayBox);
    m_delay->setObjectName(QStringLiteral("cardSettingsDelay"));
    m_delay->setAccessibleName(tr("Pick-up delay"));
    m_delay->setRange(0, 4000);
    m_delay->setSingleStep(100);
    m_delay->setPageStep(500);
    m_delay->setMinimumHeight(32);
    // While dragged the title follows the thumb; the value is stored when it is let go (or at
    // once for a key or a click on the track).
    auto store = [this, container] {
        // Integer division cuts to whole steps of 100, so 1270 becomes 1200. The thumb is moved
        // there first, and the value stored is the one it then stands on.
        m_delay->setValue(m_delay->value() / 100 * 100);
        changeSetting(shell::setPickupDelay(*container, m_delay->value()));
    };
    connect(m_delay, &QSlider::sliderMoved, this, [this](int v) {
        m_delayTitle->setText(v == 0 ? tr("Card Hold-to-Drag Delay (Instant)")
                                     : tr("Card Hold-to-Drag Delay (%1 ms)").arg(v));
    });
    connect(m_delay, &QSlider::sliderReleased, this, store);
    // valueChanged also fires while the thumb is dragged, and each of those would be a write; the
    // test leaves a drag to sliderReleased.
    connect(m_delay, &QSlider::valueChanged, this, [this, store](int) {
        if (!m_delay->isSliderDown()) store();
    });
    delayRows->addWidget(m_delay);
    spot(PracticeSpot::Dwell, delayBox);

    auto [draggingBox, dragging] = switchRow(
        tr("Card dragging"),
        tr("Pick cards up to rearrange them. Off still opens a card and its menu, and "
           "turns the grab zones off."),
        [this, container](bool v) { changeSetting(shell::setCardDraggingEnabled(*container, v)); });
    m_dragging = dragging;
    m_dragging->setObjectName(QStringLiteral("cardSettingsDragging"));
    spot(PracticeSpot::Dragging, draggingBox);

    // This switch, like the center and details ones, goes through setPreview, which stores the
    // setting and also shows its effect on the practice cards for a while. The dragging and
    // sideways switches just store theirs.
    auto [handleBox, handle] = switchRow(
        tr("Show grab handle"),
        tr("A strip at the top of the card marks a grab zone. It picks the card up at once if the "
           "pick-up delay is 0, or when you swipe sideways with \u201CEnable sideways-only "
           "instant pickup\u201D on. Otherwise it waits out the pick-up delay like the rest of the "
           "card. Nothing is picked up while Card dragging is off."),
        [this](bool v) { setPreview(kGrip, v); });
    m_handle = handle;
    m_handle->setObjectName(QStringLiteral("cardSettingsHandleSwitch"));
    spot(PracticeSpot::Grip, handleBox);

    auto [centerBox, center] = switchRow(
        tr("Show center grab zone"),
        tr("A square in the center of the card marks a grab zone. It picks the card up at once if "
           "the pick-up delay is 0, or when you swipe sideways with \u201CEnable sideways-only "
           "instant pickup\u201D on. Otherwise it waits out the pick-up delay like the rest of the "
           "card. Nothing is picked up while Card dragging is off."),
        [this](bool v) { setPreview(kCenter, v); });
    m_center = center;
    m_center->setObjectName(QStringLiteral("cardSettingsCenterSwitch"));
    spot(PracticeSpot::Center, centerBox);

    auto [sidewaysBox, sideways] = switchRow(
        tr("Enable sideways-only instant pickup"),
        tr("A touch in a grab zone picks the card up as soon as you swipe sideways, even with a "
           "pick-up delay. Swiping up or down scrolls instead."),
        [this, container](bool v) {
            changeSetting(shell::setSidewaysInstantPickup(*container, v));
        });
    m_sideways = sideways;
    m_sideways->setObjectName(QStringLiteral("cardSettingsSidewaysSwitch"));
    spot(PracticeSpot::Sideways, sidewaysBox);

    header(tr("CARD MENU"));
    auto [detailsBox, details] = switchRow(tr("Enable card details menu"), QString(),
                                           [this](bool v) { setPreview(kDetails, v); });
    m_details = details;
    m_details->setObjectName(QStringLiteral("cardSettingsDetailsSwitch"));
    spot(PracticeSpot::Details, detailsBox);

    auto* note = wrapped(tr("This is a practice deck with filler characters. Pick cards up, open "
                            "menus, try out toggles and layouts, and get a feel for what works "
                            "for you!"),
                         list, widgets::TextColorRole::Tertiary);
    note->setContentsMargins(16, 12, 16, 4);
    rows->addWidget(note);
    m_listTourButton = new QPushButton(tr("Guided tour"), list);
    m_listTourButton->setObjectName(QStringLiteral("cardSettingsListTour"));
    m_listTourButton->setIcon(
        widgets::lookIcon(widgets::IconKind::Book, &shell::ThemeLook::accent, 18));
    widgets::setButtonRole(m_listTourButton, widgets::ButtonRole::Outlined);
    connect(m_listTourButton, &QPushButton::clicked, this, [this] { startPracticeTour(); });
    rows->addWidget(m_listTourButton, 0, Qt::AlignLeft);
    rows->addSpacing(kListTail);
    rows->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

QWidget* CardSettingsPage::buildPracticeDeck() {
    // Passed to the auto-scroll region further down, which in turn goes into the spot frame that
    // placeBody positions.
    m_deckScroll = new QScrollArea;
    m_deckScroll->setObjectName(QStringLiteral("cardPracticeScroll"));
    m_deckScroll->setWidgetResizable(true);
    m_deckScroll->setFrameShape(QFrame::NoFrame);
    m_deckScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(12, 8, 12, 0);
    rows->setSpacing(8);

    // The front section: its header with the front card size, the row and the status.
    auto* frontHeader = new QWidget(column);
    auto* frontHeaderRow = new QHBoxLayout(frontHeader);
    frontHeaderRow->setContentsMargins(4, 0, 0, 0);
    auto* frontLabel = new QLabel(tr("FRONT"), frontHeader);
    widgets::setTextStyle(frontLabel, shell::TextRole::LabelSmall, 11, 600, 2);
    widgets::setTextRole(frontLabel, widgets::TextColorRole::Secondary);
    frontHeaderRow->addWidget(frontLabel);
    frontHeaderRow->addStretch(1);
    m_frontStepper = new widgets::CardSizeStepper(
        m_frontSize, tr("Smaller front cards"), tr("Larger front cards"),
        [this] { stepFrontSize(-1); }, [this] { stepFrontSize(1); }, frontHeader);
    m_frontStepper->setObjectName(QStringLiteral("cardPracticeFrontSize"));
    // This frame and the Lock one lie inside the deck's scroll area, so scrollSpotIntoView can
    // reach them by scrolling the deck.
    auto* zoom = new PracticeSpotFrame(PracticeSpot::Zoom, m_frontStepper, frontHeader);
    m_spots.push_back(zoom);
    frontHeaderRow->addWidget(zoom);
    rows->addWidget(frontHeader);
    // The front row scrolls sideways in an area of its own, so many fronting cards do not widen
    // the deck; rebuildFront fixes its height.
    auto* frontScroll = new QScrollArea(column);
    frontScroll->setObjectName(QStringLiteral("cardPracticeFrontScroll"));
    frontScroll->setFrameShape(QFrame::NoFrame);
    frontScroll->setWidgetResizable(true);
    frontScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frontScroll->viewport()->setAutoFillBackground(false);
    m_frontRow = new QWidget(frontScroll);
    m_frontRow->setObjectName(QStringLiteral("cardPracticeFrontRow"));
    m_frontRow->setAutoFillBackground(false);
    frontScroll->setWidget(m_frontRow);
    rows->addWidget(frontScroll);
    m_frontStatus = new QLabel(QString::fromStdString(m_deck.frontStatus()), column);
    m_frontStatus->setObjectName(QStringLiteral("cardPracticeFrontStatus"));
    widgets::setTextStyle(m_frontStatus, shell::TextRole::BodySmall, 13);
    QFont italic = m_frontStatus->font();
    italic.setItalic(true);
    m_frontStatus->setFont(italic);
    widgets::setTextRole(m_frontStatus, widgets::TextColorRole::Secondary);
    rows->addWidget(m_frontStatus);

    // The deck header: sort (nothing to sort in practice), the lock and the deck card size.
    auto* deckHeader = new QWidget(column);
    auto* deckHeaderRow = new QHBoxLayout(deckHeader);
    deckHeaderRow->setContentsMargins(4, 8, 0, 0);
    auto* deckLabel = new QLabel(tr("DECK"), deckHeader);
    widgets::setTextStyle(deckLabel, shell::TextRole::LabelSmall, 11, 600, 2);
    widgets::setTextRole(deckLabel, widgets::TextColorRole::Secondary);
    deckHeaderRow->addWidget(deckLabel);
    deckHeaderRow->addStretch(1);
    auto* sort = iconButton(widgets::IconKind::Swap, tr("Sort members"), deckHeader);
    sort->setObjectName(QStringLiteral("cardPracticeSort"));
    deckHeaderRow->addWidget(sort);
    m_lockButton = iconButton(widgets::IconKind::Lock, tr("Unlock card order"), deckHeader);
    m_lockButton->setObjectName(QStringLiteral("cardPracticeLock"));
    connect(m_lockButton, &QToolButton::clicked, this, [this] { setOrderLocked(!m_locked); });
    auto* lock = new PracticeSpotFrame(PracticeSpot::Lock, m_lockButton, deckHeader);
    m_spots.push_back(lock);
    deckHeaderRow->addWidget(lock);
    m_deckStepper = new widgets::CardSizeStepper(
        m_deckSize, tr("Smaller cards"), tr("Larger cards"), [this] { stepDeckSize(-1); },
        [this] { stepDeckSize(1); }, deckHeader);
    m_deckStepper->setObjectName(QStringLiteral("cardPracticeDeckSize"));
    deckHeaderRow->addWidget(m_deckStepper);
    rows->addWidget(deckHeader);

    auto* search = new QLabel(tr("Search (off in practice)"), column);
    search->setObjectName(QStringLiteral("cardPracticeSearch"));
    search->setContentsMargins(12, 8, 12, 8);
    widgets::setSurfaceRole(search, widgets::SurfaceRole::Card);
    widgets::setTextRole(search, widgets::TextColorRole::Tertiary);
    rows->addWidget(search);

    // Empty until addGridCells fills it.
    m_grid = new PracticeGrid(column);
    m_grid->setObjectName(QStringLiteral("cardPracticeGrid"));
    rows->addWidget(m_grid);
    rows->addSpacing(kListTail);
    rows->addStretch(1);
    m_deckScroll->setWidget(column);
    // Scrolling toward the end adds more cards, so the practice deck has no fixed end.
    connect(m_deckScroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { growGridIfNeeded(); });

    // A card carried to the deck's top or bottom scrolls it.
    auto* region = new widgets::DragAutoScrollRegion(m_deckScroll, Qt::Vertical, *m_clock);
    // The whole deck area is one section of the tour. It lies outside the scroll area, so
    // scrollSpotIntoView finds nothing to scroll for it.
    auto* frame = new PracticeSpotFrame(PracticeSpot::Deck, region, m_body);
    m_spots.push_back(frame);
    return frame;
}

void CardSettingsPage::buildBubble() {
    // A child of the page and not of the body, so placeBody gives its position in page coordinates
    // and can lay it over the sheet.
    auto* bubble = new QFrame(this);
    bubble->setObjectName(QStringLiteral("cardPracticeBubble"));
    widgets::setSurfaceRole(bubble, widgets::SurfaceRole::Dialog);
    QColor border = widgets::toQColor(widgets::currentThemeLook().accent);
    bubble->setStyleSheet(QStringLiteral("#cardPracticeBubble { border: 1px solid rgba(%1, %2, %3, "
                                         "140); border-radius: 10px; }")
                              .arg(border.red())
                              .arg(border.green())
                              .arg(border.blue()));
    auto* rows = new QVBoxLayout(bubble);
    rows->setContentsMargins(16, 12, 16, 12);
    auto* head = new QHBoxLayout();
    m_bubbleTitle = new QLabel(bubble);
    m_bubbleTitle->setObjectName(QStringLiteral("cardPracticeBubbleTitle"));
    widgets::setTextStyle(m_bubbleTitle, shell::TextRole::TitleSmall, -1, 700);
    head->addWidget(m_bubbleTitle, 1);
    m_bubblePosition = new QLabel(bubble);
    m_bubblePosition->setObjectName(QStringLiteral("cardPracticeBubblePosition"));
    widgets::setTextRole(m_bubblePosition, widgets::TextColorRole::Secondary);
    head->addWidget(m_bubblePosition);
    rows->addLayout(head);
    m_bubbleBody = wrapped(QString(), bubble, widgets::TextColorRole::Primary);
    m_bubbleBody->setObjectName(QStringLiteral("cardPracticeBubbleBody"));
    rows->addWidget(m_bubbleBody);
    auto* buttons = new QHBoxLayout();
    m_bubbleSkip = new QPushButton(tr("Skip"), bubble);
    m_bubbleSkip->setObjectName(QStringLiteral("cardPracticeSkip"));
    widgets::setButtonRole(m_bubbleSkip, widgets::ButtonRole::Text);
    connect(m_bubbleSkip, &QPushButton::clicked, this, [this] { endTour(); });
    buttons->addWidget(m_bubbleSkip);
    buttons->addStretch(1);
    m_bubbleBack = new QPushButton(tr("Back"), bubble);
    m_bubbleBack->setObjectName(QStringLiteral("cardPracticeBack"));
    widgets::setButtonRole(m_bubbleBack, widgets::ButtonRole::Text);
    connect(m_bubbleBack, &QPushButton::clicked, this, [this] {
        if (m_step && *m_step > 0) goToPracticeStep(*m_step - 1);
    });
    buttons->addWidget(m_bubbleBack);
    buttons->addSpacing(4);
    m_bubbleNext = new QPushButton(tr("Next"), bubble);
    m_bubbleNext->setObjectName(QStringLiteral("cardPracticeNext"));
    widgets::setButtonRole(m_bubbleNext, widgets::ButtonRole::Filled);
    connect(m_bubbleNext, &QPushButton::clicked, this, [this] {
        if (!m_step) return;
        // Steps count from 0: with five of them, the click at index 4 finds 5 >= 5 and ends the
        // tour.
        if (*m_step + 1 >= static_cast<int>(practiceSteps().size())) {
            endTour();
        } else {
            goToPracticeStep(*m_step + 1);
        }
    });
    buttons->addWidget(m_bubbleNext);
    rows->addLayout(buttons);
    m_bubble = bubble;
    m_bubble->hide();
}

// Starts the tour unasked if it has not been seen and tutorials are on. The page can be destroyed
// during the wait, so afterwards everything goes through `self`, and the container is read only
// once `self` is known to be there.
QCoro::Task<void> CardSettingsPage::maybeStartPracticeTour() {
    QPointer<CardSettingsPage> self(this);
    state::Container& container = *m_container;
    PreferenceStore* store = container.read(preferenceStoreProvider);
    if (store->getBool(prefkeys::kCardSettingsTourSeen).value_or(false)) co_return;
    auto& tutorials = container.notifier(doziTutorialsEnabledProvider);
    // The setting may still be loading, so it is read after the wait and not before.
    co_await tutorials.waitLoaded();
    if (!self || !container.read(doziTutorialsEnabledProvider)) co_return;
    // The tour button may have started the tour during the wait; one under way is not thrown back
    // to the first step.
    if (!self->m_step) self->goToPracticeStep(0);
}

// Moves the tour to a step; an index outside the list is ignored. m_step is set before the refresh
// calls because each reads it: the highlights to pick the frame, the bubble for its text and
// place, the grid for whether handle, center zone or details are shown.
void CardSettingsPage::goToPracticeStep(int index) {
    const auto& steps = practiceSteps();
    if (index < 0 || index >= static_cast<int>(steps.size()) || !m_built) return;
    m_step = index;
    const PracticeSpot spot = steps[static_cast<size_t>(index)].spot;
    // On a narrow window the list is out of view while the sheet is closed, so it is opened before
    // the tour points at something in it.
    if (isSheetSpot(spot) && !m_sheetOpen) setSheetOpen(true);
    refreshHighlights();
    refreshBubble();
    rebuildGrid();
    // After the layout of this change: bring the section into view.
    QPointer<CardSettingsPage> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, spot] {
            if (self) self->scrollSpotIntoView(spot);
        },
        Qt::QueuedConnection);
}

void CardSettingsPage::scrollSpotIntoView(PracticeSpot spot) {
    PracticeSpotFrame* frame = spotFrame(spot);
    if (frame == nullptr || !frame->isVisible()) return;
    // Climbs to the nearest scroll area around the frame and scrolls that one, which serves the
    // settings list and the deck alike. The frame's top ends up a fifth of the way down: a top at
    // 700 in a viewport 500 high gives 600. Near the start the value is held at 0, and near the
    // end the scroll bar limits it.
    for (QWidget* w = frame->parentWidget(); w != nullptr && w != this; w = w->parentWidget()) {
        auto* scroll = qobject_cast<QScrollArea*>(w);
        if (scroll == nullptr || scroll->widget() == nullptr) continue;
        const int top = frame->mapTo(scroll->widget(), QPoint(0, 0)).y();
        const int at = top - static_cast<int>(scroll->viewport()->height() * 0.2);
        scroll->verticalScrollBar()->setValue(std::max(0, at));
        return;
    }
}

// Skip and Done both end here. The step is cleared in the callback given to
// markCardSettingsTourSeen and not right away; as the page may be gone when that runs, the
// callback goes through a guarded pointer.
void CardSettingsPage::endTour() {
    QPointer<CardSettingsPage> self(this);
    runDetached(shell::markCardSettingsTourSeen(*m_container, [self] {
        if (!self) return;
        self->m_step.reset();
        self->refreshHighlights();
        self->refreshBubble();
        self->rebuildGrid();
    }));
}

PracticeSpotFrame* CardSettingsPage::spotFrame(PracticeSpot spot) const {
    for (PracticeSpotFrame* frame : m_spots) {
        if (frame->spot() == spot) return frame;
    }
    return nullptr;
}

void CardSettingsPage::refreshHighlights() {
    // Without a step the pointer is null and all frames go dark.
    const PracticeStep* step = m_step ? &practiceSteps()[static_cast<size_t>(*m_step)] : nullptr;
    for (PracticeSpotFrame* frame : m_spots) {
        frame->setLit(step != nullptr && step->spot == frame->spot());
    }
}

void CardSettingsPage::refreshBubble() {
    if (!m_step) {
        m_bubble->hide();
        return;
    }
    const auto& steps = practiceSteps();
    const PracticeStep& step = steps[static_cast<size_t>(*m_step)];
    m_bubbleTitle->setText(practiceText(step.title));
    // The index counts from 0 and the label from 1: index 0 of five steps reads "1 of 5".
    m_bubblePosition->setText(tr("%1 of %2").arg(*m_step + 1).arg(static_cast<int>(steps.size())));
    m_bubbleBody->setText(practiceText(step.body));
    m_bubbleBack->setVisible(*m_step > 0);
    const bool last = *m_step + 1 == static_cast<int>(steps.size());
    m_bubbleNext->setText(last ? tr("Done") : tr("Next"));
    m_bubble->show();
    m_bubble->raise();
    // The new text can change the bubble's height, and the step decides which edge it keeps to, so
    // it is placed anew.
    placeBody();
}

void CardSettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBody();
}

// The body gets its size from the page's layout, which may come after the page's own resize event;
// placing again here uses the final size. The event is passed on and not consumed.
bool CardSettingsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_body && event->type() == QEvent::Resize) placeBody();
    return QWidget::eventFilter(watched, event);
}

// Works out every position anew from the current size, the sheet's shown share and the tour step,
// so it can be called as often as needed once build() has begun. Crossing kWideFrom moves the one
// settings list between the side column and the sheet; its controls keep their state.
void CardSettingsPage::placeBody() {
    if (!m_built || m_body == nullptr) return;
    const QRect area = m_body->rect();
    const bool wide = width() >= kWideFrom;
    if (wide) {
        if (m_sheet != nullptr) {
            // The list leaves the sheet for the side column.
            m_settingsArea->setParent(m_body);
            // By now the list is no longer the sheet's child, so deleting the sheet leaves it
            // alive. Clearing the pointer lets the narrow branch make a new sheet later.
            m_sheet->hide();
            m_sheet->deleteLater();
            m_sheet = nullptr;
        }
        // A third for the list, one pixel for the divider, the rest for the deck: a body 900 wide
        // gives 300, 1 and 599.
        const int listWidth = area.width() / 3;
        m_settingsArea->setGeometry(0, 0, listWidth, area.height());
        m_settingsArea->show();
        m_divider->setGeometry(listWidth, 0, 1, area.height());
        m_divider->show();
        m_deckArea->setGeometry(listWidth + 1, 0, area.width() - listWidth - 1, area.height());
        m_sheetHandle->hide();
    } else {
        m_divider->hide();
        const int full = static_cast<int>(std::lround(area.height() * 0.45));
        if (m_sheet == nullptr) {
            m_sheet = new widgets::CardSettingsGrabZone(
                full, [this] { setSheetOpen(false); }, m_settingsArea, m_body);
            m_sheet->setObjectName(QStringLiteral("cardSettingsSheet"));
        }
        // The sheet keeps its full height and slides; the part not yet shown hangs below the
        // body's edge, where it is clipped. With a body 800 high, full is 360; at m_sheetShown
        // 0.5, 180 of it show, the deck gets 620 and the sheet starts at y 620.
        const int shown = static_cast<int>(std::lround(full * m_sheetShown));
        m_deckArea->setGeometry(0, 0, area.width(), area.height() - shown);
        m_sheet->setGeometry(0, area.height() - shown, area.width(), full);
        m_sheet->setVisible(shown > 0);
        m_sheet->raise();
        const QSize tab = m_sheetHandle->sizeHint().expandedTo(QSize(120, 40));
        m_sheetHandle->setGeometry(area.width() - tab.width() - 12,
                                   area.height() - tab.height() - 12, tab.width(), tab.height());
        // The handle comes back once the sheet is fully gone, which is why animateSheet has to end
        // on an exact 0.
        m_sheetHandle->setVisible(!m_sheetOpen && m_sheetShown == 0);
        m_sheetHandle->raise();
    }
    m_deckArea->show();

    if (m_bubble != nullptr && m_step) {
        const PracticeSpot spot = practiceSteps()[static_cast<size_t>(*m_step)].spot;
        // Over the deck: beside the list on wide windows, so it never covers the switches.
        const QRect over =
            wide ? QRect(m_body->mapTo(this, m_deckArea->geometry().topLeft()), m_deckArea->size())
                 : rect();
        // Over a deck 599 wide the bubble takes its full 440; over a window 360 wide it gets 360 -
        // 24 = 336, 12 from each side.
        const int bubbleWidth = std::min(kBubbleMaxWidth, over.width() - 2 * kBubbleMargin);
        m_bubble->setFixedWidth(bubbleWidth);
        // heightForWidth is not positive for a widget without one, and the size hint stands in
        // then. The width is fixed before asking, since wrapped text needs more lines in a
        // narrower bubble.
        const int bubbleHeight = m_bubble->heightForWidth(bubbleWidth) > 0
                                     ? m_bubble->heightForWidth(bubbleWidth)
                                     : m_bubble->sizeHint().height();
        const int x = over.left() + (over.width() - bubbleWidth) / 2;
        // On a narrow window the sheet covers the bottom, so a step about something in it puts the
        // bubble at the top.
        const bool top = !wide && isSheetSpot(spot);
        // On a narrow window the deck's own steps keep the deck header in view, over the sheet.
        const int y = top ? m_body->y() + kBubbleMargin : height() - bubbleHeight - kBubbleMargin;
        m_bubble->setGeometry(x, y, bubbleWidth, bubbleHeight);
        m_bubble->raise();
    }
}

void CardSettingsPage::setSheetOpen(bool open) {
    if (m_sheetOpen == open) return;
    m_sheetOpen = open;
    // The slide starts from wherever the sheet stands, so a reversal halfway does not jump:
    // closing at 0.4 runs from 0.4 to 0.
    m_sheetFrom = m_sheetShown;
    m_sheetFromMs = m_clock->nowMs();
    if (widgets::lookNotifier().reducedMotion()) {
        m_sheetShown = open ? 1 : 0;
        placeBody();
        return;
    }
    // A timer still pending would carry on beside the new one, and two chains would then drive the
    // same slide.
    if (m_sheetTimer) m_clock->cancelTimer(*m_sheetTimer);
    m_sheetTimer.reset();
    animateSheet();
}

// One frame of the slide; it arms a single timer for the next until the time is up. The position
// comes from the elapsed time and not from a count of frames, so late timers make the slide
// coarser but not slower.
void CardSettingsPage::animateSheet() {
    const double t =
        std::clamp(static_cast<double>(m_clock->nowMs() - m_sheetFromMs) / kSheetMs, 0.0, 1.0);
    const double goal = m_sheetOpen ? 1 : 0;
    m_sheetShown = m_sheetFrom + (goal - m_sheetFrom) * sheetCurve(t);
    // The curve is solved numerically and may miss the end by a hair, so the last frame sets the
    // goal itself.
    if (t >= 1) m_sheetShown = goal;
    placeBody();
    if (t >= 1) {
        m_sheetTimer.reset();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_sheetTimer = m_clock->startTimer(16, [this, alive] {
        if (alive.expired() || !*alive.lock()) return;
        m_sheetTimer.reset();
        animateSheet();
    });
}

void CardSettingsPage::changeSetting(QCoro::Task<void> change) {
    widgets::startSettingChange(this, std::move(change), "cardSettings", "card setting change");
}

// Stores the setting and shows its effect on the practice cards until kPreviewMs have passed;
// turning the switch off ends the preview at once. `which` must be kGrip, kCenter or kDetails,
// since it indexes two arrays; the default case stands for kDetails.
void CardSettingsPage::setPreview(int which, bool value) {
    state::Container& container = *m_container;
    switch (which) {
        case kGrip:
            changeSetting(shell::setInstantGrabHandle(container, value));
            break;
        case kCenter:
            changeSetting(shell::setCenterGrabZone(container, value));
            break;
        default:
            changeSetting(shell::setCardDetailsMenu(container, value));
            break;
    }
    auto& timer = m_previewTimer[static_cast<size_t>(which)];
    // Switching on again restarts the time; without the cancel, the earlier timer would end the
    // new preview too soon.
    if (timer) m_clock->cancelTimer(*timer);
    timer.reset();
    m_preview[static_cast<size_t>(which)] = value;
    if (value) {
        std::weak_ptr<bool> alive = m_alive;
        timer = m_clock->startTimer(kPreviewMs, [this, alive, which] {
            if (alive.expired() || !*alive.lock()) return;
            m_previewTimer[static_cast<size_t>(which)].reset();
            m_preview[static_cast<size_t>(which)] = false;
            rebuildGrid();
        });
    }
    rebuildGrid();
}

// The handle is drawn during a preview or at its tour step, whatever the stored setting says; the
// center zone and the details menu follow the same rule. addGridCells reads all three, so a change
// to m_preview or m_step needs a rebuild of the grid.
bool CardSettingsPage::showsHandle() const {
    return m_preview[kGrip] ||
           (m_step && practiceSteps()[static_cast<size_t>(*m_step)].spot == PracticeSpot::Grip);
}
bool CardSettingsPage::showsCenter() const {
    return m_preview[kCenter] ||
           (m_step && practiceSteps()[static_cast<size_t>(*m_step)].spot == PracticeSpot::Center);
}
bool CardSettingsPage::showsDetails() const {
    return m_preview[kDetails] ||
           (m_step && practiceSteps()[static_cast<size_t>(*m_step)].spot == PracticeSpot::Details);
}

// The grid can be longer than m_order, because scrolling adds places. A place beyond the order
// stands for the member of the same number, so the order need not grow with the grid.
int CardSettingsPage::memberAtPlace(int place) const {
    return place >= 0 && place < static_cast<int>(m_order.size())
               ? m_order[static_cast<size_t>(place)]
               : place;
}

// Takes a place, not a member, and gives null for one not made yet, as happens while the grid is
// being filled in slices. Ask again after a rebuild, which replaces the cells.
widgets::CardDragSource* CardSettingsPage::cellSource(int place) const {
    if (place < 0 || place >= static_cast<int>(m_cells.size())) return nullptr;
    return qobject_cast<CardDragSource*>(m_cells[static_cast<size_t>(place)]->content());
}

void CardSettingsPage::movePracticeCard(int from, int to) {
    // The qualified name calls the free function, which this method would otherwise hide. It is
    // passed the lock as it stands now, not as it was at the drop; a false result leaves the grid
    // alone.
    if (onboarding::ui::movePracticeCard(m_order, from, to, m_locked)) {
        m_gridCount = std::max(m_gridCount, static_cast<int>(m_order.size()));
        rebuildGrid();
    }
}

// The icon shows the present state and the tip names what a click does: locked shows a closed lock
// and "Unlock card order". The grid is not rebuilt, since the cells read m_locked each time their
// accept callback runs.
void CardSettingsPage::setOrderLocked(bool locked) {
    m_locked = locked;
    m_lockButton->setIcon(
        widgets::lookIcon(locked ? widgets::IconKind::Lock : widgets::IconKind::LockOpen,
                          &shell::ThemeLook::textPrimary, 20));
    const QString tip = locked ? tr("Unlock card order") : tr("Lock card order");
    m_lockButton->setToolTip(tip);
    m_lockButton->setAccessibleName(tip);
}

// The size decides both how many columns fit and how a card is drawn, so the cells are made anew
// and not just moved.
void CardSettingsPage::stepDeckSize(int direction) {
    m_deckSize = stepCardSize(m_deckSize, direction);
    m_deckStepper->setSize(m_deckSize);
    rebuildGrid();
}

void CardSettingsPage::stepFrontSize(int direction) {
    m_frontSize = stepCardSize(m_frontSize, direction);
    m_frontStepper->setSize(m_frontSize);
    rebuildFront();
}

void CardSettingsPage::toggleFront(int member) {
    // erase returns how many it removed: 0 means the member was not at the front, and it is added.
    // Both views are rebuilt, as the grid's cards also mark who is fronting.
    if (!m_front.erase(member)) m_front.insert(member);
    rebuildFront();
    rebuildGrid();
}

void CardSettingsPage::showPracticeCardOnly() {
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(this);
    // Without a host there is nowhere to show the message, and it is dropped.
    if (host == nullptr) return;
    host->hideCurrent();
    host->show(widgets::SnackBarDef{.text = tr("Practice card only"),
                                    .actionLabel = {},
                                    .onAction = {},
                                    .durationMs = kSnackMs,
                                    .background = std::nullopt,
                                    .failure = false});
}

void CardSettingsPage::openCardMenu(int member, QPoint global) {
    // The practice form: the member's menu as a card shows it, every entry off, since nothing
    // here belongs to a system.
    deck::ui::MemberMenuOptions options;
    options.readOnly = true;
    options.globalPosition = global;
    (void)deck::ui::showMemberActionsMenu(this, *m_container, m_deck.memberAt(member),
                                          m_front.contains(member), options);
}

void CardSettingsPage::rebuildFront() {
    if (m_frontRow == nullptr) return;
    // A widget takes no second layout, so the old one goes before the new one is set. Deleting a
    // layout leaves the widgets it arranged alive, hence the loop below.
    delete m_frontRow->layout();
    for (QObject* child : m_frontRow->children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) {
            // Deleted later and not now, because "Remove from front" is an action of one of these
            // very cards; hidden, so that old and new cards do not show together until then.
            w->hide();
            w->deleteLater();
        }
    }
    auto* row = new QHBoxLayout(m_frontRow);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    const CardGeometry g = geometryOf(m_frontSize);
    const QSize size =
        m_frontSize == CardSize::List
            ? QSize(260, 76)
            : QSize(static_cast<int>(g.width), static_cast<int>(std::lround(g.width / g.ratio)));
    for (const int n : m_front) {
        deck::ui::MemberCardOptions options;
        options.tags = m_deck.memberAt(n).tags;
        options.flags.fronting = true;
        options.onOpen = [this] { showPracticeCardOnly(); };
        options.extraActions.emplace_back(tr("Remove from front"), [this, n] { toggleFront(n); });
        auto* card = new deck::ui::MemberCardView(m_deck.memberAt(n), m_frontSize,
                                                  std::move(options), m_frontRow);
        card->setFixedSize(size);
        row->addWidget(card);
    }
    row->addStretch(1);
    // The margins of 4 above and below make the 8: Portrait's 284 gives a row of 292. An empty
    // front keeps the same height, so the deck below does not jump when the last card leaves.
    m_frontRow->setFixedHeight(size.height() + 8);
    // A scroll area holds its widget in a viewport, so the area itself is two parents up. The
    // bar's height is added so that it takes no room from the cards when it appears.
    if (auto* scroll = qobject_cast<QScrollArea*>(m_frontRow->parentWidget()->parentWidget())) {
        scroll->setFixedHeight(size.height() + 8 +
                               scroll->horizontalScrollBar()->sizeHint().height());
    }
}

void CardSettingsPage::growGridIfNeeded() {
    QScrollBar* bar = m_deckScroll->verticalScrollBar();
    // Grows when no more than one viewport height is left below. With a viewport of 600 and a
    // maximum of 2000, value 1300 leaves 700 and does nothing, while 1400 leaves 600 and adds
    // another round of members.
    if (bar->maximum() - bar->value() > m_deckScroll->viewport()->height()) return;
    m_gridCount += PracticeDeck::kMemberCount;
    QPointer<CardSettingsPage> self(this);
    // Not from inside the scroll bar's own signal: the grid's height changes the bar.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->rebuildGrid();
        },
        Qt::QueuedConnection);
}

// Throws all cells away and makes new ones from the page's state. Unsliced, the new cells reach
// the grid before this returns, so it does not go on placing the deleted ones; build() asks for
// slices, when there are no old cells yet.
void CardSettingsPage::rebuildGrid(bool inSlices) {
    if (m_grid == nullptr || m_container == nullptr) return;
    if (m_holdGrid) {
        m_gridWanted = true;
        return;
    }
    m_gridWanted = false;
    // A cell being carried may be among the old ones: they go after the current event.
    for (CardDropTarget* cell : m_cells) {
        cell->hide();
        cell->deleteLater();
    }
    m_cells.clear();
    // A new run number makes a slice still queued for the previous grid give up.
    ++m_gridRun;
    // An upTo of 0 makes no cell in this turn and just queues the first slice; the largest int
    // makes them all, as the loop is also bounded by the count.
    addGridCells(inSlices ? 0 : std::numeric_limits<int>::max());
}

// Makes cells from the present number up to `upTo` and queues the next slice while some are
// missing. With 40 wanted, the slices end at 12, 24, 36 and 40 and the first cells appear at 24;
// with 20 wanted, they appear at 20, when all are made.
void CardSettingsPage::addGridCells(int upTo) {
    state::Container& container = *m_container;
    // Handed to each drag source when it is made, which is why build() has the grid rebuilt when
    // one of these settings changes.
    const widgets::DragSettings settings{
        .pickupDelayMs = container.read(pickupDelayMsProvider),
        .draggingEnabled = container.read(cardDraggingEnabledProvider),
        .sidewaysInstantPickup = container.read(sidewaysInstantPickupProvider)};
    const int count = std::max(m_gridCount, static_cast<int>(m_order.size()));
    const bool handle = showsHandle();
    const bool center = showsCenter();
    const bool details = showsDetails();
    // setCells replaces the list, so the cells of earlier slices go in again with the new ones.
    std::vector<QWidget*> placed(m_cells.begin(), m_cells.end());
    for (int place = static_cast<int>(m_cells.size()); place < std::min(count, upTo); ++place) {
        const int n = memberAtPlace(place);
        const graph::Member& member = m_deck.memberAt(n);
        auto* target = new CardDropTarget(m_grid);
        target->setObjectName(QStringLiteral("cardPracticeCell:%1").arg(place));
        // Takes practice cards alone, and not one that comes from this same place: "practice:3"
        // over place 3 is refused.
        target->setAccept([this, place](const Carried& c) {
            return c.kind == widgets::CarryKind::Card && c.containerId.rfind("practice:", 0) == 0 &&
                   !m_locked && c.containerId != "practice:" + std::to_string(place);
        });
        target->setVerbFor([](const Carried&, QPointF, QSizeF) {
            return widgets::DropVerb{
                .label = tr("Arrange"), .rect = std::nullopt, .shape = widgets::VerbShape::Fill};
        });
        target->setOnDrop([this, place](const Carried& c, const widgets::DropVerb&) {
            // "practice:" is nine characters, so "practice:12" leaves "12". The number is the
            // place the card came from, not its member; if it does not parse, the drop is ignored.
            const std::string_view digits = std::string_view(c.containerId).substr(9);
            int from = -1;
            if (std::from_chars(digits.data(), digits.data() + digits.size(), from).ec !=
                std::errc()) {
                return;
            }
            QPointer<CardSettingsPage> self(this);
            // The drop is delivered from inside the carried card's own events.
            QMetaObject::invokeMethod(
                this,
                [self, from, place] {
                    if (self) self->movePracticeCard(from, place);
                },
                Qt::QueuedConnection);
        });

        deck::ui::MemberCardOptions options;
        options.tags = member.tags;
        options.flags.fronting = m_front.contains(n);
        options.onOpen = [this] { showPracticeCardOnly(); };
        options.onToggleFront = [this, n] { toggleFront(n); };
        if (details) {
            options.onMoreActions = [this, n] { openCardMenu(n, QCursor::pos()); };
            options.badgeInset = 26;
        }
        auto* card = new deck::ui::MemberCardView(member, m_deckSize, std::move(options));
        card->setObjectName(QStringLiteral("cardPracticeCard:%1").arg(n));

        CardDragSource::Options drag;
        const widgets::GrabZones zones =
            widgets::grabZonesFor(handle, center, m_deckSize == CardSize::Chibi);
        if (zones.any()) {
            // The test below lives in the drag options and could be asked after the overlay is
            // deleted; the guarded pointer then makes it answer false. Without zones there is no
            // overlay and the test stays unset.
            QPointer<deck::ui::DeckCardGrabZones> overlay = new deck::ui::DeckCardGrabZones(
                card, zones, widgets::toQColor(member.color), settings.draggingEnabled, true);
            overlay->setObjectName(QStringLiteral("cardPracticeZones"));
            drag.instantTest = [overlay](QPointF global) {
                return overlay && overlay->hits(global);
            };
        }
        const QColor color = widgets::toQColor(member.color);
        // Names both the member and the place: the drop handler needs the place to know where the
        // card came from. The captured place stays right because a move rebuilds the grid, and
        // with it this callback.
        drag.payload = [this, n, place, color] {
            Carried carried{.kind = widgets::CarryKind::Card,
                            .card = widgets::CarriedCard::deckMember(practiceMemberId(n)),
                            .containerId = "practice:" + std::to_string(place),
                            .action = std::nullopt};
            carried.action = widgets::CardAction{.kind = widgets::CarryKind::Card,
                                                 .label = tr("Park"),
                                                 .iconName = {},
                                                 .color = color,
                                                 .park = [this] { showPracticeCardOnly(); }};
            return carried;
        };
        drag.menu = [this, n](QPoint global) { openCardMenu(n, global); };
        auto* source = new CardDragSource(card, std::move(drag), settings, *m_clock);
        target->setContent(source);
        // Shown with the rest of the first screen, once that is made.
        target->hide();
        m_cells.push_back(target);
        placed.push_back(target);
    }
    const int made = static_cast<int>(m_cells.size());
    // Below this number the cells stay hidden and the grid is not told of them. Once it is
    // reached, later slices are placed and shown as they come; placing before showing keeps a cell
    // from appearing at a wrong spot.
    if (made >= std::min(count, kCardsInView)) {
        m_grid->setCells(std::move(placed), m_deckSize);
        for (CardDropTarget* cell : m_cells) {
            if (cell->isHidden()) cell->show();
        }
    }
    if (made >= count) return;
    // The next slice in a later turn, unless the grid was made anew by then.
    QPointer<CardSettingsPage> self(this);
    // Queued and not called directly, so the event loop can paint and take input between slices.
    QMetaObject::invokeMethod(
        this,
        [self, run = m_gridRun] {
            if (self && self->m_gridRun == run) {
                self->addGridCells(static_cast<int>(self->m_cells.size()) + kCardsPerTurn);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace tambrel::onboarding::ui
