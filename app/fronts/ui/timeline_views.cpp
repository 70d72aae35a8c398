/*
 * Shows a front history as a graph with rows of bars, a list grouped by day or a vertical
 * timeline, plus a strip of who was fronting at a chosen time. TimelineModeView takes an index and
 * a member lookup through setData(), and rebuild() combines them with the range provider and the
 * clock into one scaled window that rows, axis, handle and gestures share. Gestures write the
 * range and scrub providers instead of moving widgets, and the change comes back through rebuild()
 * or placeHandle(). FrontersAtStrip listens by itself and throttles how often its content is
 * replaced.
 */
#include "fronts/ui/timeline_views.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/async/release_on_worker.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "fronts/front_time_format.h"
#include "fronts/ui/front_event_editor_sheet.h"
#include "fronts/ui/timeline_index_provider.h"
#include "fronts/ui/vertical_timeline_view.h"
#include "images/ui/member_avatar.h"
#include "shell/location.h"
#include "shell/router.h"
#include "shell/theme_editor.h"
#include "systems/clock_provider.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::fronts::ui {

namespace {

// The list's words, through the application's translation.
constexpr const char* kListContext = "FrontHistoryList";

// What an ongoing period's row reads out: who, since when, for how long so far.
QString ongoingSpoken(const QString& who, const QString& from, const QString& duration) {
    // Shared by listEntry() and FrontHistoryList::followClock(), so the wording stays the same as
    // the duration grows. The three texts go through one arg() call: chained calls would treat a
    // "%2" inside a member's name as a placeholder.
    return QCoreApplication::translate(kListContext, "%1, %2 to now, %3").arg(who, from, duration);
}

using deck::ScaledWindow;
using deck::ZoomBucket;

// Reads the container's clock, the same one the timers here are started on, so layouts and ticks
// agree on the time.
Instant clockNow(state::Container& container) {
    return Instant(std::chrono::microseconds(container.read(systems::clockProvider)->nowMicros()));
}

void pushFrom(const QPointer<QWidget>& from, const std::string& location) {
    // The tap may come after the widget is gone. The router is looked up at the tap and not
    // earlier, because a surface is built before it sits in its window; without a router the tap
    // does nothing.
    if (from == nullptr) return;
    if (shell::Router* router = widgets::routerOf(from)) router->push(location);
}

// A tap surface whose tap pushes `location` on the router of the window it ends up in.
widgets::LabeledTapSurface* routeSurface(const QString& label, QWidget* child,
                                         const std::string& location, QWidget* parent) {
    // The callback has to be handed to the constructor before the surface exists, so it captures
    // this shared holder, which is filled in right after. The QPointer inside turns null when the
    // surface is destroyed.
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto* surface = new widgets::LabeledTapSurface(
        label, child, [holder, location] { pushFrom(*holder, location); }, parent);
    *holder = surface;
    return surface;
}

QColor themeColor(shell::Argb c) { return widgets::toQColor(c); }

// A colour used for text: on a light look it is darkened enough to read on the background.
shell::Argb readableText(shell::Argb c, double darken) {
    // A larger `darken` is asked for where the text is small or lies on a tint; dark looks keep
    // the colour as it is.
    return widgets::currentThemeLook().isDark() ? c : shell::darkenColor(c, darken);
}

// The text of a chip filled with `fill` (the entry's colour, faint): the entry's colour where it
// reads on the chip, else moved toward the look's text colour until it does. A member's deep
// colour drawn as it is stood at about 2:1 on the dark looks' chips.
shell::Argb chipText(shell::Argb color, shell::Argb fill) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const shell::Argb wanted = readableText(color, 0.45);
    // The chip lies on the page or on a surface: it reads on both.
    const auto least = [&](shell::Argb text) {
        // The fill is translucent, so the contrast is measured against what it gives once blended
        // with what lies behind. The worse of the two backgrounds counts.
        return std::min(shell::contrastRatio(text, shell::alphaBlend(fill, look.background)),
                        shell::contrastRatio(text, shell::alphaBlend(fill, look.surface)));
    };
    shell::Argb text = wanted;
    // The contrast is tested before each step, so a colour that already reads is returned
    // unchanged. Otherwise it moves in tenths from `wanted`: a colour that first reaches 4.5 at
    // step 3 ends up 30% of the way to the text colour. Step 10 is the text colour itself, which
    // is returned even if it stays below 4.5.
    for (int step = 1; step <= 10 && least(text) < 4.5; ++step) {
        text = shell::lerpColor(wanted, look.textPrimary, step / 10.0);
    }
    return text;
}

QLabel* textLabel(const QString& text, double size, int weight, widgets::TextColorRole role,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextStyle(label, shell::TextRole::BodyMedium, size, weight);
    widgets::setTextRole(label, role);
    return label;
}

QString shownName(const std::optional<Member>& member) {
    // The question mark stands for an id that found no member, so the row or name list keeps its
    // place for it.
    return member ? toQString(member->shownName()) : QStringLiteral("?");
}

// The entry's colour: its first looked-up member's display colour, else the accent.
shell::Argb entryColor(const std::vector<std::optional<Member>>& members) {
    // Only the first member decides: if that one was not found, the accent is used even when a
    // later one is known.
    if (members.empty() || !members.front()) return widgets::currentThemeLook().accent;
    return images::ui::avatarDisplayColor(*members.front());
}

QWidget* accentDot(double size, QWidget* parent) {
    auto* dot = new QWidget(parent);
    dot->setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
    // The radius is half the side, so a 26 px square gets 13 px corners and shows as a circle. It
    // takes the place of an avatar where there is no member to draw.
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                           .arg(widgets::cssColor(widgets::currentThemeLook().accent))
                           .arg(size / 2));
    return dot;
}

}  // namespace

// ---- Bars and rows -----------------------------------------------------------------------------

FrontGraphBarView::FrontGraphBarView(widgets::FrontEventBarPainter painter,
                                     std::function<void()> onTap, QWidget* parent)
    : LabeledTapSurface(tr("Front event details"), nullptr, std::move(onTap), parent),
      m_painter(std::move(painter)) {
    setObjectName(QStringLiteral("frontGraphBar"));
    setRadius(6);
}

void FrontGraphBarView::setPainter(widgets::FrontEventBarPainter painter) {
    // Asked before the move: afterwards m_painter holds the new values and there would be nothing
    // left to compare with.
    const bool repaint = painter.shouldRepaint(m_painter);
    m_painter = std::move(painter);
    if (repaint) update();
}

