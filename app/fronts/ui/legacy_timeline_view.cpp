#include "fronts/ui/legacy_timeline_view.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QBackingStore>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/async/on_worker.h"
#include "core/async/release_on_worker.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/terminology.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "fronts/front_time_format.h"
#include "fronts/member_queries.h"
#include "fronts/ui/front_event_editor_sheet.h"
#include "fronts/ui/front_lane_marker.h"
#include "fronts/ui/legacy_marker_pictures.h"
#include "fronts/ui/time_range_chips.h"
#include "images/ui/member_avatar.h"
#include "members/member_order.h"
#include "persistence/yield_budget.h"
#include "shell/friendly_error.h"
#include "systems/clock_provider.h"
#include "widgets/back_gestures.h"
#include "widgets/focus_ring.h"
#include "widgets/gaussian_blur.h"
#include "widgets/icons.h"
#include "widgets/loading_screen.h"
#include "widgets/look.h"
#include "widgets/painted_marks.h"
#include "widgets/painted_text.h"
#include "widgets/skeleton_view.h"
#include "widgets/small_pieces.h"

namespace tambrel::fronts::ui {

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

int64_t wholeMs(Instant from, Instant to) {
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

QColor withAlpha(shell::Argb c, int alpha) {
    QColor q = widgets::toQColor(c);
    q.setAlpha(alpha);
    return q;
}

Instant clockNow(state::Container& container) {
    return Instant(std::chrono::microseconds(container.read(systems::clockProvider)->nowMicros()));
}

Instant hourFloor(Instant t, int multiple) {
    LocalDateTime l = localDateTimeOf(t);
    l.minute = 0;
    l.hour = l.hour / multiple * multiple;
    return instantOfLocal(l);
}

QString monthDay(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    return QStringLiteral("%1/%2").arg(l.month).arg(l.day);
}

// How far a start's dot reaches from its centre: its 8 px ring and the ring's pen.
constexpr double kDotReach = 9;

// Down the chart, for a start at `ys` in a chart `height` high: the dot stays on the pill's end,
// while the marker's avatar is centred on the start held up inside the chart, room for it below.
double startDotY(double ys, double height) { return std::clamp(ys, 0.0, height); }
double avatarCentreY(double ys, double height) { return std::clamp(ys, 0.0, height - 20); }

// Whether a start's dot lies wholly inside its own marker's avatar, which is drawn over it.
bool dotUnderAvatar(double ys, double height) {
    return startDotY(ys, height) - avatarCentreY(ys, height) <=
           FrontLaneMarker::kSize / 2.0 - kDotReach;
}

}  // namespace

// ---- The chart, as numbers -------------------------------------------------------------------

int assignLegacyLanes(std::vector<LegacyTimelineEntry>& entries) {
    std::vector<Instant> laneEnds;
    for (LegacyTimelineEntry& e : entries) {
        const auto free = std::find_if(laneEnds.begin(), laneEnds.end(),
                                       [&](Instant end) { return end < e.start; });
        if (free == laneEnds.end()) {
            e.lane = static_cast<int>(laneEnds.size());
            laneEnds.push_back(e.end);
        } else {
            e.lane = static_cast<int>(free - laneEnds.begin());
            *free = e.end;
        }
    }
    return static_cast<int>(laneEnds.size());
}

void markLegacyEntries(std::vector<LegacyTimelineEntry>& entries, Instant rangeStart,
                       int64_t lengthMs, double height) {
    LegacyTimelinePainter geometry;
    geometry.rangeStart = rangeStart;
    geometry.lengthMs = std::max<int64_t>(lengthMs, 1);
    geometry.chartHeight = height;
    // Markers are placed at their entry's start, as the view places them: later entries stand
    // higher. From the latest down, each lane keeps the top of the marker it kept last; an
    // earlier marker whose column reaches up into that one's is left out, so that avatars and
    // names never lie on each other (markers of neighbouring lanes stand side by side).
    std::map<int, std::pair<double, double>> kept;  // lane: top and height of its last kept
    // A start's dot meets a column when their spans down the chart cross (a column is as wide as
    // its lane, so a dot never reaches a neighbouring lane's).
    const auto meets = [](double dot, const std::pair<double, double>& column) {
        return dot + kDotReach > column.first && dot - kDotReach < column.first + column.second;
    };
    const auto columnHeight = [](const LegacyTimelineEntry& e) {
        return e.member ? FrontLaneMarker::kSize + 3 + kLegacyNameHeight : 24.0;
    };
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        LegacyTimelineEntry& e = *it;
        const double ys = geometry.y(e.start);
        const double top = avatarCentreY(ys, height) - 20;
        const auto above = kept.find(e.lane);
        e.marked = above == kept.end() || top >= above->second.first + above->second.second;
        if (!e.marked) {
            // Its marker is left out: its dot shows unless it meets the marker above.
            e.startDot = !meets(startDotY(ys, height), above->second);
            continue;
        }
        // Its own column is drawn over the dot: only an avatar that covers it hides it (a name
        // alone, or an avatar held up from the chart's bottom edge, would stand on it).
        e.startDot = e.member != nullptr && dotUnderAvatar(ys, height);
        kept[e.lane] = {top, columnHeight(e)};
    }
    // The dots left out above are kept off the marker below them in their lane too.
    std::map<int, std::pair<double, double>> below;  // lane: top and height of its last kept
    for (LegacyTimelineEntry& e : entries) {
        const double ys = geometry.y(e.start);
        if (e.marked) {
            below[e.lane] = {avatarCentreY(ys, height) - 20, columnHeight(e)};
            continue;
        }
        const auto under = below.find(e.lane);
        if (e.startDot && under != below.end() && meets(startDotY(ys, height), under->second)) {
            e.startDot = false;
        }
    }
}

double legacyChartHeight(int64_t lengthMs) {
    const int64_t minutes = lengthMs / 60'000;
    return std::clamp(static_cast<double>(minutes) / 60.0 * kLegacyPixelsPerHour, kLegacyMinHeight,
                      kLegacyMaxHeight);
}

const FrontEvent* LegacyChart::findEvent(std::string_view id) const {
    for (const LegacyTimelineEntry& e : entries) {
        if (e.event->id == id) return e.event;
    }
    return nullptr;
}

LegacyChart buildLegacyChart(LegacyChartSources sources, deck::TimeRange range, Instant now,
                             shell::Argb accent) {
    LegacyChart chart;
    chart.now = now;
    chart.sources = std::move(sources);
    if (!chart.sources.events) return chart;
    const std::optional<int64_t> seconds = deck::timeRangeSeconds(range);
    std::optional<Instant> rangeStart;
    if (seconds) rangeStart = now - std::chrono::seconds(*seconds);
    std::vector<const FrontEvent*> kept;
    for (const FrontEvent& e : *chart.sources.events) {
        if (rangeStart && !((e.end ? *e.end : now) > *rangeStart && e.start < now)) continue;
        kept.push_back(&e);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const FrontEvent* a, const FrontEvent* b) { return a->start < b->start; });
    if (kept.empty()) return chart;
    if (!rangeStart) {
        // A front whose start was never stored reads as the epoch: taken as the range's start, it
        // would stretch the chart back to 1970 and press every other front into one row at now.
        // The range starts at the earliest known start instead; such a front is drawn from the
        // bottom edge, as one begun before the range.
        const auto known = std::find_if(kept.begin(), kept.end(),
                                        [](const FrontEvent* e) { return e->start > Instant{}; });
        rangeStart = (known != kept.end() ? *known : kept.front())->start;
    }
    chart.rangeStart = *rangeStart;
    chart.lengthMs = wholeMs(*rangeStart, now);
    if (chart.lengthMs < 1000) {
        chart.state = LegacyChart::State::TooNarrow;
        return chart;
    }
    // A member fronts many times in a long history: its colour, label and symbol are made the
    // first time and shared (QString is implicitly shared) by its later entries.
    struct MemberLook {
        const graph::Member* member = nullptr;
        bool made = false;
        shell::Argb color = 0;
        QString label;
        std::optional<QString> symbol;
    };
    std::vector<MemberLook> looks;
    std::unordered_map<std::string_view, size_t> byId;
    if (chart.sources.members) {
        looks.resize(chart.sources.members->size());
        byId.reserve(chart.sources.members->size());
        for (size_t i = 0; i < chart.sources.members->size(); ++i) {
            const graph::Member& m = (*chart.sources.members)[i];
            looks[i].member = &m;
            byId.emplace(m.id, i);  // of two with one id, the first
        }
    }
    const LegacyMemberTags* tags = chart.sources.tags.get();
    const auto lookOf = [&](const std::string& id) -> const MemberLook* {
        const auto it = byId.find(id);
        if (it == byId.end()) return nullptr;
        MemberLook& look = looks[it->second];
        if (!look.made) {
            look.made = true;
            look.color = images::ui::avatarDisplayColor(*look.member);
            look.label = toQString(look.member->shownName());
            if (tags) {
                const auto t = tags->find(id);
                if (t != tags->end() && !t->second.empty() && t->second.front().symbol) {
                    look.symbol = toQString(*t->second.front().symbol);
                }
            }
        }
        return &look;
    };
    const QString unknown = QStringLiteral("?");
    size_t count = 0;
    for (const FrontEvent* e : kept) count += e->memberIds.size();
    chart.entries.reserve(count);
    for (const FrontEvent* e : kept) {
        for (const std::string& id : e->memberIds) {
            LegacyTimelineEntry entry;
            entry.event = e;
            entry.start = e->start;
            entry.end = e->end ? *e->end : now;
            entry.live = e->isLive;
            if (const MemberLook* look = lookOf(id)) {
                entry.member = look->member;
                entry.color = look->color;
                entry.label = look->label;
                entry.symbol = look->symbol;
            } else {
                entry.color = accent;
                entry.label = unknown;
            }
            chart.entries.push_back(std::move(entry));
        }
    }
    std::stable_sort(chart.entries.begin(), chart.entries.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    chart.laneCount = assignLegacyLanes(chart.entries);
    chart.height = legacyChartHeight(chart.lengthMs);
    markLegacyEntries(chart.entries, chart.rangeStart, chart.lengthMs, chart.height);
    chart.state = LegacyChart::State::Chart;
    return chart;
}

