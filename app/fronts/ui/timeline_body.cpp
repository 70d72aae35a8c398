/*
 * Shows the front timeline in two settings, inside a screen with a controls bar above it and as a
 * page covering the window. Both read and write the same providers in the container, so range,
 * scrub time and view mode carry over from one to the other. The controls only change providers,
 * and bindings on those providers then call the refresh methods that bring the widgets up to date.
 * The custom range sheet works the same way, handing back a pair of instants that is written into
 * the range provider on acceptance.
 */
#include "fronts/ui/timeline_body.h"

#include <QtCore/QPointer>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/terminology.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "deck/front_history_model.h"
#include "fronts/front_queries.h"
#include "fronts/front_time_format.h"
#include "fronts/ui/front_event_editor_sheet.h"
#include "fronts/ui/front_glyphs.h"
#include "fronts/ui/front_history_rail.h"
#include "fronts/ui/timeline_index_provider.h"
#include "fronts/ui/timeline_views.h"
#include "members/member_order.h"
#include "onboarding/screen_offers.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "widgets/bottom_sheet.h"
#include "widgets/date_picker_dialog.h"
#include "widgets/elided_text.h"
#include "widgets/full_screen_timeline_page.h"
#include "widgets/icons.h"
#include "widgets/loading_screen.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/timeline_tool_button.h"