void FrontGraphBarView::paintEvent(QPaintEvent* event) {
    {
        // One widget can have one active QPainter at a time, so this one ends with its block
        // before the base class gets to paint.
        QPainter p(this);
        m_painter.paint(p, size());
    }
    // The focus ring over the bar.
    LabeledTapSurface::paintEvent(event);
}

FrontGraphRow::FrontGraphRow(std::optional<Member> member,
                             const std::vector<const FrontEvent*>& events,
                             const ScaledWindow& window, double plotWidth, Instant now,
                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("frontGraphRow"));
    // layoutVisibleRows() finds rows by dividing by this height, so a row must not grow with its
    // content.
    setFixedHeight(kGraphRowHeight);
    setContent(std::move(member), events, window, plotWidth, now);
}

// Fills a new row, or turns a used one into another member's. Bars already made are taken in
// order, more are created when they run out, and the surplus is deleted: with five bars and three
// events in the window, three are refilled and two removed.
void FrontGraphRow::setContent(std::optional<Member> member,
                               const std::vector<const FrontEvent*>& events,
                               const ScaledWindow& window, double plotWidth, Instant now) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // The dot takes the member's own colour, while the bars take the avatar display colour, so the
    // two can differ. Both fall back to the accent when no member was found.
    const shell::Argb color = member && member->hasColor ? member->color : look.accent;
    QString name = shownName(member);
    // The row paints just the name and the dot. The bars are child widgets that repaint on their
    // own, so moving them alone doesn't need this update.
    if (name != m_name || color != m_dot) update();
    m_name = std::move(name);
    m_dot = color;
    if (accessibleName() != m_name) setAccessibleName(m_name);
    const QColor barColor =
        themeColor(member ? images::ui::avatarDisplayColor(*member) : look.accent);
    m_bars.clear();
    size_t used = 0;
    for (const FrontEvent* e : events) {
        const auto place =
            placeGraphBar(*e, window.start, window.end, window.msPerPixel, plotWidth, now);
        // An event without a place in the window gets no bar, and `used` stays put, so the reused
        // bars remain packed at the front of m_views.
        if (!place) continue;
        widgets::FrontEventBarPainter painter{barColor, themeColor(look.live), e->isLive,
                                              place->liveFraction};
        std::string location = shell::idLocation("/front/", e->id);
        FrontGraphBarView* view = nullptr;
        if (used < m_views.size()) {
            // The tap callback shares this string, so overwriting it points the old bar at its new
            // event without replacing the callback.
            Bar& bar = m_views[used];
            *bar.location = std::move(location);
            bar.view->setPainter(painter);
            view = bar.view;
        } else {
            // As in routeSurface(), the holder is filled once the view exists. The target is
            // shared as well, which is what lets a later setContent() redirect this bar.
            auto holder = std::make_shared<QPointer<QWidget>>();
            auto target = std::make_shared<std::string>(std::move(location));
            view = new FrontGraphBarView(
                painter, [holder, target] { pushFrom(*holder, *target); }, this);
            *holder = view;
            m_views.push_back(Bar{view, std::move(target)});
            // A row on screen shows the bars it gains.
            if (isVisible()) view->show();
        }
        // Rounds outward to whole pixels, so a thin bar doesn't vanish: a left edge of 110.4 and a
        // width of 5.2 cover 110 to 116.
        view->setGeometry(
            QRectF(kGraphLabelWidth + place->left, 3 + 4, place->width, 22).toAlignedRect());
        m_bars.emplace_back(e->id, view);
        ++used;
    }
    // m_bars lists just the first `used` views, so the ones deleted here are not referred to from
    // it.
    while (m_views.size() > used) {
        delete m_views.back().view;
        m_views.pop_back();
    }
}

void FrontGraphRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    p.setPen(Qt::NoPen);
    p.setBrush(themeColor(m_dot));
    p.drawEllipse(QPointF(16, kGraphRowHeight / 2.0), 4, 4);
    QFont font =
        widgets::fontFor(widgets::currentThemeData().text.style(shell::TextRole::BodyMedium));
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(themeColor(look.textPrimary));
    // At most two lines, the second ending in an ellipsis.
    const QRectF box(26, 2, kGraphLabelWidth - 26 - 6, kGraphRowHeight - 4);
    const QFontMetricsF metrics(font);
    QString text = m_name;
    if (metrics.horizontalAdvance(text) > box.width()) {
        int cut = 0;
        // Finds how many characters fit on the first line by measuring ever longer prefixes.
        while (cut < text.size() && metrics.horizontalAdvance(text.left(cut + 1)) <= box.width())
            ++cut;
        // Looks one character past the cut, so a word that ends exactly there stays whole. If
        // "Blue Fox T" is what fits of "Blue Fox Trail", the cut is 10, the last space in the
        // first 11 characters is at 8, and the lines become "Blue Fox" and "Trail". A name without
        // a space is split inside the word.
        const int space = text.left(cut + 1).lastIndexOf(QLatin1Char(' '));
        if (space > 0) cut = space;
        text = text.left(cut).trimmed() + QLatin1Char('\n') +
               metrics.elidedText(text.mid(cut).trimmed(), Qt::ElideRight, box.width());
    }
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
}

// ---- List ------------------------------------------------------------------------------------

namespace {

QWidget* avatarStack(const std::vector<std::optional<Member>>& members, bool live,
                     QWidget* parent) {
    // Less than the 26 px face, so neighbours overlap by about 10 px.
    constexpr double kStep = 16.12;
    auto* stack = new QWidget(parent);
    // Lets presses through to the tap surface around the entry.
    stack->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A single member, or none, gets one 36 px face. The live mark is passed on just here; the
    // small stacked faces are drawn without it.
    if (members.size() <= 1) {
        stack->setFixedSize(36, 36);
        if (!members.empty() && members.front()) {
            auto* avatar = new images::ui::MemberAvatar(*members.front(), 36, live, stack);
            avatar->move(0, 0);
        } else {
            accentDot(36, stack)->move(0, 0);
        }
        return stack;
    }
    const size_t shown = std::min<size_t>(members.size(), 3);
    const bool more = members.size() > 3;
    // Five members give 2 * 16.12 + 26 for three faces and 16.12 more for the "+2" badge: 74.36,
    // rounded up to 75 px. Two members need 42.12, so 43 px.
    const double width = (shown - 1) * kStep + 26 + (more ? kStep : 0);
    stack->setFixedSize(static_cast<int>(std::ceil(width)), 26);
    for (size_t i = 0; i < shown; ++i) {
        QWidget* face =
            members[i]
                ? static_cast<QWidget*>(new images::ui::MemberAvatar(*members[i], 26, false, stack))
                : accentDot(26, stack);
        // Siblings created later lie on top, so each face covers the right edge of the one before
        // it.
        face->move(static_cast<int>(std::round(i * kStep)), 0);
    }
    if (more) {
        auto* plus = new QLabel(QStringLiteral("+%1").arg(members.size() - 3), stack);
        plus->setAlignment(Qt::AlignCenter);
        plus->setFixedSize(26, 26);
        plus->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 13px;")
                                .arg(widgets::cssColor(widgets::currentThemeLook().surfaceHigh),
                                     widgets::cssColor(widgets::currentThemeLook().textPrimary)));
        plus->move(static_cast<int>(std::round(shown * kStep)), 0);
    }
    return stack;
}