LegacyChart buildLegacyChart(const std::vector<graph::Member>& members,
                             const std::vector<FrontEvent>& events, deck::TimeRange range,
                             Instant now, shell::Argb accent, const LegacyMemberTags* tags) {
    LegacyChartSources sources;
    sources.members = std::make_shared<const graph::SharedMembers>(members);
    sources.events = std::make_shared<const std::vector<FrontEvent>>(events);
    if (tags) sources.tags = std::make_shared<const LegacyMemberTags>(*tags);
    return buildLegacyChart(std::move(sources), range, now, accent);
}

LegacyLanePlacement placeLegacyLanes(int laneCount, double availableWidth) {
    const double lanes = laneCount * kLegacyLaneWidth + (laneCount - 1) * kLegacyLaneGap;
    const double space = availableWidth - kLegacyLeftMargin - kLegacyRightMargin;
    if (lanes > space) {
        return {kLegacyLeftMargin, lanes + kLegacyLeftMargin + kLegacyRightMargin};
    }
    return {kLegacyLeftMargin + (space - lanes) / 2, availableWidth};
}

std::vector<LegacyTick> legacyTicks(Instant rangeStart, int64_t lengthMs, Instant now) {
    std::vector<LegacyTick> out;
    const int64_t h = lengthMs / 3'600'000;
    if (h <= 168) {
        const int stepHours = h <= 24 ? 1 : 6;
        for (Instant t = hourFloor(rangeStart + hours(stepHours), stepHours); t < now;
             t += hours(stepHours)) {
            if (stepHours == 1) {
                out.push_back({t, toQString(formatClock24(t))});
            } else {
                out.push_back(
                    {t, monthDay(t) + QStringLiteral("\n%1:00").arg(localDateTimeOf(t).hour, 2, 10,
                                                                    QLatin1Char('0'))});
            }
        }
        return out;
    }
    // Whole calendar days, so that a tick stays on midnight when a day has 23 or 25 hours (a
    // fixed 24-hour step would land on 23:00 and print the same date twice).
    const int stepDays = h <= 1440 ? 1 : 7;
    for (Instant t = startOfLocalDay(rangeStart + hours(24 * stepDays)); t < now;
         t = addLocalDays(t, stepDays)) {
        out.push_back({t, monthDay(t)});
    }
    return out;
}

// ---- Painter ---------------------------------------------------------------------------------

double LegacyTimelinePainter::y(Instant t) const {
    return chartHeight * (1.0 - static_cast<double>(wholeMs(rangeStart, t)) /
                                    static_cast<double>(std::max<int64_t>(lengthMs, 1)));
}

QRectF LegacyTimelinePainter::pillRect(const LegacyTimelineEntry& entry, double height) const {
    const double x = laneCentre(entry.lane);
    const double top = std::clamp(y(entry.end), 0.0, height);
    const double bottom = std::clamp(y(entry.start), 0.0, height);
    return QRectF(QPointF(x - kLegacyLaneWidth / 2, top),
                  QPointF(x + kLegacyLaneWidth / 2, bottom));
}

std::vector<std::pair<double, QString>> LegacyTimelinePainter::drawnTicks(double height) const {
    std::vector<std::pair<double, QString>> out;
    for (const LegacyTick& tick : legacyTicks(rangeStart, lengthMs, now)) {
        const double yt = y(tick.time);
        if (yt < 0 || yt > height) continue;
        out.emplace_back(yt, tick.label);
    }
    return out;
}

bool LegacyTimelinePainter::shouldRepaint(const LegacyTimelinePainter& old) const {
    return old.entries != entries || old.laneCount != laneCount || old.rangeStart != rangeStart ||
           old.now != now;
}

namespace {

QFont legacyTickFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(11);
    return f;
}

QFont legacyNowFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(12);
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    return f;
}

// The box a tick's time is drawn in (right-aligned against the axis, centred on its line).
QRectF legacyTickBox(double yt, const QString& label, const QFontMetricsF& tm) {
    const double lh = tm.height() * 1.3 * static_cast<double>(label.count(QLatin1Char('\n')) + 1);
    return {4, yt - lh / 2, 36, lh};
}

// Where "NOW" starts: its baseline just above the now line.
QPointF legacyNowBaseline(double yn, const QFontMetricsF& nm) { return {8, yn - 4 - nm.descent()}; }

}  // namespace

std::vector<std::pair<QRectF, QString>> LegacyTimelinePainter::labelAreas(
    const std::vector<std::pair<double, QString>>& ticks, const QFont& font) const {
    std::vector<std::pair<QRectF, QString>> out;
    const QFontMetricsF tm(legacyTickFont(font));
    for (const auto& [yt, label] : ticks) {
        out.emplace_back(
            tm.boundingRect(legacyTickBox(yt, label, tm), Qt::AlignRight | Qt::AlignVCenter, label),
            label);
    }
    const QFontMetricsF nm(legacyNowFont(font));
    const QString word = QStringLiteral("NOW");
    const QPointF base = legacyNowBaseline(y(now), nm);
    out.emplace_back(QRectF(base.x(), base.y() - nm.ascent(), nm.horizontalAdvance(word),
                            nm.ascent() + nm.descent()),
                     word);
    return out;
}

void LegacyTimelinePainter::paint(QPainter& p, QSizeF size) const {
    paint(p, size, widgets::currentThemeLook(), drawnTicks(size.height()));
}

void LegacyTimelinePainter::paint(QPainter& p, QSizeF size, const shell::ThemeLook& look,
                                  const std::vector<std::pair<double, QString>>& ticks) const {
    const double W = size.width();
    const double H = size.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QFont tickFont = legacyTickFont(p.font());
    const QFontMetricsF tm(tickFont);
    p.setFont(tickFont);
    const QRectF clip = p.clipBoundingRect().isEmpty() ? QRectF(0, -kLegacyTopSpace, W, H + 200)
                                                       : p.clipBoundingRect();
    for (const auto& [yt, label] : ticks) {
        if (yt < clip.top() - 40 || yt > clip.bottom() + 40) continue;
        p.setPen(QPen(withAlpha(look.border, 50), 0.8));
        p.drawLine(QPointF(52, yt), QPointF(W - 8, yt));
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(look.textTertiary, 120));
        p.drawEllipse(QPointF(46, yt), 3.5, 3.5);
        p.setBrush(Qt::NoBrush);
        p.setPen(withAlpha(look.textTertiary, 190));
        p.drawText(legacyTickBox(yt, label, tm), Qt::AlignRight | Qt::AlignVCenter, label);
    }
    if (entries) {
        for (const LegacyTimelineEntry& e : *entries) {
            const QRectF body = pillRect(e, H);
            // The blurred halo reaches farthest: 20 px and three box radii of its blur.
            constexpr double kReach = 20 + 3 * 17;
            if (body.bottom() < clip.top() - kReach || body.top() > clip.bottom() + kReach) {
                continue;
            }
            const double x = laneCentre(e.lane);
            // A soft glow: the pill grown a little, under a normal blur.
            const double grow = e.live ? 6 : 4;
            QPainterPath halo;
            halo.addRoundedRect(body.adjusted(-grow, -grow, grow, grow), 22 + grow, 22 + grow);
            widgets::fillBlurredPath(p, halo,
                                     e.live ? withAlpha(look.live, 50) : withAlpha(e.color, 30),
                                     e.live ? 14 : 10, clip);
            QPainterPath pill;
            pill.addRoundedRect(body, 22, 22);
            p.fillPath(pill, withAlpha(e.color, e.live ? 180 : 140));
            p.setPen(e.live ? QPen(withAlpha(look.live, 200), 1.8)
                            : QPen(withAlpha(e.color, 60), 1.0));
            p.drawPath(pill);
            if (!e.live) {
                if (!e.startDot) continue;
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(e.color, 160));
                p.drawEllipse(QPointF(x, body.bottom()), 5, 5);
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(withAlpha(e.color, 60), 1.5));
                p.drawEllipse(QPointF(x, body.bottom()), 8, 8);
            } else {
                QPainterPath glow;
                glow.addEllipse(QPointF(x, body.top()), 20, 20);
                widgets::fillBlurredPath(p, glow, withAlpha(look.live, 60), 16, clip);
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(look.live, 240));
                p.drawEllipse(QPointF(x, body.top()), 5, 5);
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(withAlpha(look.live, 160), 2));
                p.drawEllipse(QPointF(x, body.top()), 10, 10);
            }
        }
    }
    const double yn = y(now);
    p.setPen(QPen(withAlpha(look.live, 100), 1.5));
    p.drawLine(QPointF(56, yn), QPointF(W - 8, yn));
    const QFont nowFont = legacyNowFont(p.font());
    p.setFont(nowFont);
    p.setPen(withAlpha(look.live, 200));
    p.drawText(legacyNowBaseline(yn, QFontMetricsF(nowFont)), QStringLiteral("NOW"));
    p.restore();
}