namespace tambrel::fronts::ui {

namespace {

using graph::Instant;
using widgets::IconKind;

// Takes the time from the container's clock provider rather than the system, so everything here
// agrees with whatever clock the container holds. The count is in microseconds; reading it in
// another unit would shift every window.
Instant clockNow(state::Container& container) {
    return Instant(std::chrono::microseconds(container.read(systems::clockProvider)->nowMicros()));
}

// Drops the time of day: any instant from 00:00 to 23:59 local on 3 May gives 3 May. Together with
// midnightOf() it turns an instant into the date the picker works in and back.
QDate localDateOf(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    return QDate(l.year, l.month, l.day);
}

// The way back from a picked date lands at 00:00 local time, not UTC, so localDateOf() of the
// result gives the same date again.
Instant midnightOf(QDate date) {
    return instantOfLocal({date.year(), date.month(), date.day(), 0, 0});
}

QColor role(shell::Argb c) { return widgets::toQColor(c); }

// Builds a button that shows only an icon, so the label has to serve as both the tooltip and the
// accessible name. The icon is drawn once in the given colour and doesn't follow a change of look;
// a caller that needs that sets the icon again. The action is kept for the button's lifetime, so
// whatever it captures must live as long as the button.
QToolButton* iconButton(IconKind kind, const QString& label, shell::Argb color, int iconSize,
                        std::function<void()> action, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(widgets::icon(kind, role(color), iconSize));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(button, &QToolButton::clicked, button, [action] { action(); });
    return button;
}

// The router is looked up at the moment of the click, from where the widget then stands; without
// one the click does nothing.
void openRoute(QWidget* from, const char* location) {
    if (shell::Router* router = widgets::routerOf(from)) router->push(location);
}

void calendarPicker(QWidget* over, QDate initial, QDate first, QDate last,
                    std::function<void(std::optional<QDate>)> answer) {
    widgets::showDatePickerFor(over, first, initial, last, std::move(answer));
}

}  // namespace

// Writes the mode under its stored name and then invalidates the provider, which is what makes the
// bar and the body see the new choice. The names are the saved form, so renaming one would cut it
// off from preferences already written. With no store the write is skipped, but the provider is
// still invalidated.
void saveTimelineViewMode(state::Container& container, TimelineViewMode mode) {
    const std::string name = mode == TimelineViewMode::Graph      ? "graph"
                             : mode == TimelineViewMode::Vertical ? "vertical"
                                                                  : "list";
    if (PreferenceStore* store = container.read(preferenceStoreProvider)) {
        (void)store->setString(prefkeys::kTimelineViewMode, name);
    }
    container.invalidate(timelineViewModeProvider);
}

// ---- Custom range ----------------------------------------------------------------------------

namespace {

// Builds a button holding two labels of its own instead of a button text. showDate() depends on
// two things set here: the "tbLabel" property, which keeps the label in its original case, and the
// object name of the date label. The date stays blank until showDate() is first called.
QAbstractButton* dateField(const QString& label, std::function<void()> onTap, QWidget* parent) {
    auto* field = new QPushButton(parent);
    field->setFlat(true);
    field->setMinimumHeight(56);
    QObject::connect(field, &QPushButton::clicked, field, [onTap] { onTap(); });
    field->setProperty("tbLabel", label);
    // The bound's name in capitals above its date; the button under them takes the taps.
    auto* column = new QVBoxLayout(field);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    auto* name = new QLabel(label.toUpper(), field);
    name->setObjectName(QStringLiteral("customRangeFieldName"));
    // Without this the label would take the press itself and a tap on the text would not reach the
    // button beneath. The date label below needs the same.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    widgets::setTextStyle(name, shell::TextRole::LabelSmall, 11, 600, 1.2);
    widgets::setTextRole(name, widgets::TextColorRole::Secondary);
    column->addWidget(name);
    auto* date = new QLabel(field);
    date->setObjectName(QStringLiteral("customRangeFieldDate"));
    date->setAttribute(Qt::WA_TransparentForMouseEvents);
    widgets::setTextStyle(date, shell::TextRole::BodyLarge, 16, 600);
    widgets::setTextRole(date, widgets::TextColorRole::Primary);
    column->addWidget(date);
    return field;
}

// Fills in the date and rebuilds the accessible name, since the button has no text of its own to
// be read out: "Start" with 3 May 2024 becomes "Start date, 2024-05-03".
void showDate(QAbstractButton* field, Instant t) {
    const QString label = field->property("tbLabel").toString();
    const QString date = localDateOf(t).toString(QStringLiteral("yyyy-MM-dd"));
    // Both fields hold a label of this name; searching from the field itself finds the right one.
    // The result is used unchecked, so only a button made by dateField() may be passed in.
    field->findChild<QLabel*>(QStringLiteral("customRangeFieldDate"))->setText(date);
    field->setAccessibleName(CustomRangeSheet::tr("%1 date, %2").arg(label, date));
}

}  // namespace

CustomRangeSheet::CustomRangeSheet(Instant start, Instant end, Instant now, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog),
      m_start(start),
      m_end(end),
      m_now(now),
      m_picker(calendarPicker) {
    setObjectName(QStringLiteral("customRangeSheet"));
    // The dialog paints its own sheet shape in paintEvent(), so what lies outside that shape has
    // to stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(0);
    auto* title = new QLabel(tr("Custom range"), this);
    title->setObjectName(QStringLiteral("customRangeTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    column->addWidget(title);
    column->addSpacing(16);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    // The label and action are fixed here, while the object name is set afterwards on the returned
    // button; it doesn't disturb the names of the labels inside, which showDate() searches for.
    m_startField = dateField(
        tr("Start"), [this] { pickStart(); }, this);
    m_startField->setObjectName(QStringLiteral("customRangeStart"));
    m_endField = dateField(
        tr("End"), [this] { pickEnd(); }, this);
    m_endField->setObjectName(QStringLiteral("customRangeEnd"));
    for (QAbstractButton* field : {m_startField, m_endField}) {
        widgets::setTextRole(field, widgets::TextColorRole::Primary);
        widgets::setSurfaceRole(field, widgets::SurfaceRole::Card);
    }
    fields->addWidget(m_startField, 1);
    fields->addWidget(m_endField, 1);
    column->addLayout(fields);
    m_warning = new QLabel(tr("End must be on or after start."), this);
    m_warning->setObjectName(QStringLiteral("customRangeWarning"));
    widgets::setTextRole(m_warning, widgets::TextColorRole::Danger);
    column->addSpacing(8);
    column->addWidget(m_warning);
    column->addSpacing(12);
    m_apply = new QPushButton(tr("Apply"), this);
    m_apply->setObjectName(QStringLiteral("customRangeApply"));
    widgets::setButtonRole(m_apply, widgets::ButtonRole::Filled);
    connect(m_apply, &QPushButton::clicked, this, [this] {
        // Repeats the condition refresh() uses to enable the button, so that a result is stored
        // only for a range that passes it, however the click came about.
        if (!canApply()) return;
        // A picked end is the midnight that begins its day, so a day is added to take that day in.
        // Picking 1 May and 3 May gives 1 May 00:00 to 4 May 00:00. The result must be set before
        // accept(), because the accepted handler reads it straight away.
        m_result = std::pair(m_start, addLocalDays(m_end, 1));
        accept();
    });
    column->addWidget(m_apply);
    // A sheet taller than its content keeps the content at its top, the title's line no taller.
    column->addStretch(1);
    // Runs last because it writes to both fields, the warning and the Apply button, which must all
    // exist by now.
    refresh();
}

void CustomRangeSheet::pickStart() { pick(true); }
void CustomRangeSheet::pickEnd() { pick(false); }

// Asks for one of the two dates through m_picker and stores the answer as local midnight. The
// order of the dates is not enforced here: either may be set past the other, and refresh() then
// shows the warning and disables Apply until they fit.
void CustomRangeSheet::pick(bool start) {
    const QDate current = localDateOf(start ? m_start : m_end);
    // Both limits are widened to take in the current date, so the picker never opens on a date
    // outside its own range. The usual limits are 1 January 2020 and 3650 days from now; a start
    // of 10 June 2018 moves the first one back to that day.
    const QDate first = std::min(QDate(2020, 1, 1), current);
    const QDate last = std::max(localDateOf(m_now + std::chrono::hours(24 * 3650)), current);
    // The answer may arrive after the sheet has gone, so the callback holds a guarded pointer
    // instead of the raw one.
    QPointer<CustomRangeSheet> self(this);
    m_picker(this, current, first, last, [self, start](std::optional<QDate> date) {
        // No date means the picker was left without a choice, and the old date stays. A sheet that
        // is gone or already hidden ignores the answer as well.
        if (!self || !date || !self->isVisible()) return;
        (start ? self->m_start : self->m_end) = midnightOf(*date);
        self->refresh();
    });
}

// Brings the whole sheet in line with m_start and m_end. Anything that changes either of them must
// call this, or the dates shown, the warning and the Apply button would lag behind the values.
void CustomRangeSheet::refresh() {
    showDate(m_startField, m_start);
    showDate(m_endField, m_end);
    m_warning->setVisible(!canApply());
    m_apply->setEnabled(canApply());
}

void CustomRangeSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, 20, widgets::currentThemeLook().surfaceHigh);
}

// Placement waits until the dialog is being shown, and is worked out anew each time that happens.
void CustomRangeSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this, 240);
}