// Builds one tappable entry: faces, names, times, optional status and a duration chip. An ongoing
// period is also recorded in `ongoingEntries`, which followClock() later walks to renew the chip
// and the spoken text.
QWidget* listEntry(const FrontEvent& e, const MembersById& members, Instant now, QWidget* parent,
                   std::vector<FrontHistoryList::OngoingEntry>& ongoingEntries) {
    std::vector<std::optional<Member>> looked;
    QStringList names;
    for (const std::string& id : e.memberIds) {
        const Member* found = members.find(id);
        // An unknown id keeps its slot as an empty optional, so the stack, the names and the
        // entry's colour still match the order of memberIds.
        looked.push_back(found ? std::optional<Member>(*found) : std::nullopt);
        names << shownName(looked.back());
    }
    const QString who = names.isEmpty() ? QCoreApplication::translate(kListContext, "Unknown")
                                        : names.join(QStringLiteral(" & "));
    // Either sign is enough: a period marked live, or one without an end. It decides the wording,
    // the weight and colour of the time line, and whether the clock moves the entry on.
    const bool ongoing = e.isLive || !e.end;
    const Instant until = e.end ? *e.end : now;
    const QString from = toQString(formatClock24(e.start));
    const QString to = ongoing ? QString() : toQString(formatClock24(until));
    const QString duration = toQString(formatFrontDuration(until - e.start));
    const shell::Argb color = entryColor(looked);

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    row->addWidget(avatarStack(looked, e.isLive, content));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = textLabel(who, 14, 600, widgets::TextColorRole::Primary, content);
    name->setObjectName(QStringLiteral("frontHistoryEntryName"));
    texts->addWidget(name);
    auto* time =
        textLabel(ongoing ? QCoreApplication::translate(kListContext, "%1 – ongoing").arg(from)
                          : QCoreApplication::translate(kListContext, "%1 – %2").arg(from, to),
                  12, ongoing ? 700 : 400, widgets::TextColorRole::Tertiary, content);
    if (ongoing) {
        // Replaces the role's colour with the look's live colour, darkened on light looks so that
        // small text still reads.
        time->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;")
                .arg(widgets::cssColor(readableText(widgets::currentThemeLook().live, 0.25))));
    }
    time->setObjectName(QStringLiteral("frontHistoryEntryTime"));
    texts->addWidget(time);
    if (e.customStatus && !e.customStatus->empty()) {
        auto* status = textLabel(toQString(*e.customStatus), 12, 400,
                                 widgets::TextColorRole::Secondary, content);
        QFont f = status->font();
        f.setItalic(true);
        status->setFont(f);
        texts->addWidget(status);
    }
    row->addLayout(texts, 1);
    auto* chip = new QLabel(duration, content);
    chip->setObjectName(QStringLiteral("frontHistoryEntryDuration"));
    // The tint is translucent; chipText() gets the same value, so the contrast it measures is the
    // one that is drawn.
    const shell::Argb tint = shell::withOpacity(color, 0.15);
    chip->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 2px 8px;")
            .arg(widgets::cssColor(chipText(color, tint)), widgets::cssColor(tint)));
    row->addWidget(chip);

    // Kept apart from the rest of the sentence, because followClock() puts the sentence together
    // again with a new duration and then appends this unchanged.
    QString after;
    if (e.customStatus && !e.customStatus->empty()) {
        after = QStringLiteral(", ") + toQString(*e.customStatus);
    }
    const QString spoken = (ongoing ? ongoingSpoken(who, from, duration)
                                    : QCoreApplication::translate(kListContext, "%1, %2 to %3, %4")
                                          .arg(who, from, to, duration)) +
                           after;
    auto* surface = routeSurface(spoken, content, shell::idLocation("/front/", e.id), parent);
    surface->setObjectName(QStringLiteral("frontHistoryEntry"));
    if (ongoing) {
        // Its length grows while it is shown: the list moves it on with the clock.
        ongoingEntries.push_back({chip, surface, who, from, after, e.start});
    }
    return surface;
}

}  // namespace

// The content is fixed to this range and these members: a change of either needs a new list, which
// TimelineModeView::rebuild() creates. Only the lengths of ongoing entries move on afterwards.
FrontHistoryList::FrontHistoryList(const FrontTimelineIndex& index, const MembersById& members,
                                   Instant start, Instant end, Instant now, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("frontHistoryList"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const std::vector<FrontHistoryDay> days = frontHistoryDays(index, start, end, now);
    // With no days there is no scroll area, and m_ongoing stays empty, so followClock() has
    // nothing to do.
    if (days.empty()) {
        auto* empty = textLabel(tr("No fronts in this range"), 13, 400,
                                widgets::TextColorRole::Tertiary, this);
        empty->setObjectName(QStringLiteral("frontHistoryListEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        outer->addWidget(empty);
        return;
    }
    auto* scroll = new QScrollArea(this);
    // The body takes the width of the viewport, which is why the horizontal scroll bar can be
    // switched off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("frontHistoryListBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(4);
    for (const FrontHistoryDay& day : days) {
        auto* heading = textLabel(frontHistoryDayLabel(day.day, now), 12, 700,
                                  widgets::TextColorRole::Secondary, body);
        heading->setObjectName(QStringLiteral("frontHistoryDayLabel"));
        heading->setAccessibleDescription(QStringLiteral("heading"));
        heading->setContentsMargins(0, 10, 0, 2);
        column->addWidget(heading);
        for (const FrontEvent* e : day.events) {
            column->addWidget(listEntry(*e, members, now, body, m_ongoing));
        }
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll);
}

void FrontHistoryList::followClock(Instant now) {
    for (const OngoingEntry& entry : m_ongoing) {
        // Counted from the stored start, not added to the shown text, so skipped or late ticks
        // cause no drift.
        const QString duration = toQString(formatFrontDuration(now - entry.start));
        // The text changes less often than the clock ticks once periods get long; an unchanged one
        // triggers no layout and no new accessible name.
        if (entry.chip->text() == duration) continue;
        entry.chip->setText(duration);
        entry.surface->setAccessibleName(ongoingSpoken(entry.who, entry.from, duration) +
                                         entry.spokenAfter);
    }
}

// ---- Axis and handle -------------------------------------------------------------------------

TimelineAxisView::TimelineAxisView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timelineAxis"));
    // A press on the axis lands on the canvas below, whose event filter recognises it by its
    // height and scrubs.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The look can change without a new painter being set, so the axis asks for its own repaint.
    // qOverload<> picks the update() without arguments.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            qOverload<>(&QWidget::update));
}

void TimelineAxisView::setPainter(const TimelineAxisPainter& painter) {
    const bool repaint = painter.shouldRepaint(m_painter);
    m_painter = painter;
    if (repaint) update();
}

void TimelineAxisView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_painter.paint(p, size());
}

ScrubHandleView::ScrubHandleView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scrubHandle"));
    // Presses reach what lies below; the graph's handler tells a handle drag by position.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            qOverload<>(&QWidget::update));
}