// ---- View ------------------------------------------------------------------------------------

namespace {

// The top of an entry's marker column in the canvas.
double legacyMarkerTop(const LegacyTimelinePainter& painter, const LegacyTimelineEntry& e) {
    return kLegacyTopSpace + std::clamp(painter.y(e.start), 0.0, painter.chartHeight - 20) - 20;
}

// Where an entry's marker takes taps: its column with 3 px around it for the focus ring.
QRect legacyMarkerRect(const LegacyTimelinePainter& painter, const LegacyTimelineEntry& e) {
    const int height =
        e.member ? FrontLaneMarker::kSize + 3 + static_cast<int>(kLegacyNameHeight) : 24;
    return QRect(
        static_cast<int>(std::lround(painter.laneCentre(e.lane) - kLegacyMarkerWidth / 2)) - 3,
        static_cast<int>(std::lround(legacyMarkerTop(painter, e))) - 3,
        static_cast<int>(kLegacyMarkerWidth) + 6, height + 6);
}

// The entries whose columns (and their glows, 13 px at most) reach [top, bottom] of the canvas:
// one run, as the entries go up the chart by start.
std::pair<size_t, size_t> legacyEntriesAcross(const std::vector<LegacyTimelineEntry>& entries,
                                              const LegacyTimelinePainter& painter, int top,
                                              int bottom) {
    constexpr int kReach = 16;
    const auto from = std::partition_point(entries.begin(), entries.end(), [&](const auto& e) {
        return legacyMarkerTop(painter, e) > bottom + kReach;
    });
    const auto to = std::partition_point(from, entries.end(), [&](const auto& e) {
        return legacyMarkerTop(painter, e) + kLegacyMarkerWidth + kReach >= top;
    });
    return {static_cast<size_t>(from - entries.begin()), static_cast<size_t>(to - entries.begin())};
}

// The soft glows the avatar markers cast across `area`, in entry order, each from the picture
// `glowOf` gives for its frame (one per frame, not one blur per marker and frame).
template <typename GlowOf>
void paintLegacyGlows(QPainter& p, const std::vector<LegacyTimelineEntry>& entries,
                      const LegacyTimelinePainter& painter, const QRect& area,
                      const shell::ThemeLook& look, GlowOf&& glowOf) {
    const auto [first, last] = legacyEntriesAcross(entries, painter, area.top(), area.bottom());
    for (size_t i = first; i < last; ++i) {
        const LegacyTimelineEntry& e = entries[i];
        if (!e.member || !e.marked) continue;
        const FrontLaneMarkerLook marker = frontLaneMarkerLook(e.color, e.live, e.symbol, look);
        if (!marker.avatar) continue;
        const images::ui::AvatarFrame frame =
            images::ui::avatarFrame(*e.member, e.live, marker.ringWidth, marker.ringColor, look);
        const int margin = images::ui::avatarGlowMargin(frame);
        // The avatar stands 7 px into its column, which stands 3 px into the tap area.
        const QPoint avatarAt = legacyMarkerRect(painter, e).topLeft() + QPoint(3 + 7, 3);
        const QRect glowBox(
            avatarAt - QPoint(margin, margin),
            QSize(FrontLaneMarker::kSize + 2 * margin, FrontLaneMarker::kSize + 2 * margin));
        if (!glowBox.intersects(area)) continue;
        p.drawImage(glowBox.topLeft(), glowOf(frame));
    }
}

// A long history's chart is drawn on workers in strips of this height and kept; a multiple of
// 4 px, so that a strip starts on a whole device pixel at the usual scales.
constexpr int kTileHeight = 256;
// Strips kept at most: those farthest from the view go first.
constexpr size_t kMaxTiles = 24;

// What a strip is drawn for: a strip of another chart or geometry is dropped.
struct TileKey {
    const void* entries = nullptr;
    double lanesLeft = 0;
    int width = 0;
    double chartHeight = 0;
    qreal dpr = 1;
    // The window's pixels': blending rounds differently in each, and a strip must show what
    // painting in place would.
    QImage::Format format = QImage::Format_RGB32;
    bool operator==(const TileKey&) const = default;
};

// What a strip is drawn from, copied for a worker (the painter shares the chart's entries).
struct TileJob {
    LegacyTimelinePainter painter;
    std::vector<std::pair<double, QString>> ticks;
    shell::ThemeLook look;
    QFont font;
    QColor background;
    int width = 0;
    qreal dpr = 1;
    QImage::Format format = QImage::Format_RGB32;
};

// Strip `index` of the chart as the canvas paints it, over the canvas's background. Pure.
QImage drawTile(const TileJob& job, int index) {
    QImage image(static_cast<int>(std::ceil(job.width * job.dpr)),
                 static_cast<int>(std::ceil(kTileHeight * job.dpr)), job.format);
    image.setDevicePixelRatio(job.dpr);
    image.fill(job.background);
    QPainter p(&image);
    p.setFont(job.font);
    const int top = index * kTileHeight;
    p.translate(0, -top);
    p.setClipRect(QRect(0, top, job.width, kTileHeight));
    p.translate(0, kLegacyTopSpace);
    job.painter.paint(p, QSizeF(job.width, job.painter.chartHeight), job.look, job.ticks);
    p.translate(0, -kLegacyTopSpace);
    // The markers' glows go under all markers, so with the chart.
    using GlowKey = std::tuple<shell::Argb, double, double>;
    std::map<GlowKey, QImage> glows;
    paintLegacyGlows(p, *job.painter.entries, job.painter, QRect(0, top, job.width, kTileHeight),
                     job.look, [&](const images::ui::AvatarFrame& frame) -> const QImage& {
                         const GlowKey key{frame.ringColor, frame.glowOpacity, frame.glowBlur};
                         auto it = glows.find(key);
                         if (it == glows.end()) {
                             it = glows
                                      .emplace(key, images::ui::avatarGlow(
                                                        frame, FrontLaneMarker::kSize, job.dpr))
                                      .first;
                         }
                         return it->second;
                     });
    p.end();
    return image;
}

using DrawnNames = std::vector<std::pair<QString, QImage>>;

// The labels of the entries whose markers stand across [top, bottom) of the canvas, once each.
std::vector<QString> labelsAcross(const std::vector<LegacyTimelineEntry>& entries,
                                  const LegacyTimelinePainter& painter, int top, int bottom) {
    const auto from = std::partition_point(entries.begin(), entries.end(), [&](const auto& e) {
        return legacyMarkerTop(painter, e) > bottom + 60;
    });
    const auto to = std::partition_point(from, entries.end(), [&](const auto& e) {
        return legacyMarkerTop(painter, e) + 60 >= top - 60;
    });
    std::vector<QString> labels;
    std::set<QString> seen;
    for (auto it = from; it != to; ++it) {
        if (seen.insert(it->label).second) labels.push_back(it->label);
    }
    return labels;
}

// Draws names as the markers' pictures do, for a worker.
DrawnNames drawNames(const std::vector<QString>& labels, const shell::ThemeLook& look,
                     const QFont& font, qreal dpr) {
    DrawnNames out;
    out.reserve(labels.size());
    for (const QString& label : labels) {
        out.emplace_back(label, LegacyMarkerPictures::drawName(label, look, font, dpr));
    }
    return out;
}

}  // namespace