// Opens the sheet on the window the timeline currently shows and returns at once; the range is
// written later, when the sheet is accepted. Returns null when the widget has no container. The
// sheet deletes itself on closing, so a caller must not keep the returned pointer past that.
CustomRangeSheet* applyCustomRange(QWidget* context) {
    state::Container* container = tambrel::ui::containerOf(context);
    if (container == nullptr) return nullptr;
    // Read once, so that the window and the sheet's furthest date are worked out from the same
    // moment.
    const Instant now = clockNow(*container);
    const deck::TimeWindow window =
        deck::historyWindow(container->read(deck::historyRangeProvider), now);
    auto* sheet = new CustomRangeSheet(window.start, window.end, now, context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> screen(context);
    QObject::connect(sheet, &QDialog::accepted, sheet, [sheet, screen, container] {
        const auto result = sheet->result();
        // If the widget that opened the sheet has gone in the meantime, the choice is dropped and
        // the range stays as it was.
        if (!result || screen == nullptr) return;
        auto& range = container->notifier(deck::historyRangeProvider);
        // Builds on the range as it is at acceptance, not as it was when the sheet opened, so
        // other changes made while it was open are the starting point.
        range.set(deck::withCustomRange(range.state(), result->first, result->second));
    });
    sheet->open();
    return sheet;
}

// ---- Full screen -----------------------------------------------------------------------------

namespace {

// Keeps the page over the whole of its host and lowers the immersive count when the page goes.
class FullScreenCover : public QObject {
public:
    // The page must already have a parent, since its host is where the filter goes. Being a child
    // of the page, this object is destroyed with it, which pairs each increment with one decrement
    // however the page is closed. The container has to outlive the page.
    FullScreenCover(QWidget* page, state::Container& container)
        : QObject(page), m_page(page), m_container(container) {
        m_container.notifier(onboarding::immersiveCanvasProvider).increment();
        page->parentWidget()->installEventFilter(this);
    }
    ~FullScreenCover() override {
        // An exception leaving a destructor would end the program, so a failing decrement is
        // swallowed.
        try {
            m_container.notifier(onboarding::immersiveCanvasProvider).decrement();
        } catch (...) {
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The page is in no layout of its host, so nothing else would resize it along with the
        // window. The guarded pointer covers events that arrive while the page is being torn down.
        if (event->type() == QEvent::Resize && m_page && watched == m_page->parentWidget()) {
            m_page->setGeometry(m_page->parentWidget()->rect());
        }
        // The event is only observed; returning true would keep the host from handling its own
        // resize.
        return false;
    }

private:
    QPointer<QWidget> m_page;
    state::Container& m_container;
};

}  // namespace

// Builds a second TimelineBody in its full-screen form and lays it over the host. Returns the
// page, or null when there is no container or window to work with. The page deletes itself when it
// closes, through the fading close or the immediate leave, so callers should hold it with a
// guarded pointer.
QWidget* openTimelineFullScreen(QWidget* context) {
    state::Container* container = tambrel::ui::containerOf(context);
    if (container == nullptr || context->window() == nullptr) return nullptr;
    // Over the window's central view when it has one: the page reads the container, and the
    // application ends that view (and what it holds) before its container, then the window.
    QWidget* host = context->window();
    if (auto* main = qobject_cast<QMainWindow*>(host);
        main != nullptr && main->centralWidget() != nullptr &&
        main->centralWidget()->isAncestorOf(context)) {
        host = main->centralWidget();
    }
    auto* body = new TimelineBody(*container, true);
    auto* page = new widgets::FullScreenTimelinePage(body, host);
    QPointer<widgets::FullScreenTimelinePage> guard(page);
    // Safe to run more than once, as hiding and deleteLater() may both be repeated. Deletion is
    // deferred because this can be called from a click on one of the page's own buttons, which
    // must not be destroyed while its signal is still being delivered.
    const auto leave = [guard] {
        if (guard == nullptr) return;
        guard->hide();
        guard->deleteLater();
    };
    // Escape and "Exit full screen": the page leaves as it came, fading out, and takes no input
    // while it goes (a second close changes nothing).
    const auto close = [guard, leave] {
        // The attribute set below doubles as the mark that a close is under way, so a second
        // Escape or click during the fade returns here instead of starting another.
        if (guard == nullptr || guard->testAttribute(Qt::WA_TransparentForMouseEvents)) return;
        // With nothing to see or no motion wanted, the page goes at once rather than waiting out a
        // fade.
        if (widgets::lookNotifier().reducedMotion() || !guard->isVisible()) {
            leave();
            return;
        }
        guard->setAttribute(Qt::WA_TransparentForMouseEvents);
        guard->clearFocus();
        // A fade-in still running gives way: its end would take the new effect away.
        delete guard->findChild<QPropertyAnimation*>(QStringLiteral("timelineFullScreenFadeIn"));
        auto* fade = new QGraphicsOpacityEffect(guard);
        // The page takes ownership of the effect and deletes the one it had before, so a
        // half-finished fade-in leaves none behind.
        guard->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", guard);
        animation->setObjectName(QStringLiteral("timelineFullScreenFadeOut"));
        animation->setDuration(180);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        // The page is hidden and deleted only when the fade ends. Until then it still covers the
        // host, though clicks already pass through to what lies beneath.
        QObject::connect(animation, &QPropertyAnimation::finished, guard, leave);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    };
    // Both ways out share one closure, so the guard against a second close holds across them too.
    page->setCloser(close);
    body->setExit(close);
    // Not leaked: the object makes itself a child of the page in its constructor.
    new FullScreenCover(page, *container);
    if (shell::Router* router = widgets::routerOf(context)) {
        // A row opening a member or a front leaves the full-screen page at once: the page asked
        // for is already there underneath.
        QObject::connect(router, &shell::Router::changed, page, leave);
    }
    // Sets the first size by hand; FullScreenCover reacts only to later resizes of the host.
    page->setGeometry(host->rect());
    page->show();
    page->raise();
    // Without the focus, key presses would keep going to the widget underneath that had it before.
    page->setFocus();
    if (!widgets::lookNotifier().reducedMotion()) {
        auto* fade = new QGraphicsOpacityEffect(page);
        page->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", page);
        animation->setObjectName(QStringLiteral("timelineFullScreenFadeIn"));
        animation->setDuration(140);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // The effect is taken off once the page is opaque, since a widget with one is drawn
        // through an extra buffer at every repaint. This is the handler that close() has to
        // forestall by deleting the animation.
        QObject::connect(animation, &QPropertyAnimation::finished, page,
                         [page] { page->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    return page;
}

// ---- Controls bar ----------------------------------------------------------------------------

TimelineControlsBar::TimelineControlsBar(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    // The constructor makes each control once, as a child of the bar, and relayout() later
    // arranges them in one row or two. The clicks write to providers only; the texts and chosen
    // colours come back through refresh().
    setObjectName(QStringLiteral("timelineControlsBar"));
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // Shrunk to fit a narrow bar rather than cut: the time is what the heading is for.
    m_scrub = new widgets::FittedLabel(9, this);
    m_scrub->setObjectName(QStringLiteral("timelineScrubLabel"));
    widgets::setTextStyle(m_scrub, shell::TextRole::TitleSmall, -1, 700);
    widgets::setTextRole(m_scrub, widgets::TextColorRole::Primary);
    m_scrub->setAccessibleDescription(QStringLiteral("heading level 2"));
    m_scrub->setMinimumWidth(0);
    // The Ignored policy keeps the text's preferred width out of the layout, so a long date
    // shrinks to the space left over instead of pushing the buttons out.
    m_scrub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_customRange = iconButton(
        IconKind::DateRange, tr("Choose a custom date range"), look.textSecondary, 20,
        [this] { applyCustomRange(this); }, this);
    m_customRange->setObjectName(QStringLiteral("timelineCustomRange"));

    // The zoom buttons, the bucket label and "Now" share one parent so that relayout() can move
    // them between rows as a single widget.
    m_zoomGroup = new QWidget(this);
    auto* zoom = new QHBoxLayout(m_zoomGroup);
    zoom->setContentsMargins(0, 0, 0, 0);
    zoom->setSpacing(2);
    auto* out = iconButton(
        IconKind::ZoomOut, tr("Zoom out"), look.textSecondary, 20,
        [this] { m_container.notifier(deck::historyRangeProvider).stepZoom(-1); }, m_zoomGroup);
    out->setObjectName(QStringLiteral("timelineZoomOut"));
    m_bucket = new QLabel(m_zoomGroup);
    m_bucket->setObjectName(QStringLiteral("timelineBucketChip"));
    widgets::setTextStyle(m_bucket, shell::TextRole::LabelSmall, 10, 700);
    widgets::setTextRole(m_bucket, widgets::TextColorRole::Secondary);
    // The border colour is written into the style sheet as a value, so a change of look has to
    // build the string again. The selector names the label, which keeps the border to this one
    // widget.
    const auto chipBorder = [this] {
        m_bucket->setStyleSheet(
            QStringLiteral("#timelineBucketChip { border: 1px solid %1; border-radius: 6px; "
                           "padding: 2px 6px; }")
                .arg(widgets::cssColor(widgets::currentThemeLook().border)));
    };
    chipBorder();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, m_bucket, chipBorder);
    auto* in = iconButton(
        IconKind::ZoomIn, tr("Zoom in"), look.textSecondary, 20,
        [this] { m_container.notifier(deck::historyRangeProvider).stepZoom(1); }, m_zoomGroup);
    in->setObjectName(QStringLiteral("timelineZoomIn"));
    auto* now = iconButton(
        IconKind::SkipNext, tr("Now"), look.live, 20, [this] { deck::jumpToNow(m_container); },
        m_zoomGroup);
    now->setObjectName(QStringLiteral("timelineNow"));
    zoom->addWidget(out);
    zoom->addWidget(m_bucket);
    zoom->addWidget(in);
    zoom->addWidget(now);
    // The icons are drawn in the colours of a look: a new look draws them again, in its strongest
    // text colour (they are read at 20 px, in thin strokes).
    auto* calendar = static_cast<QToolButton*>(m_customRange);
    // The first call replaces the colours given to iconButton() above. The buttons can be captured
    // as plain pointers because they are children of the bar, and the connection below ends when
    // the bar does.
    const auto paintIcons = [calendar, out, in, now] {
        const shell::ThemeLook& current = widgets::currentThemeLook();
        calendar->setIcon(widgets::icon(IconKind::DateRange, role(current.textPrimary), 20));
        out->setIcon(widgets::icon(IconKind::ZoomOut, role(current.textPrimary), 20));
        in->setIcon(widgets::icon(IconKind::ZoomIn, role(current.textPrimary), 20));
        now->setIcon(widgets::icon(IconKind::SkipNext, role(current.live), 20));
    };
    paintIcons();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this, paintIcons] {
                paintIcons();
                refresh();
            });

    m_modes = new QWidget(this);
    auto* modes = new QHBoxLayout(m_modes);
    modes->setContentsMargins(0, 0, 0, 0);
    modes->setSpacing(2);
    const std::pair<TimelineViewMode, std::pair<IconKind, QString>> choices[] = {
        {TimelineViewMode::Graph, {IconKind::LineChart, tr("Graph view")}},
        {TimelineViewMode::Vertical, {IconKind::StackedBars, tr("Vertical view")}},
        {TimelineViewMode::List, {IconKind::ViewList, tr("List view")}},
    };
    for (const auto& [mode, look2] : choices) {
        // A plain copy for the lambda, since a structured binding can't be captured before C++20.
        const TimelineViewMode chosen = mode;
        auto* button = iconButton(
            look2.first, look2.second, look.textTertiary, 18,
            [this, chosen] { saveTimelineViewMode(m_container, chosen); }, m_modes);
        button->setObjectName(
            chosen == TimelineViewMode::Graph      ? QStringLiteral("timelineGraphView")
            : chosen == TimelineViewMode::Vertical ? QStringLiteral("timelineVerticalView")
                                                   : QStringLiteral("timelineListView"));
        // The mode and icon kind travel with the button as integers, so refresh() can redraw each
        // one from its properties without a table beside m_modeButtons.
        button->setProperty("tbMode", static_cast<int>(chosen));
        button->setProperty("tbIcon", static_cast<int>(look2.first));
        modes->addWidget(button);
        m_modeButtons.push_back(button);
    }
    // The older chart and the compass have no other way in while keyboard navigation is off.
    modes->addSpacing(4);
    auto* legacy = iconButton(
        IconKind::Timeline, tr("Legacy timeline"), look.textTertiary, 18,
        [this] { openRoute(this, "/timeline/legacy"); }, m_modes);
    legacy->setObjectName(QStringLiteral("timelineLegacy"));
    modes->addWidget(legacy);
    auto* compass = new QToolButton(m_modes);
    compass->setObjectName(QStringLiteral("timelineCompass"));
    compass->setIcon(QIcon(compassGlyph(role(look.textTertiary), 18)));
    compass->setIconSize(QSize(18, 18));
    compass->setToolTip(tr("Compass"));
    compass->setAccessibleName(tr("Compass"));
    compass->setAutoRaise(true);
    compass->setFocusPolicy(Qt::StrongFocus);
    connect(compass, &QToolButton::clicked, this, [this] { openRoute(this, "/compass"); });
    modes->addWidget(compass);
    // The order matters: refresh() draws the timeline icon on entry 0 and the compass on entry 1.
    m_routeButtons = {legacy, compass};

    auto* plus = new QToolButton(this);
    plus->setObjectName(QStringLiteral("timelineNewFront"));
    // The style below uses a radius of 18, half of this side, which makes the button a circle; the
    // two have to change together.
    plus->setFixedSize(36, 36);
    plus->setIcon(widgets::icon(IconKind::Add, role(look.accent), 20));
    QColor fill = role(look.accent);
    fill.setAlphaF(0.15);
    plus->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: 18px; border: none; }")
            .arg(widgets::cssColor(widgets::fromQColor(fill))));
    connect(plus, &QToolButton::clicked, this, [this] { showNewFrontSheetAt(this, std::nullopt); });
    m_newFront = plus;

    m_rows = new QVBoxLayout(this);
    m_rows->setSpacing(6);
    // Runs once here, with whatever width the bar has before its first layout; resizeEvent()
    // rearranges the rows if the real width falls on the other side of kWideFrom.
    relayout();
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { refresh(); }, deck::historyRangeProvider, deck::scrubAtProvider,
                         timelineViewModeProvider, terminologyProvider);
    armFollowTick();
}