void ScrubHandleView::setPainter(const ScrubHandlePainter& painter) {
    const bool repaint = painter.shouldRepaint(m_painter);
    m_painter = painter;
    if (repaint) update();
}

void ScrubHandleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_painter.paint(p, size());
}

// ---- Mode view -------------------------------------------------------------------------------

struct TimelineModeView::Gesture {
    // Pointer state.
    bool pressed = false;
    // Set once the pointer has moved by the drag distance of the platform; until then the press
    // can still become a tap.
    bool dragging = false;
    // Decided at the press and kept, so a quick drag doesn't lose the handle when the pointer gets
    // ahead of it.
    bool onHandle = false;
    QPointF pressPos;
    QPointF lastPos;
    // Counted from the left edge of the plot, without the label column, like m_handleX.
    double handleStartX = 0;
    // What the current drag or pinch does.
    bool scrubbing = false;
    // The bucket that the next zoom step starts from; empty means a zoom event has nothing to
    // step.
    std::optional<ZoomBucket> zoomStartBucket;
    // Starts over at 1 after a bucket step, whereas gestureScale runs on through the whole pinch.
    double pinchScale = 1;
    double gestureScale = 1;

    // The positions are left as they are, because the next press overwrites them before a move
    // reads them.
    void end() {
        pressed = dragging = onHandle = scrubbing = false;
        zoomStartBucket.reset();
        pinchScale = 1;
        gestureScale = 1;
    }
};

// The index and the lookup start as empty objects and not as null, since the layout code
// dereferences both and may run before the first setData().
TimelineModeView::TimelineModeView(state::Container& container, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_index(std::make_shared<const FrontTimelineIndex>()),
      m_members(std::make_shared<const MembersById>()),
      m_gesture(std::make_unique<Gesture>()) {
    setObjectName(QStringLiteral("timelineModeView"));
    m_stack = new QStackedLayout(this);
    m_graphScroll = new QScrollArea(this);
    m_graphScroll->setObjectName(QStringLiteral("timelineGraphScroll"));
    m_graphScroll->setFrameShape(QFrame::NoFrame);
    m_graphScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // rebuild() sizes the canvas itself, from the number of rows; a resizable one would be
    // stretched to the viewport.
    m_graphScroll->setWidgetResizable(false);
    m_canvas = new QWidget;
    m_canvas->setObjectName(QStringLiteral("timelineGraphCanvas"));
    m_canvas->setAttribute(Qt::WA_AcceptTouchEvents);
    // Axis and handle are children of the canvas, so they share its coordinates with the rows and
    // scroll along with them.
    m_axis = new TimelineAxisView(m_canvas);
    m_handle = new ScrubHandleView(m_canvas);
    m_graphScroll->setWidget(m_canvas);
    // Passes false because a scroll changes no data: rows are laid out again when other ones come
    // into reach, not for every pixel.
    connect(m_graphScroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { layoutVisibleRows(false); });
    // Covers presses on the empty parts of the canvas. Rows and their bars get the same filter
    // from filterTree() when they are laid out.
    m_canvas->installEventFilter(this);
    m_stack->addWidget(m_graphScroll);
    m_listHost = new QWidget(this);
    auto* listLayout = new QVBoxLayout(m_listHost);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_listHost);
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    // A changed range alters the scale, so the whole view is built again; a changed scrub time
    // just moves a marker, which keeps scrubbing light.
    m_binding->rebuildOn([this] { rebuild(); }, deck::historyRangeProvider);
    m_binding->watch(deck::scrubAtProvider, [this](const Instant& t) {
        if (m_vertical) m_vertical->setScrubTime(t);
        placeHandle();
    });
    armClockTick();
}

// Starts a single one-minute timer that arms the next one when it fires. This goes on while the
// view is hidden, so the ticks are there when it is shown again.
void TimelineModeView::armClockTick() {
    constexpr int64_t kMinuteMs = 60'000;
    Clock* clock = m_container.read(systems::clockProvider);
    QPointer<TimelineModeView> self(this);
    m_clockTick = clock->startTimer(kMinuteMs, [self] {
        if (!self) return;
        // This timer has fired; its id is dropped first, so the destructor doesn't cancel a spent
        // one if the view goes before the next is armed.
        self->m_clockTick.reset();
        self->followClock();
        self->armClockTick();
    });
}

void TimelineModeView::followClock() {
    if (!isVisible()) return;
    // An ongoing period's length is read against the clock: it grows while it is shown.
    if (m_mode == TimelineViewMode::List && m_list) {
        m_list->followClock(clockNow(m_container));
    } else if (m_mode == TimelineViewMode::Vertical && m_vertical) {
        // The vertical view is given the new time through its inputs, so the tick takes the same
        // path as a change of range.
        rebuild();
    }
}

TimelineModeView::~TimelineModeView() {
    // The clock can outlive this view, so the pending tick is taken back before anything is torn
    // down.
    if (m_clockTick) m_container.read(systems::clockProvider)->cancelTimer(*m_clockTick);
    // A view goes with its workspace on the UI thread (a switch of the viewed system tears the
    // old one down whole), and a long history's index, with the history it holds, takes several
    // frames to free: it and a large members' lookup are let go of on a worker, as replaced ones
    // are. The rows, the list and the lanes point into them, and the scroll bar and the event
    // filter reach them through this view: those go first, while both still stand, so that
    // nothing reads them once they are handed over.
    disconnect(m_graphScroll->verticalScrollBar(), nullptr, this, nullptr);
    m_window.reset();  // the event filter lets every event through from here on
    m_vertical = nullptr;
    // These are plain pointers; the widgets themselves are children and go in the loop below. That
    // loop asks for the list of children again on each pass, since deleting one child can take
    // others with it.
    m_rows.clear();
    while (!children().isEmpty()) delete children().constLast();
    // A smaller index is cheap to free and simply goes with the member on this thread. The same
    // holds for the lookup.
    if (m_index && m_index->size() >= kTimelineIndexWorkerThreshold) {
        releaseOnWorker(std::move(m_index));
    }
    if (m_members && m_members->size() >= kTimelineIndexWorkerThreshold) {
        releaseOnWorker(std::move(m_members));
    }
}