// The chart's own widget: the painter's chart, then the glows of the markers across the dirty
// area under all of them, then the markers in entry order (later ones over earlier, each with
// the focus ring under it while it holds the focus), all from cached pictures. Taps are found
// by position; the keyboard focus moves over the markers in view. What it paints of the markers
// near the view and the chart's times are told as painted marks.
class LegacyTimelineView::Canvas : public QWidget,
                                   public widgets::PaintedMarkSource,
                                   public widgets::PaintedTextSource {
public:
    // The names of the markers drawn near the view, in the ink and font they are drawn in, so
    // that they are read against the page as a label is.
    [[nodiscard]] std::vector<widgets::PaintedText> paintedTexts() const override {
        std::vector<widgets::PaintedText> out;
        if (m_view->m_chart->state != LegacyChart::State::Chart || !m_view->m_entries) return out;
        const auto& entries = *m_view->m_entries;
        const bool focused = hasFocus() && m_focus.has_value();
        const QColor ink =
            widgets::toQColor(LegacyMarkerPictures::nameInk(widgets::currentThemeLook()));
        const QFont nameFont = LegacyMarkerPictures::nameFont(font());
        for (size_t i = m_view->m_markerSpan.first; i < m_view->m_markerSpan.second; ++i) {
            const LegacyTimelineEntry& e = entries[i];
            if (!e.marked && !(focused && *m_focus == i)) continue;
            const QRect area = m_view->markerRect(i);
            const QPoint column = area.topLeft() + QPoint(3, 3);
            const int nameTop = area.height() - 6 - static_cast<int>(kLegacyNameHeight);
            const QRectF name = LegacyMarkerPictures::nameTextArea(e.label, font());
            out.push_back({name.translated(column + QPoint(0, nameTop)).toAlignedRect(), e.label,
                           ink, nameFont});
        }
        return out;
    }

    Canvas(LegacyTimelineView* view, state::Container& container)
        : m_view(view),
          m_pictures(new LegacyMarkerPictures(container, *this, [this] { update(); })) {
        setObjectName(QStringLiteral("legacyTimelineCanvas"));
        // Strips drawn on workers are filled with the background they are drawn over.
        setAutoFillBackground(true);
        setMouseTracking(true);
        setFocusPolicy(Qt::NoFocus);
        widgets::drawsOwnFocusRing(this);
        // Strips drawn in the last look are shown until those of the new one are there.
        connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
            ++m_lookGeneration;
            update();
        });
    }

    [[nodiscard]] std::optional<size_t> focus() const { return m_focus; }

    // Each drawn marker's picture and the text of its name, as paintMarkers places them, the
    // start dots the chart draws beside them (not one its own avatar covers), the pills under
    // them, and the times and "NOW" of the chart.
    [[nodiscard]] std::vector<widgets::PaintedMark> paintedMarks() const override {
        std::vector<widgets::PaintedMark> out;
        if (m_view->m_chart->state != LegacyChart::State::Chart || !m_view->m_entries) return out;
        const auto& entries = *m_view->m_entries;
        const LegacyTimelinePainter& painter = m_view->m_painter;
        const bool focused = hasFocus() && m_focus.has_value();
        for (size_t i = m_view->m_markerSpan.first; i < m_view->m_markerSpan.second; ++i) {
            const LegacyTimelineEntry& e = entries[i];
            const bool drawn = e.marked || (focused && *m_focus == i);
            const double ys = painter.y(e.start);
            if (!e.live && e.startDot &&
                !(drawn && e.member && dotUnderAvatar(ys, painter.chartHeight))) {
                const QPointF centre(painter.laneCentre(e.lane),
                                     startDotY(ys, painter.chartHeight) + kLegacyTopSpace);
                const QPointF reach(kDotReach, kDotReach);
                out.push_back({QRectF(centre - reach, centre + reach).toAlignedRect(),
                               QStringLiteral("start of %1").arg(e.label)});
            }
            // Its pill, under every marker: names stand on a backdrop of their own there.
            const QRectF pill =
                painter.pillRect(e, painter.chartHeight).translated(0, kLegacyTopSpace);
            if (!pill.isEmpty()) {
                out.push_back(
                    {pill.toAlignedRect(), QStringLiteral("front of %1").arg(e.label), true});
            }
            if (!drawn) continue;
            const QRect area = m_view->markerRect(i);
            const QPoint column = area.topLeft() + QPoint(3, 3);
            if (e.member) {
                out.push_back({QRect(column + QPoint(7, 0),
                                     QSize(FrontLaneMarker::kSize, FrontLaneMarker::kSize)),
                               QStringLiteral("marker of %1").arg(e.label)});
            }
            const int nameTop = area.height() - 6 - static_cast<int>(kLegacyNameHeight);
            const QRectF name = LegacyMarkerPictures::nameTextArea(e.label, font());
            out.push_back({name.translated(column + QPoint(0, nameTop)).toAlignedRect(),
                           QStringLiteral("name %1").arg(e.label)});
        }
        for (const auto& [area, text] :
             painter.labelAreas(painter.drawnTicks(painter.chartHeight), font())) {
            out.push_back({area.translated(0, kLegacyTopSpace).toAlignedRect(), text});
        }
        return out;
    }

    // A new chart: the old indices mean nothing in it.
    void chartChanged(bool hasMarkers) {
        setFocusPolicy(hasMarkers ? Qt::TabFocus : Qt::NoFocus);
        m_pressed.reset();
        m_focus.reset();
        if (hasFocus() && hasMarkers) focusFirst(true);
        setAccessibleName(QString());
    }

    // A long history's chart is drawn from strips made on workers.
    [[nodiscard]] bool tiled() const {
        return m_view->m_chart->state == LegacyChart::State::Chart && m_view->m_entries &&
               m_view->m_entries->size() >= kLegacyChartWorkerThreshold;
    }

    // The first frame of a new long chart waits for the strips and names of its view, drawn on
    // workers (the view shows its progress meanwhile). Returns whether it waits.
    bool awaitFirstFrame() {
        m_warmStarted = false;
        m_warmPending = false;
        m_view->m_firstFrame = tiled();
        return m_view->m_firstFrame;
    }

    // Asks for what the first frame still lacks, once the view is on screen (before, its size is
    // not known), and ends the wait when it is all there.
    void pumpFirstFrame() {
        if (!m_view->m_firstFrame || !isVisible()) return;
        syncTiles();
        const int viewTop = m_view->m_scroll->verticalScrollBar()->value();
        const int viewHeight = m_view->m_scroll->viewport()->height();
        wantTiles(viewTop, viewTop + viewHeight);
        wantNames(viewTop, viewTop + viewHeight);
        if (!m_warmStarted) {
            m_warmStarted = true;
            m_warmPending = true;
            startDetached(
                warmFirstFrame(m_view->m_painter, viewTop, viewTop + viewHeight, m_tileGeneration),
                "fronts", "legacy marker pictures");
        }
        if (firstFrameReady(viewTop, viewHeight)) m_view->firstFrameDrawn();
    }

    // Makes the marker pictures of the entries across [top, bottom) of a chart drawn with
    // `painter`, a few at a time between turns of the event loop: a thousand markers of as many
    // members take longer than a frame.
    QCoro::Task<void> warmMarkers(LegacyTimelinePainter painter, int top, int bottom) {
        QPointer<Canvas> self(this);
        const shell::ThemeLook look = widgets::currentThemeLook();
        const qreal dpr = devicePixelRatioF();
        const std::vector<LegacyTimelineEntry>& entries = *painter.entries;
        const auto [first, last] = legacyEntriesAcross(entries, painter, top, bottom);
        persistence::YieldBudget budget;
        for (size_t i = first; i < last; ++i) {
            if (entries[i].member) (void)self->m_pictures->marker(entries[i], look, dpr);
            if (budget.exhausted()) {
                auto yielding = budget.yieldNow();
                co_await std::move(yielding);
                if (!self) co_return;
            }
        }
    }

    // Starts drawing the strips across [top, bottom) not drawn yet (or drawn in another look).
    void wantTiles(int top, int bottom) {
        if (!tiled()) return;
        syncTiles();
        const int first = std::max(0, top / kTileHeight);
        const int last = std::min(std::max(0, height() - 1), std::max(0, bottom)) / kTileHeight;
        std::optional<TileJob> job;
        for (int k = first; k <= last; ++k) {
            const auto it = m_tiles.find(k);
            if (it != m_tiles.end() && it->second.look == m_lookGeneration) continue;
            if (!m_pendingTiles.insert(k).second) continue;
            if (!job) {
                const LegacyTimelinePainter& painter = m_view->m_painter;
                job = TileJob{painter,
                              painter.drawnTicks(painter.chartHeight),
                              widgets::currentThemeLook(),
                              font(),
                              palette().color(backgroundRole()),
                              width(),
                              devicePixelRatioF(),
                              m_tileKey.format};
            }
            startDetached(drawTileOnWorker(*job, m_tileGeneration, m_lookGeneration, k), "fronts",
                          "legacy chart strip");
        }
        const int middle = (first + last) / 2;
        while (m_tiles.size() > kMaxTiles) {
            m_tiles.erase(std::max_element(
                m_tiles.begin(), m_tiles.end(), [middle](const auto& a, const auto& b) {
                    return std::abs(a.first - middle) < std::abs(b.first - middle);
                }));
        }
    }

    // Draws on workers the strips and names across [top, bottom) of a chart about to be shown
    // with `painter` at `width`, so that it shows at once; they are kept for it.
    QCoro::Task<void> drawAhead(LegacyTimelinePainter painter, int width, int top, int bottom) {
        QPointer<Canvas> self(this);
        const TileKey key{painter.entries.get(), painter.lanesLeft,   width,
                          painter.chartHeight,   devicePixelRatioF(), windowFormat()};
        const TileJob job{painter,
                          painter.drawnTicks(painter.chartHeight),
                          widgets::currentThemeLook(),
                          font(),
                          palette().color(backgroundRole()),
                          width,
                          key.dpr,
                          key.format};
        const uint64_t look = m_lookGeneration;
        std::vector<std::pair<int, QCoro::Task<QImage>>> strips;
        for (int k = std::max(0, top) / kTileHeight; k <= std::max(0, bottom) / kTileHeight; ++k) {
            auto work = [job, k] { return drawTile(job, k); };
            strips.emplace_back(k, onWorker<QImage>(std::move(work)));
        }
        auto names = [labels = labelsAcross(*painter.entries, painter, top, bottom),
                      look = job.look, font = job.font,
                      dpr = job.dpr] { return drawNames(labels, look, font, dpr); };
        auto naming = onWorker<DrawnNames>(std::move(names));
        // Each is awaited, whatever the others did; what failed is drawn when the chart shows.
        Ahead ahead{key, {}};
        for (auto& [k, strip] : strips) {
            try {
                QImage image = co_await std::move(strip);
                ahead.tiles.emplace(k, Tile{std::move(image), look});
            } catch (const std::exception& e) {
                logError("fronts", std::string("a strip of the legacy chart failed: ") + e.what());
            }
        }
        DrawnNames drawn;
        try {
            drawn = co_await std::move(naming);
        } catch (const std::exception& e) {
            logError("fronts", std::string("the legacy chart's names failed: ") + e.what());
        }
        if (!self) co_return;
        for (auto& [label, image] : drawn) {
            self->m_pictures->addName(label, job.look, job.dpr, std::move(image));
        }
        self->m_ahead = std::move(ahead);
        auto warming = self->warmMarkers(std::move(painter), top, bottom);
        co_await std::move(warming);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        const QRect dirty = event->rect();
        p.setClipRect(dirty);
        if (!tiled()) {
            paintChart(p);
            paintGlows(p, dirty);
            paintMarkers(p, dirty);
            return;
        }
        // Under the progress until the first frame is there.
        if (m_view->m_firstFrame) return;
        syncTiles();
        const int viewTop = m_view->m_scroll->verticalScrollBar()->value();
        const int viewHeight = m_view->m_scroll->viewport()->height();
        for (int k = dirty.top() / kTileHeight; k <= dirty.bottom() / kTileHeight; ++k) {
            const auto it = m_tiles.find(k);
            if (it != m_tiles.end()) {
                p.drawImage(QPoint(0, k * kTileHeight), it->second.image);
                continue;
            }
            // Scrolled on faster than the workers draw: this strip is drawn here.
            const QRect strip = dirty & QRect(0, k * kTileHeight, width(), kTileHeight);
            p.save();
            p.setClipRect(strip);
            paintChart(p);
            paintGlows(p, strip);
            p.restore();
        }
        // The strips of a view above and below are drawn ahead.
        wantTiles(viewTop - viewHeight, viewTop + 2 * viewHeight);
        paintMarkers(p, dirty);
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        m_pressed = m_view->markerAt(event->position().toPoint());
        if (!m_pressed) return QWidget::mousePressEvent(event);
        // A press on a marker focuses it, as a tap surface takes the focus on a click.
        moveFocus(*m_pressed, false);
        setFocus(Qt::MouseFocusReason);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        const std::optional<size_t> pressed = std::exchange(m_pressed, std::nullopt);
        // The marker pressed opens when the release is still on it, as a button does.
        if (event->button() == Qt::LeftButton && pressed &&
            m_view->markerRect(*pressed).contains(event->position().toPoint())) {
            m_view->openMarker(*pressed);
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        const bool over = m_view->markerAt(event->position().toPoint()).has_value();
        if (over != m_pointing) {
            m_pointing = over;
            setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }
        QWidget::mouseMoveEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
             event->key() == Qt::Key_Space) &&
            m_focus) {
            m_view->openMarker(*m_focus);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        if (event->reason() == Qt::TabFocusReason) {
            focusFirst(true);
        } else if (event->reason() == Qt::BacktabFocusReason) {
            focusFirst(false);
        } else if (!m_focus) {
            focusFirst(true);
        } else {
            moveFocus(*m_focus, false);
        }
    }

    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        if (m_focus) update(m_view->markerRect(*m_focus));
    }

    // Tab and Shift+Tab go from marker to marker of those in view, then on out of the chart.
    bool focusNextPrevChild(bool next) override {
        const auto [first, last] = m_view->m_markerSpan;
        if (hasFocus() && m_focus && first < last) {
            if (next) {
                const size_t to = std::max(*m_focus + 1, first);
                if (to < last) {
                    moveFocus(to, true);
                    return true;
                }
            } else if (*m_focus > first) {
                moveFocus(std::min(*m_focus - 1, last - 1), true);
                return true;
            }
        }
        return QWidget::focusNextPrevChild(next);
    }