// Cancels the tick still waiting in the clock. m_followTimer is empty when none is pending, so no
// spent handle is passed on.
TimelineControlsBar::~TimelineControlsBar() {
    if (m_followTimer) m_container.read(systems::clockProvider)->cancelTimer(*m_followTimer);
}

// Waits for the next full minute, passes the clock's time on to the scrub provider and arms itself
// again. Each timer fires once, and waiting to the minute's edge rather than a flat 60 seconds
// keeps late ticks from adding up to a drift.
void TimelineControlsBar::armFollowTick() {
    Clock* clock = m_container.read(systems::clockProvider);
    constexpr int64_t kMinuteMs = 60'000;
    const int64_t now = clock->nowMs();
    // At 125,000 ms the remainder is 5,000, so the wait is 55,000. Exactly on a minute it is the
    // full 60,000 and never 0, which would fire again at once. Adding a minute before the second
    // remainder keeps times below zero right: -5,000 gives a wait of 5,000.
    const int64_t untilNextMinute = kMinuteMs - ((now % kMinuteMs) + kMinuteMs) % kMinuteMs;
    QPointer<TimelineControlsBar> self(this);
    m_followTimer = clock->startTimer(untilNextMinute, [self] {
        if (!self) return;
        // Cleared before anything else, because this timer has fired and the handle no longer
        // stands for a pending one. armFollowTick() then stores the new one.
        self->m_followTimer.reset();
        self->m_container.notifier(deck::scrubAtProvider).followClock(clockNow(self->m_container));
        self->armFollowTick();
    });
}