QWidget* TimelineModeView::scrubHandle() const { return m_handle; }

// Takes over what changed, judged by pointer and not by content, then rebuilds even if nothing
// did, because the mode may be a new one.
void TimelineModeView::setData(std::shared_ptr<const FrontTimelineIndex> index,
                               std::shared_ptr<const graph::SharedMembers> members,
                               TimelineViewMode mode) {
    bool changed = false;
    if (index != m_index) {
        std::shared_ptr<const FrontTimelineIndex> old = std::exchange(m_index, std::move(index));
        // The vertical view keeps a pointer to the index: it is told of the new one below,
        // before anything could paint.
        if (old && old->size() >= kTimelineIndexWorkerThreshold) releaseOnWorker(std::move(old));
        changed = true;
    }
    // Null members get a fresh empty lookup each time and so count as a change. Otherwise the
    // lookup is kept while it was built from this same shared list.
    if (!members || members != m_members->source()) {
        auto lookup = std::make_shared<const MembersById>(std::move(members));
        std::shared_ptr<const MembersById> old = std::exchange(m_members, std::move(lookup));
        if (old->size() >= kTimelineIndexWorkerThreshold) releaseOnWorker(std::move(old));
        changed = true;
    }
    // Handed to the vertical view with its inputs as the mark of new data. A switch of mode or
    // range alone leaves it unchanged.
    if (changed) ++m_generation;
    m_mode = mode;
    rebuild();
}

void TimelineModeView::setData(std::shared_ptr<const std::vector<FrontEvent>> events,
                               std::shared_ptr<const graph::SharedMembers> members,
                               TimelineViewMode mode) {
    std::shared_ptr<const FrontTimelineIndex> index = m_index;
    // The index is built again only for another event vector. Passing the same shared one with a
    // new mode reuses it, which spares a long history the indexing.
    if (!events || events != m_index->source()) {
        index = std::make_shared<const FrontTimelineIndex>(std::move(events));
    }
    setData(std::move(index), std::move(members), mode);
}

void TimelineModeView::setData(std::vector<FrontEvent> events, std::vector<Member> members,
                               TimelineViewMode mode) {
    // Wraps the lists in new shared pointers, so this overload indexes the events on each call.
    setData(std::make_shared<const std::vector<FrontEvent>>(std::move(events)),
            std::make_shared<const graph::SharedMembers>(std::move(members)), mode);
}

// Zero or negative while the view is narrower than the labels and the margin. rebuild() then drops
// m_window in graph mode, and the users that clamp to this width return early without a window:
// std::clamp needs an upper bound that is not below the lower one.
double TimelineModeView::plotWidth() const {
    return width() - kGraphLabelWidth - kGraphRightMargin;
}

void TimelineModeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuild();
}

// Lays out the current mode from scratch. Range and clock are read once, so the parts of one
// layout agree on the same window and the same moment. Widgets that belong to the other modes are
// removed on the way.
void TimelineModeView::rebuild() {
    const deck::HistoryRange range = m_container.read(deck::historyRangeProvider);
    const Instant now = clockNow(m_container);
    if (m_mode == TimelineViewMode::Vertical) {
        rebuildVertical(range, now);
        return;
    }
    // Leaving the vertical mode deletes its view. The pointer is cleared because the scrub
    // listener tests it before use.
    if (m_vertical) {
        m_stack->removeWidget(m_vertical);
        delete m_vertical;
        m_vertical = nullptr;
    }
    if (m_mode == TimelineViewMode::List) {
        m_stack->setCurrentWidget(m_listHost);
        for (FrontGraphRow* row : m_rows) delete row;
        m_rows.clear();
        m_rowTotals.clear();
        m_rowsMade = {0, 0};
        // takeAt() hands over the layout item but not its widget, so each is deleted separately.
        QLayoutItem* old = m_listHost->layout()->takeAt(0);
        if (old) {
            delete old->widget();
            delete old;
        }
        // The list has no plot; this width serves to work out the start and end of the window it
        // covers.
        const double extent = width() - kGraphLabelWidth;
        m_window.reset();
        if (extent <= 0) return;
        m_window = deck::scaledHistoryWindow(range, now, extent);
        m_list = new FrontHistoryList(*m_index, *m_members, m_window->start, m_window->end, now);
        m_listHost->layout()->addWidget(m_list);
        return;
    }
    m_stack->setCurrentWidget(m_graphScroll);
    // The rows stay for the layout below to show other members or the same ones anew.
    m_rowTotals.clear();
    m_rowsMade = {0, 0};
    const double plot = plotWidth();
    if (plot <= 0) {
        for (FrontGraphRow* row : m_rows) delete row;
        m_rows.clear();
        m_window.reset();
        m_canvas->resize(std::max(width(), 0), std::max(height(), 0));
        m_axis->hide();
        m_handle->hide();
        return;
    }
    m_window = deck::scaledHistoryWindow(range, now, plot);
    const int viewWidth = m_graphScroll->viewport()->width() > 0 ? width() : width();
    m_axis->show();
    m_axis->setGeometry(kGraphLabelWidth, 0, viewWidth - kGraphLabelWidth, kGraphAxisHeight);
    m_axis->setPainter(TimelineAxisPainter{m_window->start, m_window->end, range.bucket, now,
                                           m_window->msPerPixel, kGraphAxisHeight});
    // Kept for layoutVisibleRows(): rows made later by scrolling measure ongoing periods at the
    // moment this window was built for.
    m_now = now;
    // Has to be ready before the canvas is resized: a shorter canvas can move the scroll bar,
    // whose signal runs layoutVisibleRows() straight away.
    m_rowTotals = graphRowTotals(*m_index, m_window->start, m_window->end, now);
    const size_t count = m_rowTotals.size();
    // At least as tall as the view, so a press or pinch below the last row still lands on the
    // canvas and its filter.
    const int content = std::max(static_cast<int>(count) * kGraphRowHeight + 68, height());
    m_canvas->resize(viewWidth, content);
    // Forced, since the same rows may now show another window, other events or other members.
    layoutVisibleRows(true);
    m_handle->show();
    m_handle->setPainter(
        ScrubHandlePainter{static_cast<double>(count * kGraphRowHeight + kGraphAxisHeight)});
    placeHandle();
}