private:
    struct Tile {
        QImage image;
        uint64_t look = 0;
    };
    struct Ahead {
        TileKey key;
        std::map<int, Tile> tiles;
    };

    // The format of the window's pixels, which the canvas is painted into.
    [[nodiscard]] QImage::Format windowFormat() const {
        if (QBackingStore* store = window()->backingStore()) {
            if (const auto* image = dynamic_cast<const QImage*>(store->paintDevice())) {
                if (!image->isNull()) return image->format();
            }
        }
        return QImage::Format_RGB32;
    }

    void paintChart(QPainter& p) {
        p.save();
        p.translate(0, kLegacyTopSpace);
        m_view->m_painter.paint(p, QSizeF(width(), m_view->m_painter.chartHeight));
        p.restore();
    }

    // Drops the strips of another chart or geometry.
    void syncTiles() {
        const LegacyTimelinePainter& painter = m_view->m_painter;
        const TileKey key{painter.entries.get(), painter.lanesLeft,   width(),
                          painter.chartHeight,   devicePixelRatioF(), windowFormat()};
        if (key == m_tileKey) return;
        m_tileKey = key;
        ++m_tileGeneration;
        m_tiles.clear();
        m_pendingTiles.clear();
        m_failedTiles.clear();
        m_namesPending = false;
        m_warmStarted = false;
        m_warmPending = false;
        // The strips drawn ahead for this chart.
        if (m_ahead && m_ahead->key == key) m_tiles = std::move(m_ahead->tiles);
        m_ahead.reset();
    }

    QCoro::Task<void> drawTileOnWorker(TileJob job, uint64_t generation, uint64_t look, int index) {
        QPointer<Canvas> self(this);
        QImage image;
        try {
            auto work = [job = std::move(job), index] { return drawTile(job, index); };
            auto drawing = onWorker<QImage>(std::move(work));
            image = co_await std::move(drawing);
        } catch (const std::exception& e) {
            logError("fronts", std::string("a strip of the legacy chart failed: ") + e.what());
        }
        if (!self || generation != self->m_tileGeneration) co_return;
        if (image.isNull()) {
            // It stays asked for: it is drawn in place from then on.
            self->m_failedTiles.insert(index);
        } else {
            self->m_pendingTiles.erase(index);
            self->m_tiles[index] = Tile{std::move(image), look};
            self->update(QRect(0, index * kTileHeight, self->width(), kTileHeight));
        }
        self->pumpFirstFrame();
    }

    // Draws on a worker the names of the markers across [top, bottom) not drawn yet.
    void wantNames(int top, int bottom) {
        if (m_namesPending) return;
        const shell::ThemeLook look = widgets::currentThemeLook();
        const qreal dpr = devicePixelRatioF();
        std::vector<QString> labels;
        for (QString& label : labelsAcross(*m_view->m_entries, m_view->m_painter, top, bottom)) {
            if (!m_pictures->hasName(label, look, dpr)) labels.push_back(std::move(label));
        }
        if (labels.empty()) return;
        m_namesPending = true;
        startDetached(drawNamesOnWorker(std::move(labels), look, font(), dpr, m_tileGeneration),
                      "fronts", "legacy marker names");
    }

    QCoro::Task<void> drawNamesOnWorker(std::vector<QString> labels, shell::ThemeLook look,
                                        QFont font, qreal dpr, uint64_t generation) {
        QPointer<Canvas> self(this);
        DrawnNames drawn;
        try {
            auto work = [labels = std::move(labels), look, font, dpr] {
                return drawNames(labels, look, font, dpr);
            };
            auto drawing = onWorker<DrawnNames>(std::move(work));
            drawn = co_await std::move(drawing);
        } catch (const std::exception& e) {
            // Each name is drawn as it is painted instead.
            logError("fronts", std::string("the legacy chart's names failed: ") + e.what());
        }
        if (!self) co_return;
        for (auto& [label, image] : drawn) {
            self->m_pictures->addName(label, look, dpr, std::move(image));
        }
        if (generation != self->m_tileGeneration) co_return;
        self->m_namesPending = false;
        self->update();
        self->pumpFirstFrame();
    }

    QCoro::Task<void> warmFirstFrame(LegacyTimelinePainter painter, int top, int bottom,
                                     uint64_t generation) {
        QPointer<Canvas> self(this);
        auto warming = warmMarkers(std::move(painter), top, bottom);
        co_await std::move(warming);
        if (!self || generation != self->m_tileGeneration) co_return;
        self->m_warmPending = false;
        self->pumpFirstFrame();
    }

    // Every strip across the view is drawn (in whichever look) and no names are being drawn.
    [[nodiscard]] bool firstFrameReady(int viewTop, int viewHeight) const {
        if (m_namesPending || m_warmPending) return false;
        const int last = std::min(std::max(0, height() - 1), viewTop + viewHeight) / kTileHeight;
        for (int k = std::max(0, viewTop) / kTileHeight; k <= last; ++k) {
            // A strip that failed is drawn in place.
            if (m_tiles.count(k) == 0 && m_failedTiles.count(k) == 0) return false;
        }
        return true;
    }

    void focusFirst(bool fromStart) {
        const auto [first, last] = m_view->m_markerSpan;
        if (first >= last) return;
        moveFocus(fromStart ? first : last - 1, true);
    }

    void moveFocus(size_t index, bool reveal) {
        if (m_focus) update(m_view->markerRect(*m_focus));
        m_focus = index;
        const QRect r = m_view->markerRect(index);
        update(r);
        setAccessibleName(m_view->markerName(index));
        setAccessibleDescription(tr("Opens details"));
        if (hasFocus()) {
            QAccessibleEvent focused(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&focused);
        }
        // As the scroll area shows a child that takes the focus.
        if (reveal) {
            m_view->m_scroll->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 50,
                                            r.height() / 2 + 50);
        }
    }

    void paintGlows(QPainter& p, const QRect& area) {
        if (m_view->m_chart->state != LegacyChart::State::Chart || !m_view->m_entries) return;
        const qreal dpr = devicePixelRatioF();
        paintLegacyGlows(p, *m_view->m_entries, m_view->m_painter, area,
                         widgets::currentThemeLook(),
                         [&](const images::ui::AvatarFrame& frame) -> const QImage& {
                             return m_pictures->glow(frame, dpr);
                         });
    }

    // The markers across the dirty area, later ones over earlier.
    void paintMarkers(QPainter& p, const QRect& dirty) {
        if (m_view->m_chart->state != LegacyChart::State::Chart || !m_view->m_entries) return;
        const auto& entries = *m_view->m_entries;
        const shell::ThemeLook& look = widgets::currentThemeLook();
        const qreal dpr = devicePixelRatioF();
        const auto [first, last] =
            legacyEntriesAcross(entries, m_view->m_painter, dirty.top(), dirty.bottom());
        const bool focused = hasFocus() && m_focus.has_value();
        for (size_t i = first; i < last; ++i) {
            const QRect area = m_view->markerRect(i);
            if (!area.intersects(dirty)) continue;
            const bool focusHere = focused && *m_focus == i;
            if (!entries[i].marked && !focusHere) continue;
            if (focusHere) paintFocusRing(p, area, look);
            const LegacyTimelineEntry& e = entries[i];
            const QPoint column = area.topLeft() + QPoint(3, 3);
            if (e.member) p.drawImage(column + QPoint(7, 0), m_pictures->marker(e, look, dpr));
            const int nameTop = area.height() - 6 - static_cast<int>(kLegacyNameHeight);
            p.drawImage(column + QPoint(0, nameTop), m_pictures->name(e.label, look, dpr));
        }
    }

    // The ring a tap surface draws around itself while focused.
    static void paintFocusRing(QPainter& p, const QRect& area, const shell::ThemeLook& look) {
        constexpr double kRadius = 8;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(area);
        p.setPen(QPen(widgets::toQColor(shell::withOpacity(look.accent, 0.55)), 4));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), kRadius, kRadius);
        p.setPen(QPen(widgets::toQColor(look.accent), 2.5));
        p.drawRoundedRect(r.adjusted(1.25, 1.25, -1.25, -1.25), kRadius, kRadius);
        p.restore();
    }

    LegacyTimelineView* m_view;
    LegacyMarkerPictures* m_pictures;
    TileKey m_tileKey;
    uint64_t m_tileGeneration = 0;
    uint64_t m_lookGeneration = 0;
    std::map<int, Tile> m_tiles;
    std::set<int> m_pendingTiles;
    std::set<int> m_failedTiles;
    // The first frame's marker pictures: asked for, and not all made yet.
    bool m_warmStarted = false;
    bool m_warmPending = false;
    std::optional<Ahead> m_ahead;
    bool m_namesPending = false;
    std::optional<size_t> m_focus;
    std::optional<size_t> m_pressed;
    bool m_pointing = false;
};