// Redraws what depends on the bound providers or on the look. It is called for a change in either,
// so it reads each value afresh and keeps nothing from the last time.
void TimelineControlsBar::refresh() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    m_scrub->setText(
        tr("AT %1").arg(toQString(formatDateTimeMinutes(m_container.read(deck::scrubAtProvider)))));
    m_bucket->setText(
        toQString(deck::zoomBucketLabel(m_container.read(deck::historyRangeProvider).bucket)));
    const auto mode = m_container.read(timelineViewModeProvider);
    // Until the stored mode has been read the whole group is hidden, so the Graph fallback below
    // is never seen as a choice. Legacy and compass sit in the same group and are hidden with it.
    m_modes->setVisible(mode.hasData());
    const TimelineViewMode shown = mode.hasData() ? mode.value() : TimelineViewMode::Graph;
    for (QAbstractButton* button : m_modeButtons) {
        const bool current = button->property("tbMode").toInt() == static_cast<int>(shown);
        const auto kind = static_cast<IconKind>(button->property("tbIcon").toInt());
        button->setIcon(widgets::icon(kind, role(current ? look.accent : look.textTertiary), 18));
        button->setChecked(current);
    }
    m_routeButtons[0]->setIcon(widgets::icon(IconKind::Timeline, role(look.textTertiary), 18));
    m_routeButtons[1]->setIcon(QIcon(compassGlyph(role(look.textTertiary), 18)));
    // The word for a front is the user's own term, so the button's label is rebuilt here and not
    // fixed in the constructor.
    const QString label =
        tr("New %1").arg(toQString(m_container.read(terminologyProvider).frontWord()));
    m_newFront->setToolTip(label);
    m_newFront->setAccessibleName(label);
}

void TimelineControlsBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses kWideFrom; other resizes leave the rows in place and
    // let the layouts stretch them.
    if ((width() >= kWideFrom) != m_wide) relayout();
}

// Empties m_rows and fills it again for the present width. m_wide is updated first, since
// resizeEvent() compares against it to tell whether the arrangement is still right.
void TimelineControlsBar::relayout() {
    m_wide = width() >= kWideFrom;
    // Deleting a layout item leaves the widget it held alone, so the controls survive as children
    // of the bar and can be added again. The inner rows are emptied before they are deleted; a row
    // is itself the item, so one delete removes it.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) delete child;
        }
        delete item;
    }
    if (m_wide) {
        m_rows->setContentsMargins(16, 4, 16, 2);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(m_scrub, 1);
        row->addWidget(m_customRange);
        row->addWidget(m_zoomGroup);
        row->addWidget(m_modes);
        row->addWidget(m_newFront);
        if (m_trailing) row->addWidget(m_trailing);
        m_rows->addLayout(row);
    } else {
        // Too narrow for one row: the date button and the zoom group drop to a second, pushed to
        // opposite ends by the stretch, while the time, the modes and the new-front button stay on
        // the first.
        m_rows->setContentsMargins(16, 12, 16, 6);
        auto* first = new QHBoxLayout;
        first->setSpacing(8);
        first->addWidget(m_scrub, 1);
        first->addWidget(m_modes);
        first->addWidget(m_newFront);
        if (m_trailing) first->addWidget(m_trailing);
        auto* second = new QHBoxLayout;
        second->addWidget(m_customRange);
        second->addStretch(1);
        second->addWidget(m_zoomGroup);
        m_rows->addLayout(first);
        m_rows->addLayout(second);
    }
}