void TimelineModeView::rebuildVertical(const deck::HistoryRange& range, Instant now) {
    for (FrontGraphRow* row : m_rows) delete row;
    m_rows.clear();
    m_rowTotals.clear();
    m_rowsMade = {0, 0};
    // Made on entering the mode and kept while it lasts; later calls only give it new inputs.
    if (m_vertical == nullptr) {
        // pushFrom() takes a guarded pointer. The actions that capture `this` directly rely on the
        // vertical view being a child, deleted no later than this view.
        QPointer<QWidget> self(this);
        VerticalTimelineActions actions;
        // Goes through the provider and not straight back to the view: the listener set up in the
        // constructor then calls setScrubTime(), as it does for a scrub from elsewhere.
        actions.setScrubTime = [this](Instant t) {
            m_container.notifier(deck::scrubAtProvider).set(t);
        };
        actions.pan = [this](int64_t ms) {
            m_container.notifier(deck::historyRangeProvider).panHistoryRange(ms);
        };
        actions.zoom = [this](int step) {
            m_container.notifier(deck::historyRangeProvider).stepZoom(step);
        };
        actions.addAt = [this](Instant t) { showNewFrontSheetAt(this, t); };
        actions.openEvent = [self](const FrontEvent& e) { pushFrom(self, "/front/" + e.id); };
        actions.openMember = [self](const Member& m) { pushFrom(self, "/member/" + m.id); };
        m_vertical = new VerticalTimelineView(*m_container.read(systems::clockProvider),
                                              std::move(actions), this);
        m_stack->addWidget(m_vertical);
    }
    m_stack->setCurrentWidget(m_vertical);
    // The plot runs between the 56 px lane headers and a 12 px bottom margin.
    const double extent = height() - kLaneHeaderHeight - kLaneBottomMargin;
    // A view too low for a plot still gets a valid scale, worked out for one pixel, so the inputs
    // can be set.
    m_window = deck::scaledHistoryWindow(range, now, std::max(extent, 1.0));
    m_now = now;
    m_vertical->setInputs(*m_index, m_generation, *m_members, m_window->start, m_window->end, now,
                          m_container.read(deck::scrubAtProvider));
    if (extent <= 0) m_window.reset();
}

void TimelineModeView::layoutVisibleRows(bool force) {
    if (!m_window) return;
    // Only the rows in view (and four more on each side) exist as widgets; a system with
    // thousands of members keeps scrolling and zooming light.
    const int top = m_graphScroll->verticalScrollBar()->value();
    const int viewHeight =
        m_graphScroll->viewport()->height() > 0 ? m_graphScroll->viewport()->height() : height();
    const auto rowAt = [](int y) {
        // Heights above the first row count as row 0; the upper end is limited by the caller.
        return static_cast<size_t>(std::max(0, (y - kGraphAxisHeight) / kGraphRowHeight));
    };
    constexpr int kMargin = 4 * kGraphRowHeight;
    // With row 10 at the top edge of the viewport, four rows of margin make row 6 the first one.
    // `last` is exclusive, hence the added 1, and is capped at the number of rows.
    const size_t first = rowAt(top - kMargin);
    const size_t last = std::min(m_rowTotals.size(), rowAt(top + viewHeight + kMargin) + 1);
    // Scrolling within the same set of rows ends here.
    if (!force && m_rowsMade == std::pair(first, last)) return;
    // The rows made before show the rows now in view: a pan or zoom makes no new widgets.
    std::vector<FrontGraphRow*> spare = std::move(m_rows);
    // A moved-from vector has no guaranteed content, so it is emptied before rows are added.
    m_rows.clear();
    m_rowsMade = {first, last};
    const double plot = plotWidth();
    size_t reused = 0;
    for (size_t i = first; i < last; ++i) {
        const uint32_t slot = m_rowTotals[i].slot;
        const Member* found = m_members->find(m_index->memberIdOfSlot(slot));
        std::optional<Member> member = found ? std::optional<Member>(*found) : std::nullopt;
        const std::vector<const FrontEvent*> events =
            m_index->slotEventsIn(slot, m_window->start, m_window->end, m_now);
        FrontGraphRow* row = nullptr;
        if (reused < spare.size()) {
            row = spare[reused++];
            row->setContent(std::move(member), events, *m_window, plot, m_now);
        } else {
            row = new FrontGraphRow(std::move(member), events, *m_window, plot, m_now, m_canvas);
        }
        row->setGeometry(0, kGraphAxisHeight + static_cast<int>(i) * kGraphRowHeight,
                         m_canvas->width(), kGraphRowHeight);
        // A child added to a visible parent stays hidden until it is shown.
        row->show();
        // Done after the content is set, since that may have added bars. Installing the same
        // filter twice is harmless: Qt moves it to the front and doesn't call it twice.
        filterTree(row);
        m_rows.push_back(row);
    }
    // More rows were on hand than are needed now, as after a smaller view or fewer members.
    for (size_t k = reused; k < spare.size(); ++k) delete spare[k];
    // Rows created above lie over their older siblings and would cover the handle.
    m_handle->raise();
}

void TimelineModeView::placeHandle() {
    if (!m_window || m_mode != TimelineViewMode::Graph) return;
    const Instant scrub = m_container.read(deck::scrubAtProvider);
    // A scrub time outside the window parks the handle at the nearer edge: an offset of -40
    // becomes 0.
    m_handleX = std::clamp(deck::plotOffsetOf(*m_window, scrub), 0.0, plotWidth());
    const int height = static_cast<int>(m_rowTotals.size()) * kGraphRowHeight + kGraphAxisHeight;
    // m_handleX counts from the plot's left edge; the label column is added and half the handle's
    // width taken off, so its middle marks the time.
    m_handle->setGeometry(
        static_cast<int>(std::lround(m_handleX + kGraphLabelWidth - kScrubHandleWidth / 2.0)), 0,
        kScrubHandleWidth, height);
    m_handle->raise();
}

void TimelineModeView::filterTree(QWidget* root) {
    root->installEventFilter(this);
    // A mouse event goes to the innermost widget, and a filter on the row doesn't see what its
    // bars receive, so each descendant needs its own.
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
}

void TimelineModeView::scrubAtViewX(double x) {
    if (!m_window) return;
    // `x` is in canvas coordinates. A point over the labels gives offset 0, the start of the
    // window, and one beyond the plot gives its end.
    const double offset = std::clamp(x - kGraphLabelWidth, 0.0, plotWidth());
    m_container.notifier(deck::scrubAtProvider).set(deck::timeAtPlotOffset(*m_window, offset));
}