LegacyTimelineView::LegacyTimelineView(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("legacyTimelineView"));
    m_stateStack = new QStackedLayout(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("legacyTimelineScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_canvas = new Canvas(this, container);
    m_scroll->setWidget(m_canvas);
    // The chart is as wide as the viewport, which narrows when the vertical scroll bar comes:
    // laid out again then, it never needs a horizontal one.
    m_viewport = m_scroll->viewport();
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { findMarkersInView(); });
    m_stateStack->addWidget(m_scroll);
    m_emptyState = new QWidget(this);
    auto* column = new QVBoxLayout(m_emptyState);
    column->addStretch(1);
    auto* icon = new QLabel(m_emptyState);
    icon->setObjectName(QStringLiteral("legacyTimelineEmptyIcon"));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(16);
    m_emptyText = new QLabel(m_emptyState);
    m_emptyText->setObjectName(QStringLiteral("legacyTimelineState"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    widgets::setTextStyle(m_emptyText, shell::TextRole::BodyLarge, 16);
    widgets::setTextRole(m_emptyText, widgets::TextColorRole::Secondary);
    column->addWidget(m_emptyText);
    column->addStretch(1);
    m_stateStack->addWidget(m_emptyState);
    // Over the chart while the first frame of a long one is drawn on workers.
    // Grey bars where the chart will be, on the page's own colour so the half-drawn chart stays
    // hidden under them.
    m_drawing = new QWidget(this);
    m_drawing->setAutoFillBackground(true);
    auto* drawingColumn = new QVBoxLayout(m_drawing);
    drawingColumn->setContentsMargins(16, 16, 16, 16);
    drawingColumn->addWidget(new widgets::SkeletonChart(16, m_drawing));
    drawingColumn->addStretch(1);
    m_drawing->setObjectName(QStringLiteral("legacyTimelineDrawing"));
    m_drawing->hide();
    // Over the viewport while the next long chart's first frame is drawn: the chart that was on
    // screen, as it was, so the page never blinks to grey bars between two charts. It takes the
    // presses meanwhile, which would otherwise reach markers not drawn yet.
    m_still = new QLabel(m_scroll->viewport());
    m_still->setObjectName(QStringLiteral("legacyTimelineStill"));
    m_still->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_still->setAutoFillBackground(true);
    m_still->hide();
}

LegacyTimelineView::~LegacyTimelineView() {
    if (m_jumpTimer) m_container.read(systems::clockProvider)->cancelTimer(*m_jumpTimer);
}

void LegacyTimelineView::setData(LegacyChartSources sources, deck::TimeRange range) {
    const uint64_t generation = ++m_generation;
    const Instant now = clockNow(m_container);
    const shell::Argb accent = widgets::currentThemeLook().accent;
    const size_t events = sources.events ? sources.events->size() : 0;
    if (events < kLegacyChartWorkerThreshold) {
        m_building = false;
        showChart(std::make_shared<const LegacyChart>(
            buildLegacyChart(std::move(sources), range, now, accent)));
        return;
    }
    // Filtering, sorting and laying out a long history takes many frames: it is done on a
    // worker while the last chart stays on screen.
    m_building = true;
    startDetached(buildOnWorker(generation, std::move(sources), range, now, accent), "fronts",
                  "legacy chart build");
}

void LegacyTimelineView::setData(const std::vector<graph::Member>& members,
                                 const std::vector<FrontEvent>& events, deck::TimeRange range,
                                 const LegacyMemberTags* tags) {
    LegacyChartSources sources;
    sources.members = std::make_shared<const graph::SharedMembers>(members);
    sources.events = std::make_shared<const std::vector<FrontEvent>>(events);
    if (tags) sources.tags = std::make_shared<const LegacyMemberTags>(*tags);
    setData(std::move(sources), range);
}

QCoro::Task<void> LegacyTimelineView::buildOnWorker(uint64_t generation, LegacyChartSources sources,
                                                    deck::TimeRange range, Instant now,
                                                    shell::Argb accent) {
    QPointer<LegacyTimelineView> self(this);
    auto build = [sources = std::move(sources), range, now, accent] {
        return buildLegacyChart(sources, range, now, accent);
    };
    std::optional<LegacyChart> built;
    std::exception_ptr failure;
    try {
        auto task = onWorker<LegacyChart>(std::move(build));
        built = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // A chart asked for since (or a view closed meanwhile) wins: this one is dropped, and freed
    // off the UI thread.
    if (!self || generation != self->m_generation) {
        if (built) releaseOnWorker(std::move(*built));
        co_return;
    }
    if (failure) {
        self->m_building = false;
        self->showFailure(failure);
        co_return;
    }
    auto chart = std::make_shared<const LegacyChart>(std::move(*built));
    built.reset();
    // A chart on screen stays while the first frame of the next is drawn on workers too. (A
    // view not shown yet does not know its size: it draws that frame once shown.)
    if (self->isVisible() && chart->state == LegacyChart::State::Chart &&
        chart->entries.size() >= kLegacyChartWorkerThreshold) {
        const QSize canvas = self->canvasSizeFor(*chart);
        const int viewHeight = self->m_scroll->viewport()->height();
        const int top = std::clamp(self->m_scroll->verticalScrollBar()->value(), 0,
                                   std::max(0, canvas.height() - viewHeight));
        auto drawing = self->m_canvas->drawAhead(self->painterFor(chart), canvas.width(), top,
                                                 top + viewHeight);
        co_await std::move(drawing);
        if (!self || generation != self->m_generation) {
            releaseOnWorker(std::move(chart));
            co_return;
        }
    }
    self->m_building = false;
    self->showChart(std::move(chart));
}

void LegacyTimelineView::showFailure(const std::exception_ptr& error) {
    logError("fronts", "the legacy chart could not be built: " + describeException(error));
    m_emptyText->setText(
        tr("Error: %1").arg(toQString(shell::friendlyErrorSentence(error, "draw this chart"))));
    QFont f = m_emptyText->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    m_emptyText->setFont(f);
    m_emptyState->findChild<QLabel*>(QStringLiteral("legacyTimelineEmptyIcon"))->setVisible(false);
    m_stateStack->setCurrentWidget(m_emptyState);
    firstFrameDrawn();
    m_shown = true;
    emit chartShown();
}

void LegacyTimelineView::showChart(std::shared_ptr<const LegacyChart> chart) {
    // A chart drawn in full stays in sight until the next one's first frame is there, when that
    // frame waits for workers. Taken before the switch: afterwards the canvas paints the new one.
    const bool drawnOnWorkers = chart->state == LegacyChart::State::Chart &&
                                chart->entries.size() >= kLegacyChartWorkerThreshold;
    const bool chartInSight = isVisible() && m_stateStack->currentWidget() == m_scroll &&
                              m_chart->state == LegacyChart::State::Chart && !m_firstFrame;
    if (drawnOnWorkers && chartInSight) m_still->setPixmap(m_scroll->viewport()->grab());
    std::shared_ptr<const LegacyChart> old = std::exchange(m_chart, std::move(chart));
    m_entries = std::shared_ptr<const std::vector<LegacyTimelineEntry>>(m_chart, &m_chart->entries);
    m_shown = true;
    auto* icon = m_emptyState->findChild<QLabel*>(QStringLiteral("legacyTimelineEmptyIcon"));
    if (m_chart->state != LegacyChart::State::Chart) {
        const bool empty = m_chart->state == LegacyChart::State::Empty;
        m_emptyText->setText(empty ? tr("No fronts in this range") : tr("Time range too narrow"));
        QFont f = m_emptyText->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, empty ? 1.2 : 0);
        m_emptyText->setFont(f);
        icon->setVisible(empty);
        icon->setPixmap(
            widgets::iconPixmap(widgets::IconKind::Timeline,
                                widgets::toQColor(widgets::currentThemeLook().textTertiary), 64));
        m_stateStack->setCurrentWidget(m_emptyState);
        m_markerSpan = {0, 0};
        m_canvas->chartChanged(false);
        m_painter.entries = m_entries;
        firstFrameDrawn();
    } else {
        m_stateStack->setCurrentWidget(m_scroll);
        relayout();
        m_canvas->chartChanged(!m_chart->entries.empty());
        if (m_canvas->awaitFirstFrame()) {
            m_canvas->pumpFirstFrame();
            if (m_firstFrame && !m_still->pixmap().isNull()) {
                m_still->setGeometry(m_scroll->viewport()->rect());
                m_still->raise();
                m_still->show();
            } else if (m_firstFrame) {
                // Nothing was in sight yet: the progress stands where the chart will be.
                m_drawing->setGeometry(rect());
                m_drawing->raise();
                m_drawing->show();
            }
        } else {
            firstFrameDrawn();
        }
        if (!m_jumped && !m_jumpTimer) {
            // After the first frame the chart opens at its top, where now is.
            Clock& clock = *m_container.read(systems::clockProvider);
            m_jumpTimer = clock.startTimer(0, [this] {
                m_jumpTimer.reset();
                m_scroll->verticalScrollBar()->setValue(0);
                m_jumped = true;
            });
        }
    }
    // Nothing keeps the old chart now but `old` (the painter's hold on it went above). A long
    // history's chart holds hundreds of thousands of entries and may hold the last reference to a
    // replaced history: freeing them takes longer than a frame.
    if (old->entries.size() >= kLegacyChartWorkerThreshold) releaseOnWorker(std::move(old));
    emit chartShown();
}

void LegacyTimelineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_drawing->setGeometry(rect());
    relayout();
}

void LegacyTimelineView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    relayout();
}