// Takes a widget to stand last in the first row, making it a child of the bar. Null is allowed and
// leaves that place out.
void TimelineControlsBar::setTrailing(QWidget* trailing) {
    m_trailing = trailing;
    if (m_trailing) m_trailing->setParent(this);
    relayout();
}

// ---- Body ------------------------------------------------------------------------------------

TimelineBody::TimelineBody(state::Container& container, bool fullScreen,
                           std::function<void()> openDeck, int bottomInset, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_fullScreen(fullScreen),
      m_openDeck(std::move(openDeck)) {
    // Lays out the body from top to bottom: controls or toolbar, the content stack, then the
    // strip. The stack has four pages (loading, error, empty and the timeline itself), and
    // refresh() alone decides which one shows. m_controls and m_strip exist only outside full
    // screen.
    setObjectName(fullScreen ? QStringLiteral("timelineBodyFullScreen")
                             : QStringLiteral("timelineBody"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (fullScreen) {
        auto* bar = new QHBoxLayout;
        bar->setContentsMargins(8, 8, 8, 0);
        bar->addStretch(1);
        bar->addWidget(toolbar());
        column->addLayout(bar);
    } else {
        m_controls = new TimelineControlsBar(container, this);
        column->addWidget(m_controls);
    }
    auto* contentHost = new QWidget(this);
    m_content = new QStackedLayout(contentHost);
    m_loading = new widgets::LoadingScreen(tr("Loading"), contentHost);
    m_content->addWidget(m_loading);
    m_error = new QLabel(contentHost);
    m_error->setObjectName(QStringLiteral("timelineError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    widgets::setTextRole(m_error, widgets::TextColorRole::Secondary);
    m_content->addWidget(m_error);
    m_empty = new QWidget(contentHost);
    m_empty->setObjectName(QStringLiteral("timelineEmpty"));
    {
        auto* emptyColumn = new QVBoxLayout(m_empty);
        emptyColumn->addStretch(1);
        auto* icon = new QLabel(m_empty);
        icon->setPixmap(widgets::iconPixmap(IconKind::Timeline,
                                            role(widgets::currentThemeLook().textTertiary), 48));
        icon->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(icon);
        auto* text = new QLabel(tr("No fronts yet"), m_empty);
        text->setAlignment(Qt::AlignCenter);
        widgets::setTextRole(text, widgets::TextColorRole::Secondary);
        emptyColumn->addWidget(text);
        // Without a callback there is nowhere for the button to lead, so it isn't made and the
        // empty page has only its icon and text.
        if (m_openDeck) {
            auto* open = new QPushButton(tr("OPEN THE DECK"), m_empty);
            open->setObjectName(QStringLiteral("timelineOpenDeck"));
            widgets::setButtonRole(open, widgets::ButtonRole::Text);
            connect(open, &QPushButton::clicked, this, [this] { m_openDeck(); });
            emptyColumn->addWidget(open, 0, Qt::AlignHCenter);
        }
        emptyColumn->addStretch(1);
    }
    m_content->addWidget(m_empty);
    m_modeHost = new QWidget(contentHost);
    auto* modeLayout = new QHBoxLayout(m_modeHost);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(0);
    m_modeView = new TimelineModeView(container, m_modeHost);
    modeLayout->addWidget(m_modeView, 1);
    m_rail = new FrontHistoryRail(container, m_modeHost);
    modeLayout->addWidget(m_rail);
    m_content->addWidget(m_modeHost);
    if (!fullScreen) {
        // "Full screen" ends the controls bar: floating over the content it would cover the
        // axis's right end, where the now line and the scrub handle stand, and the live bars.
        m_controls->setTrailing(toolbar());
    }
    column->addWidget(contentHost, 1);
    if (!fullScreen) {
        m_strip = new FrontersAtStrip(container, false, this);
        column->addWidget(m_strip);
        if (bottomInset > 0) column->addSpacing(bottomInset);
    }
    // Bound only after all pages and the strip are built, because refresh() uses every one of
    // them.
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { refresh(); }, frontHistoryProvider, frontTimelineIndexProvider,
                         members::membersProvider, timelineViewModeProvider);
    if (m_strip) {
        // The scrub time is watched on its own and kept out of the list above: dragging it changes
        // only the strip's time, with no need to run refresh() and hand the history to the view
        // again.
        m_binding->watch(deck::scrubAtProvider, [this](const Instant& t) { m_strip->setTime(t); });
    }
}

// Builds the buttons for the body's form: outside full screen only the one that opens it, in full
// screen the zoom and "Now" buttons that the missing controls bar would otherwise provide, plus
// the exit.
QWidget* TimelineBody::toolbar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("timelineToolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const auto add = [&](IconKind kind, const QString& label, std::function<void()> action,
                         std::optional<QColor> color = std::nullopt) {
        auto* button = new widgets::TimelineToolButton(kind, label, std::move(action), color, bar);
        row->addWidget(button);
        return button;
    };
    if (!m_fullScreen) {
        add(IconKind::Fullscreen, tr("Full screen"), [this] {
            openTimelineFullScreen(this);
        })->setObjectName(QStringLiteral("timelineFullScreen"));
    } else {
        add(IconKind::ZoomOut, tr("Zoom out"),
            [this] { m_container.notifier(deck::historyRangeProvider).stepZoom(-1); });
        add(IconKind::ZoomIn, tr("Zoom in"),
            [this] { m_container.notifier(deck::historyRangeProvider).stepZoom(1); });
        add(
            IconKind::SkipNext, tr("Now"), [this] { deck::jumpToNow(m_container); },
            role(widgets::currentThemeLook().live));
        add(IconKind::FullscreenExit, tr("Exit full screen"), [this] {
            // Looked up at the click, not when the button is made: openTimelineFullScreen() sets
            // the exit only after this body has been constructed.
            if (m_exit) m_exit();
        })->setObjectName(QStringLiteral("timelineExitFullScreen"));
    }
    bar->adjustSize();
    return bar;
}

// Picks the page to show from four asynchronous values, and the order of the checks decides: an
// error first, then keeping the old timeline through a reload, then loading, then empty, and only
// then the data. The strip is visible with the timeline page alone.
void TimelineBody::refresh() {
    const auto history = m_container.read(frontHistoryProvider);
    const auto index = m_container.read(frontTimelineIndexProvider);
    const auto members = m_container.read(members::membersProvider);
    const auto mode = m_container.read(timelineViewModeProvider);
    const auto showStrip = [&](bool on) {
        if (m_strip) m_strip->setVisible(on);
    };
    // A failed view mode is not among these; it has no data, so it ends on the loading page below.
    if (history.hasError() || index.hasError() || members.hasError()) {
        // The screen says what failed in a plain sentence; the log keeps the cause, once.
        const std::exception_ptr error = history.hasError() ? history.error()
                                         : index.hasError() ? index.error()
                                                            : members.error();
        // Names the members only when they alone failed. If the history or index failed too, the
        // error chosen above is theirs, and the wording has to match it.
        const char* action = members.hasError() && !history.hasError() && !index.hasError()
                                 ? "read the members"
                                 : "read the front history";
        // Compares the exception objects, not their text: repeated refreshes over one failure log
        // a single line, while a new failure is logged even if it reads the same.
        if (error != m_shownError) {
            logError("timeline",
                     std::string("the timeline could not ") + action + ": " + errorMessage(error));
            m_shownError = error;
        }
        m_error->setText(
            tr("Error: %1").arg(toQString(shell::friendlyErrorSentence(error, action))));
        m_content->setCurrentWidget(m_error);
        showStrip(false);
        return;
    }
    // A new history is being read or indexed (a long one on a worker): the last one stays on
    // screen until the new one is there.
    const bool shown = m_content->currentWidget() == m_modeHost;
    // Applies only while the timeline page is up and the loading value still carries an earlier
    // one. On a first read, or coming from the error or empty page, the loading page shows
    // instead.
    if (shown &&
        ((history.isLoading() && history.previous()) || (index.isLoading() && index.previous()))) {
        return;
    }
    if (!mode.hasData() || !history.hasData() || !index.hasData() || !members.hasData()) {
        m_content->setCurrentWidget(m_loading);
        showStrip(false);
        return;
    }
    // Tested only once everything has arrived, so "No fronts yet" never flashes up while the
    // history is still being read.
    if (history.value().empty()) {
        m_content->setCurrentWidget(m_empty);
        showStrip(false);
        return;
    }
    // The view gets its data before its page is brought forward, so it doesn't appear first with
    // the old contents.
    m_modeView->setData(index.sharedValue(), members.sharedValue(), mode.value());
    m_content->setCurrentWidget(m_modeHost);
    showStrip(true);
}

void TimelineBody::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Full screen has no strip, hence the check; otherwise the strip follows the body's size at
    // every resize.
    if (m_strip) m_strip->setCompact(compact());
}

}  // namespace tambrel::fronts::ui