// Turns mouse and trackpad input on the canvas, rows and bars into scrubbing, panning and zooming.
// A press is noted but passed on, so a bar can still be tapped; once it becomes a drag, moves and
// the release are consumed.
bool TimelineModeView::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !m_window) return QWidget::eventFilter(watched, event);
    Gesture& g = *m_gesture;
    // Events carry positions relative to the widget they hit, be it a bar, a row or the canvas.
    // Mapped to the canvas they can be compared during one drag.
    const auto canvasPos = [&](QMouseEvent* e) {
        return QPointF(widget->mapTo(m_canvas, e->position().toPoint()));
    };
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            const QPointF pos = canvasPos(e);
            g.pressed = true;
            g.dragging = false;
            g.pressPos = g.lastPos = pos;
            g.handleStartX = m_handleX;
            // The handle lets presses through, so its hit area is worked out here: half its width
            // on either side of its middle, down to its lower end.
            g.onHandle =
                std::abs(pos.x() - (m_handleX + kGraphLabelWidth)) <= kScrubHandleWidth / 2.0 &&
                pos.y() <= m_handle->height();
            // The axis answers to the press itself, without waiting for a drag.
            if (pos.y() <= kGraphAxisHeight) scrubAtViewX(pos.x());
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!g.pressed) break;
            const QPointF pos = canvasPos(e);
            if (!g.dragging) {
                // Small jitters below the drag distance are passed on, so that a slightly shaky
                // tap remains a tap.
                if ((pos - g.pressPos).manhattanLength() < QApplication::startDragDistance()) break;
                g.dragging = true;
                if (g.onHandle) {
                    g.scrubbing = true;
                } else if (g.pressPos.y() <= kGraphAxisHeight) {
                    g.scrubbing = true;
                    scrubAtViewX(g.pressPos.x());
                } else {
                    g.scrubbing = false;
                    g.zoomStartBucket = m_container.read(deck::historyRangeProvider).bucket;
                    g.pinchScale = 1;
                }
            }
            if (g.onHandle) {
                // Moves by the distance dragged, so the handle doesn't jump to the pointer: a
                // handle at 200 that is grabbed at 203 and dragged to 253 ends at 250.
                const double x =
                    std::clamp(g.handleStartX + (pos.x() - g.pressPos.x()), 0.0, plotWidth());
                m_container.notifier(deck::scrubAtProvider)
                    .set(deck::timeAtPlotOffset(*m_window, x));
            } else if (g.scrubbing) {
                scrubAtViewX(pos.x());
            } else {
                const double dx = pos.x() - g.lastPos.x();
                // The sign is turned so that the content follows the pointer: 20 px to the right
                // at 60,000 ms per pixel gives -1,200,000 ms. A shift that rounds to zero doesn't
                // touch the provider.
                const int64_t ms = roundToMs(-dx * m_window->msPerPixel);
                if (ms != 0) m_container.notifier(deck::historyRangeProvider).panHistoryRange(ms);
            }
            g.lastPos = pos;
            return true;
        }
        case QEvent::MouseButtonRelease: {
            // Read before end() clears it. Without a drag the release goes on to the widget, which
            // completes the tap.
            const bool dragged = g.dragging;
            g.end();
            // A drag never taps the bar it started on.
            if (dragged) return true;
            break;
        }
        case QEvent::NativeGesture: {
            auto* e = static_cast<QNativeGestureEvent*>(event);
            switch (e->gestureType()) {
                case Qt::BeginNativeGesture: {
                    const QPointF pos = QPointF(widget->mapTo(m_canvas, e->position().toPoint()));
                    // A gesture that begins on the axis sets the scrub time once, and its zoom
                    // events are then swallowed.
                    g.scrubbing = pos.y() <= kGraphAxisHeight;
                    if (g.scrubbing) {
                        scrubAtViewX(pos.x());
                    } else {
                        g.zoomStartBucket = m_container.read(deck::historyRangeProvider).bucket;
                        g.pinchScale = 1;
                        g.gestureScale = 1;
                    }
                    return true;
                }
                case Qt::ZoomNativeGesture: {
                    if (g.scrubbing) return true;
                    // The event's value is an increment, not a total. Three events of 0.2 take
                    // gestureScale to 1.2, 1.44 and 1.728, and pinchScale to 1.12, about 1.42 and
                    // about 2.03, so the third passes the 1.6 limit.
                    g.gestureScale *= 1 + e->value();
                    g.pinchScale *= 1 + 0.6 * (g.gestureScale - 1);
                    if (!g.zoomStartBucket) return true;
                    std::optional<ZoomBucket> next;
                    if (g.pinchScale > 1.6) next = deck::finerBucket(*g.zoomStartBucket);
                    // 0.625 is 1 / 1.6, so pinching in needs the same ratio as pinching out.
                    if (g.pinchScale < 0.625) next = deck::coarserBucket(*g.zoomStartBucket);
                    if (next) {
                        m_container.notifier(deck::historyRangeProvider).setZoomBucket(*next);
                        g.pinchScale = 1;
                        // The next step counts from the bucket just set, so one long pinch can go
                        // through several.
                        g.zoomStartBucket = next;
                    }
                    return true;
                }
                case Qt::EndNativeGesture:
                    g.end();
                    return true;
                default:
                    break;
            }
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Fronters strip --------------------------------------------------------------------------

namespace {

// Keeps the order, so the strip treats the same members in another order as a different list.
std::vector<std::string> idsOf(const std::vector<Member>& members) {
    std::vector<std::string> ids;
    ids.reserve(members.size());
    for (const Member& m : members) ids.push_back(m.id);
    return ids;
}

// The compact tile is an avatar with a name and has no tap of its own; the large one is a card
// that opens the member.
QWidget* memberTile(const Member& member, bool compact, QWidget* parent) {
    if (compact) {
        auto* tile = new QWidget(parent);
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new images::ui::MemberAvatar(member, 24, false, tile));
        auto* name = textLabel(toQString(member.shownName()), 12, 600,
                               widgets::TextColorRole::Primary, tile);
        name->setObjectName(QStringLiteral("frontersAtName"));
        row->addWidget(name);
        return tile;
    }
    auto* content = new QWidget;
    content->setFixedWidth(110);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    column->addWidget(new images::ui::MemberAvatar(member, 52, true, content), 0, Qt::AlignHCenter);
    auto* name =
        textLabel(toQString(member.shownName()), 12, 600, widgets::TextColorRole::Primary, content);
    name->setObjectName(QStringLiteral("frontersAtName"));
    name->setAlignment(Qt::AlignHCenter);
    // 98 is the fixed width of 110 less the 6 px margin on both sides. The spoken label below uses
    // the full name, not this shortened one.
    const QString elided = QFontMetrics(name->font()).elidedText(name->text(), Qt::ElideRight, 98);
    name->setText(elided);
    column->addWidget(name);
    auto* surface = routeSurface(toQString(member.shownName()), content,
                                 shell::idLocation("/member/", member.id), parent);
    widgets::setSurfaceRole(surface, widgets::SurfaceRole::Card);
    surface->setRadius(12);
    return surface;
}

void logFrontersAtFailure(const std::exception_ptr& error) {
    logError("timeline", "who was fronting at the scrub time was not read: " + errorMessage(error));
}

}  // namespace