bool LegacyTimelineView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == m_viewport) {
        if (m_still) m_still->setGeometry(m_scroll->viewport()->rect());
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

LegacyTimelinePainter LegacyTimelineView::painterFor(
    const std::shared_ptr<const LegacyChart>& chart) const {
    const LegacyLanePlacement place =
        placeLegacyLanes(chart->laneCount, m_scroll->viewport()->width());
    LegacyTimelinePainter out;
    out.entries = std::shared_ptr<const std::vector<LegacyTimelineEntry>>(chart, &chart->entries);
    out.laneCount = chart->laneCount;
    out.rangeStart = chart->rangeStart;
    out.now = chart->now;
    out.lengthMs = chart->lengthMs;
    out.chartHeight = chart->height;
    out.lanesLeft = place.lanesLeft;
    return out;
}

QSize LegacyTimelineView::canvasSizeFor(const LegacyChart& chart) const {
    const LegacyLanePlacement place =
        placeLegacyLanes(chart.laneCount, m_scroll->viewport()->width());
    return QSize(static_cast<int>(std::ceil(place.contentWidth)),
                 kLegacyTopSpace + static_cast<int>(std::ceil(chart.height)) + kLegacyBottomSpace);
}

void LegacyTimelineView::relayout() {
    if (m_chart->state != LegacyChart::State::Chart) return;
    const LegacyTimelinePainter next = painterFor(m_chart);
    const bool moved = next.lanesLeft != m_painter.lanesLeft || next.shouldRepaint(m_painter);
    m_painter = next;
    m_canvas->resize(canvasSizeFor(*m_chart));
    if (moved) m_canvas->update();
    findMarkersInView();
    m_canvas->pumpFirstFrame();
}

void LegacyTimelineView::firstFrameDrawn() {
    m_firstFrame = false;
    m_drawing->hide();
    m_still->hide();
    m_still->clear();
    m_canvas->update();
}

double LegacyTimelineView::markerTop(const LegacyTimelineEntry& e) const {
    return legacyMarkerTop(m_painter, e);
}

void LegacyTimelineView::findMarkersInView() {
    if (m_chart->state != LegacyChart::State::Chart || !m_entries) return;
    const auto& entries = *m_entries;
    const int viewTop = m_scroll->verticalScrollBar()->value();
    const int viewBottom = viewTop + std::max(m_scroll->viewport()->height(), height());
    // Entries go by start, so their markers go up the chart: the ones in view are one run.
    const auto firstIt = std::partition_point(entries.begin(), entries.end(), [&](const auto& e) {
        return markerTop(e) > viewBottom + 60;
    });
    const auto lastIt = std::partition_point(
        firstIt, entries.end(), [&](const auto& e) { return markerTop(e) + 60 >= viewTop - 60; });
    m_markerSpan = {static_cast<size_t>(firstIt - entries.begin()),
                    static_cast<size_t>(lastIt - entries.begin())};
    // The strips of a view above and below are drawn ahead of a scroll.
    if (!m_firstFrame) {
        const int viewHeight = m_scroll->viewport()->height();
        m_canvas->wantTiles(viewTop - viewHeight, viewTop + 2 * viewHeight);
    }
}

std::vector<size_t> LegacyTimelineView::markers() const {
    std::vector<size_t> out;
    for (size_t i = m_markerSpan.first; i < m_markerSpan.second; ++i) out.push_back(i);
    return out;
}

QRect LegacyTimelineView::markerRect(size_t index) const {
    return legacyMarkerRect(m_painter, m_chart->entries[index]);
}

std::optional<size_t> LegacyTimelineView::markerAt(QPoint point) const {
    if (m_chart->state != LegacyChart::State::Chart) return std::nullopt;
    const auto& entries = m_chart->entries;
    const auto top = [&](const LegacyTimelineEntry& e) {
        return static_cast<int>(std::lround(markerTop(e))) - 3;
    };
    // The markers whose tap area may hold the point's height: one run (areas are at most
    // 60 px tall); of those that hold it, the last drawn is on top.
    constexpr int kTallest = FrontLaneMarker::kSize + 3 + static_cast<int>(kLegacyNameHeight) + 6;
    const auto from = std::partition_point(entries.begin(), entries.end(),
                                           [&](const auto& e) { return top(e) > point.y(); });
    const auto to = std::partition_point(
        from, entries.end(), [&](const auto& e) { return top(e) > point.y() - kTallest; });
    for (auto it = to; it != from;) {
        --it;
        const size_t index = static_cast<size_t>(it - entries.begin());
        if (it->marked && markerRect(index).contains(point)) return index;
    }
    return std::nullopt;
}

QString LegacyTimelineView::markerName(size_t index) const {
    const std::string front = m_container.read(terminologyProvider).frontWord();
    return toQString(front) + tr(" by ") + m_chart->entries[index].label;
}

std::optional<size_t> LegacyTimelineView::focusedMarker() const {
    return m_canvas->hasFocus() ? m_canvas->focus() : std::nullopt;
}

void LegacyTimelineView::openMarker(size_t index) {
    if (m_chart->state != LegacyChart::State::Chart || index >= m_chart->entries.size()) return;
    showFrontEventSheet(this, *m_chart->entries[index].event);
}

QWidget* LegacyTimelineView::canvas() const { return m_canvas; }

// ---- Screen ----------------------------------------------------------------------------------

LegacyTimelineScreen::LegacyTimelineScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("legacyTimelineScreen"));
}

void LegacyTimelineScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container) return;
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

void LegacyTimelineScreen::bind(state::Container& container) {
    if (m_container) return;
    m_container = &container;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QLabel(tr("FLOW"), this);
    title->setObjectName(QStringLiteral("legacyTimelineTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleLarge, -1, 700);
    QFont tf = title->font();
    tf.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    title->setFont(tf);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    title->setAccessibleDescription(QStringLiteral("heading level 2"));
    title->setContentsMargins(16, 20, 16, 6);
    // The chart is a page of its own: an app bar with a back button and the page's name, and the
    // keys and the mouse's back button leave it too.
    auto* bar = new QHBoxLayout();
    column->addLayout(bar);
    bar->setContentsMargins(8, 4, 16, 0);
    bar->setSpacing(8);
    bar->addWidget(new widgets::RoundBackButton(this), 0, Qt::AlignVCenter);
    auto* barTitle = new QLabel(tr("Timeline (legacy)"), this);
    barTitle->setObjectName(QStringLiteral("legacyTimelineBarTitle"));
    widgets::setTextStyle(barTitle, shell::TextRole::TitleMedium);
    widgets::setTextRole(barTitle, widgets::TextColorRole::Primary);
    bar->addWidget(barTitle, 1, Qt::AlignVCenter);
    column->addWidget(title);
    widgets::installBackGestures(this);
    column->addWidget(new TimeRangeChips(container, this));
    auto* host = new QWidget(this);
    m_content = new QStackedLayout(host);
    m_loading = new widgets::LoadingScreen(tr("Loading"), host);
    m_content->addWidget(m_loading);
    m_error = new QLabel(host);
    m_error->setObjectName(QStringLiteral("legacyTimelineError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    widgets::setTextRole(m_error, widgets::TextColorRole::Secondary);
    m_content->addWidget(m_error);
    m_view = new LegacyTimelineView(container, host);
    m_content->addWidget(m_view);
    connect(m_view, &LegacyTimelineView::chartShown, this, [this] {
        if (m_content->currentWidget() == m_loading) m_content->setCurrentWidget(m_view);
    });
    column->addWidget(host, 1);
    auto* add = new QPushButton(this);
    add->setObjectName(QStringLiteral("legacyTimelineNewFront"));
    const auto paintAddIcon = [add] {
        add->setIcon(widgets::icon(widgets::IconKind::Add,
                                   widgets::toQColor(widgets::currentThemeLook().background), 20));
    };
    paintAddIcon();
    widgets::setButtonRole(add, widgets::ButtonRole::Filled);
    add->setMinimumHeight(48);
    connect(add, &QPushButton::clicked, this, [this] { showNewFrontSheetAt(this, std::nullopt); });
    m_newFront = add;
    add->show();
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { refresh(); }, frontHistoryProvider, members::membersProvider,
                         deck::legacyTimeRangeProvider, terminologyProvider, memberTagsMapProvider);
    // The chart's colours, its markers and the button's icon are made in the look of their
    // moment: a new look makes them again.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this, paintAddIcon] {
                paintAddIcon();
                refresh();
            });
    // Built while the screen is being shown: what the layout holds is past the show of the
    // screen's children, so it is shown here (what hides itself on purpose stays hidden).
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
    }
    refresh();
}

void LegacyTimelineScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeNewFront();
}

void LegacyTimelineScreen::placeNewFront() {
    if (m_newFront == nullptr) return;
    // Bottom right, above the window's sync button (44 px, 16 px from the corner).
    m_newFront->adjustSize();
    m_newFront->move(width() - m_newFront->width() - 16,
                     height() - m_newFront->height() - 16 - 44 - 12);
    m_newFront->raise();
}

void LegacyTimelineScreen::refresh() {
    const auto history = m_container->read(frontHistoryProvider);
    const auto members = m_container->read(members::membersProvider);
    const auto tags = m_container->read(memberTagsMapProvider);
    auto* add = static_cast<QPushButton*>(m_newFront);
    add->setText(tr("New %1").arg(toQString(m_container->read(terminologyProvider).frontWord())));
    placeNewFront();
    if (history.hasError() || members.hasError()) {
        // The screen says what failed in a plain sentence; the log keeps the cause, once.
        const std::exception_ptr error = history.hasError() ? history.error() : members.error();
        const char* action = history.hasError() ? "read the front history" : "read the members";
        if (error != m_shownError) {
            logError("fronts", std::string("the legacy timeline could not ") + action + ": " +
                                   errorMessage(error));
            m_shownError = error;
        }
        m_error->setText(
            tr("Error: %1").arg(toQString(shell::friendlyErrorSentence(error, action))));
        m_content->setCurrentWidget(m_error);
        return;
    }
    // A new history is being read (a long one is read on a worker): the last one stays on
    // screen until it is there.
    if (history.isLoading() && history.previous() && m_content->currentWidget() == m_view) return;
    if (!history.hasData() || !members.hasData()) {
        m_content->setCurrentWidget(m_loading);
        return;
    }
    LegacyChartSources sources;
    sources.members = members.sharedValue();
    sources.events = history.sharedValue();
    if (tags.hasData()) sources.tags = tags.sharedValue();
    m_view->setData(std::move(sources), m_container->read(deck::legacyTimeRangeProvider));
    // A long history's first chart is built on a worker: the loading page stays until it is
    // there (chartShown).
    m_content->setCurrentWidget(m_view->hasChart() ? static_cast<QWidget*>(m_view) : m_loading);
}

}  // namespace tambrel::fronts::ui