// The clock is kept as a reference for the throttle timer, so it must outlive the strip, whose
// destructor still cancels on it.
FrontersAtStrip::FrontersAtStrip(state::Container& container, bool compact, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_clock(*container.read(systems::clockProvider)),
      m_compact(compact) {
    setObjectName(QStringLiteral("frontersAtStrip"));
    m_column = new QVBoxLayout(this);
    m_heading = textLabel(tr("FRONTING"), 10, 700, widgets::TextColorRole::Tertiary, this);
    widgets::setTextStyle(m_heading, shell::TextRole::BodyMedium, 10, 700, 2);
    widgets::setTextRole(m_heading, widgets::TextColorRole::Tertiary);
    m_column->addWidget(m_heading);
    setCompact(compact);
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            qOverload<>(&QWidget::update));
}

FrontersAtStrip::~FrontersAtStrip() {
    if (m_timer) m_clock.cancelTimer(*m_timer);
}

void FrontersAtStrip::setCompact(bool compact) {
    m_compact = compact;
    setFixedHeight(compact ? kCompactHeight : kHeight);
    m_column->setContentsMargins(16, compact ? 6 : 8, 16, compact ? 6 : 8);
    m_column->setSpacing(6);
    m_heading->setVisible(!compact);
    // The tiles differ between the two forms, so they are made again. The ids are the same, which
    // means showList() doesn't fade them in.
    if (m_shown) showList(*m_shown);
}

void FrontersAtStrip::setTime(Instant t) {
    // Keeps the running subscription when the same time is set again.
    if (m_time == t) return;
    m_time = t;
    listen();
}

void FrontersAtStrip::listen() {
    state::ListenOptions options;
    // A value that is already there is delivered at once, not at its next change.
    options.fireImmediately = true;
    // A failure keeps what is shown; only the log learns why the strip did not move on.
    options.onError = [](std::exception_ptr error) { logFrontersAtFailure(error); };
    m_subscription = m_container.listen(
        fronterAtProvider(*m_time),
        [this](const state::AsyncValue<std::vector<Member>>& value) {
            // The two checks are independent: a value that carries an error as well as data is
            // logged and still shown.
            if (value.hasError()) logFrontersAtFailure(value.error());
            if (value.hasData()) offer(value.value());
        },
        options);
}

std::optional<std::vector<std::string>> FrontersAtStrip::shownIds() const {
    // No value means that no list has been shown yet; an empty list means that one was shown with
    // nobody in it.
    if (!m_shown) return std::nullopt;
    return idsOf(*m_shown);
}

// Shows the first change at once and holds back the rest until the timer fires. If A is shown and
// B and C follow within kThrottleMs, B is skipped and C appears when the timer ends.
void FrontersAtStrip::offer(const std::vector<Member>& members) {
    m_latest = members;
    if (m_shown && idsOf(*m_shown) == idsOf(members)) {
        // The scrub came back to what is on screen, so a change held back in between is no longer
        // wanted.
        m_dirty = false;
        return;
    }
    if (!m_timer) {
        showList(members);
        QPointer<FrontersAtStrip> self(this);
        m_timer = m_clock.startTimer(kThrottleMs, [self] {
            if (self) self->timerFired();
        });
        return;
    }
    m_dirty = true;
}

void FrontersAtStrip::timerFired() {
    // Cleared before offer() runs: with a timer still set, offer() would mark the list as held
    // back again and not show it.
    m_timer.reset();
    if (!m_dirty || !isVisible() || !m_latest) return;
    m_dirty = false;
    // offer() assigns to m_latest, so it gets a copy and not a reference into the value it
    // overwrites.
    const std::vector<Member> latest = *m_latest;
    offer(latest);
}

void FrontersAtStrip::showList(std::vector<Member> members) {
    // Compared before m_shown is replaced, as the fade below depends on the answer.
    const bool changed = !m_shown || idsOf(*m_shown) != idsOf(members);
    m_shown = std::move(members);
    // Takes the old tiles with it, and a fade that is still running, since the animation and its
    // effect belong to the content.
    delete m_content;
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("frontersAtContent"));
    auto* layout = new QHBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_shown->empty()) {
        auto* none = textLabel(tr("no one was fronting"), 12, 400, widgets::TextColorRole::Tertiary,
                               m_content);
        widgets::setTextStyle(none, shell::TextRole::BodyMedium, 12, -1, 1.2);
        widgets::setTextRole(none, widgets::TextColorRole::Tertiary);
        none->setObjectName(QStringLiteral("frontersAtNone"));
        none->setAlignment(Qt::AlignCenter);
        layout->addWidget(none);
    } else {
        auto* scroll = new QScrollArea(m_content);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        auto* row = new QWidget;
        auto* items = new QHBoxLayout(row);
        items->setContentsMargins(0, 0, 0, 0);
        items->setSpacing(m_compact ? 14 : 10);
        for (const Member& m : *m_shown) items->addWidget(memberTile(m, m_compact, row));
        items->addStretch(1);
        scroll->setWidget(row);
        layout->addWidget(scroll);
    }
    m_column->addWidget(m_content, 1);
    m_content->show();
    // No fade when the same members are merely laid out again, or when reduced motion is asked
    // for.
    if (changed && !widgets::lookNotifier().reducedMotion()) {
        auto* fade = new QGraphicsOpacityEffect(m_content);
        m_content->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", m_content);
        animation->setDuration(140);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // The effect has done its work at full opacity; taking it off lets the content paint
        // directly again. With the content as context, the call is dropped if that is deleted
        // first.
        connect(animation, &QPropertyAnimation::finished, m_content,
                [content = m_content] { content->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void FrontersAtStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor border = widgets::toQColor(widgets::currentThemeLook().border);
    border.setAlpha(80);
    p.setPen(QPen(border, 1));
    // Half a pixel down, a 1 px line runs through the middle of the top pixel row instead of
    // straddling the edge.
    p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

}  // namespace tambrel::fronts::ui
