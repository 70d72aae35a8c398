/*
 * Shows the fronts of a time window as one lane per member, with time running down, and turns
 * mouse, wheel, touch and pinch input into callbacks. setInputs() stores the data and the window,
 * ranks the members when the generation changes and calls relayout(), which computes the layout,
 * fills the lanes in view and replaces the painter that paintEvent() runs. Gestures do not move
 * the window or the scrub time themselves: they call the pan, zoom and setScrubTime actions, and
 * the result shows once new values are passed in. The sideways scroll is held here. Bars are
 * painted rather than being widgets, so their accessibility nodes are made on request and dropped
 * when the bar is no longer drawn.
 */
#include "fronts/ui/vertical_timeline_view.h"

#include <QtCore/QLineF>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtGui/QWheelEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/clock.h"
#include "core/text.h"
#include "images/ui/member_avatar.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"

namespace tambrel::fronts::ui {

namespace {

// Halves round away from zero, so equal drags up and down pan by equal amounts: 0.5 gives 1 and
// -0.5 gives -1.
int64_t roundMs(double ms) { return static_cast<int64_t>(std::llround(ms)); }

// The inverse of the scale's offsetOf(): `y` counts from the plot's top, not the widget's. With 10
// hours over 1,000 px a pixel is 36,000 ms, so y 250 is 2.5 hours after the start.
Instant timeAt(const VerticalTimeScale& scale, double y) {
    return scale.start + std::chrono::milliseconds(roundMs(y * scale.msPerPixel()));
}

// Up to two lines of `text` in `width`, the second ending in an ellipsis when more is left.
QStringList twoLines(const QString& text, const QFont& font, double width) {
    QStringList lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        // Text that fits on the first line yields no second one, and the loop ends here.
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const QString rest = text.mid(line.textStart());
        // The second line is elided from all the text that is left, not just the part laid out on
        // it: elidedText() adds an ellipsis only when it is given more than fits.
        if (i == 1 && line.textStart() + line.textLength() < text.size()) {
            lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
        } else {
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return lines;
}

// A lane header's face: the member's avatar (or a dot in the lane colour) over its name.
class LaneHeaderFace : public QWidget {
public:
    LaneHeaderFace(const TimelineLane& lane, double width, QWidget* parent)
        : QWidget(parent), m_live(lane.liveSince.has_value()) {
        // The surface around it keeps a margin for its focus ring: the face takes what is left.
        resize(static_cast<int>(width), static_cast<int>(kLaneHeaderHeight));
        // Lets clicks through to the tap surface around the face, which does the opening.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const shell::ThemeLook& look = widgets::currentThemeLook();
        m_name = lane.member ? toQString(lane.member->shownName()) : QStringLiteral("?");
        m_color = laneColor(lane.member, look.accent);
        if (lane.member) {
            m_avatar = new images::ui::MemberAvatar(*lane.member, 28, m_live, this);
            m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (m_avatar) m_avatar->move((width() - m_avatar->sizeHint().width()) / 2, 0);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const shell::ThemeLook& look = widgets::currentThemeLook();
        // Without a member a dot takes the avatar's place; its centre at y 14 is the middle of the
        // 28 px an avatar would fill.
        if (m_avatar == nullptr) {
            p.setPen(Qt::NoPen);
            p.setBrush(widgets::toQColor(m_color));
            p.drawEllipse(QPointF(width() / 2.0, 14), 7, 7);
        }
        QFont f = font();
        f.setPixelSize(10);
        f.setWeight(m_live ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        p.setPen(widgets::toQColor(m_live ? look.textPrimary : look.textSecondary));
        const QFontMetricsF metrics(f);
        // Capped at 11 px so that a font with generous line spacing cannot push the second line
        // down: two lines from y 28 end at y 50 at the latest.
        const double lineHeight = std::min(metrics.height(), 11.0);
        double y = 28;
        for (const QString& line : twoLines(m_name, f, width() - 4)) {
            p.drawText(QRectF(2, y, width() - 4, lineHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                       line);
            y += lineHeight;
        }
    }

private:
    bool m_live;
    images::ui::MemberAvatar* m_avatar = nullptr;
    QString m_name;
    shell::Argb m_color = 0;
};

// The 28 px "+" circle of an add point, centred in its 44 × 36 box.
class AddPointFace : public QWidget {
public:
    explicit AddPointFace(QWidget* parent) : QWidget(parent) {
        resize(static_cast<int>(kAddBoxWidth), static_cast<int>(kAddBoxHeight));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const shell::ThemeLook& look = widgets::currentThemeLook();
        const QPointF c(width() / 2.0, height() / 2.0);
        QColor fill = widgets::toQColor(look.accent);
        fill.setAlphaF(0.18);
        p.setPen(QPen(widgets::toQColor(look.accent), 1.2));
        p.setBrush(fill);
        p.drawEllipse(c, 14, 14);
        p.drawPixmap(
            QPointF(c.x() - 8, c.y() - 8),
            widgets::iconPixmap(widgets::IconKind::Add, widgets::toQColor(look.accent), 16));
    }
};

// One bar as assistive technology sees it: a button named by the painter, found again by its
// id (event and lane) so that it stays valid only while that bar is drawn.
class VerticalBarAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    VerticalBarAccessible(VerticalTimelineView* view, QString id)
        : m_view(view), m_id(std::move(id)) {}

    // Looked up afresh on every call, because the view may have dropped its nodes since the last
    // one. The pointer leads into the view's cached list and must not be kept beyond the next
    // relayout. Null means that the view is gone or the bar is no longer drawn.
    [[nodiscard]] const VerticalBarNode* node() const {
        if (!m_view) return nullptr;
        for (const VerticalBarNode& n : m_view->barNodes()) {
            if (n.id == m_id) return &n;
        }
        return nullptr;
    }
    bool isValid() const override { return node() != nullptr; }
    // A bar has no QObject behind it, so QAccessible cannot find its interface through an object.
    // That is why the view's node registers it by hand and the view keeps its id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_view && m_view->window() ? m_view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const VerticalBarNode* n = node();
        return n && t == QAccessible::Name ? n->label : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const VerticalBarNode* n = node();
        if (!n) return {};
        // The painter's box is in the view's coordinates with fractions of pixels. It is widened
        // to whole pixels, then its corner is moved to screen coordinates, which QAccessible
        // expects.
        const QRect local = n->rect.toAlignedRect();
        return QRect(m_view->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override { return {}; }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: the action interface is a second base class at its own address, and
        // turning `this` straight into void* would hand out the wrong one.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Only the id is passed on. The view looks the bar up again, so a press on a bar that has
        // gone does nothing.
        if (name == pressAction() && m_view) m_view->openBarNode(m_id);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<VerticalTimelineView> m_view;
    QString m_id;
};

// The view's node: its widgets' nodes, then one per bar drawn.
class VerticalTimelineAccessible final : public QAccessibleWidget {
public:
    explicit VerticalTimelineAccessible(VerticalTimelineView* view)
        : QAccessibleWidget(view, QAccessible::Grouping), m_view(view) {}

    // Child numbers run through the real child widgets first and then the bars in barNodes()
    // order. child() and indexOfChild() rely on the same numbering and have to change together
    // with this.
    int childCount() const override {
        return QAccessibleWidget::childCount() + static_cast<int>(m_view->barNodes().size());
    }
    QAccessibleInterface* child(int index) const override {
        const int base = QAccessibleWidget::childCount();
        if (index < base) return QAccessibleWidget::child(index);
        const auto& nodes = m_view->barNodes();
        const size_t i = static_cast<size_t>(index - base);
        if (i >= nodes.size()) return nullptr;
        auto& ids = m_view->barNodeIds();
        const auto it = ids.find(nodes[i].id);
        // A bar asked for before gets the interface made then, so assistive technology keeps one
        // stable node per bar across queries.
        if (it != ids.end()) return QAccessible::accessibleInterface(it->second);
        QAccessibleInterface* bar = new VerticalBarAccessible(m_view, nodes[i].id);
        // From here QAccessible owns the interface, and the id in the map is the handle for
        // deleting it. relayout() does so when the bar goes, and the view's destructor for those
        // that remain.
        ids.emplace(nodes[i].id, QAccessible::registerAccessibleInterface(bar));
        return bar;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int base = QAccessibleWidget::childCount();
        if (const auto* bar = dynamic_cast<const VerticalBarAccessible*>(child)) {
            const auto& nodes = m_view->barNodes();
            // Null for a bar no longer drawn; the loop is then skipped and the answer is -1.
            const VerticalBarNode* n = bar->node();
            for (size_t i = 0; n && i < nodes.size(); ++i) {
                if (nodes[i].id == n->id) return base + static_cast<int>(i);
            }
            return -1;
        }
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    VerticalTimelineView* m_view;
};

QAccessibleInterface* verticalTimelineAccessibleFactory(const QString& className, QObject* object) {
    // Qt offers factories objects of other classes too; null leaves those to the next factory.
    if (className != QLatin1String(VerticalTimelineView::staticMetaObject.className())) {
        return nullptr;
    }
    auto* view = qobject_cast<VerticalTimelineView*>(object);
    return view ? new VerticalTimelineAccessible(view) : nullptr;
}

}  // namespace

// The distance in pixels after `seconds`, which is the integral of dx(): 0 at the start, with
// steps that shrink as the speed decays. kDrag is the share of the speed left after one second; a
// value of 1 would make the logarithm, and so the divisor, zero.
double FlingSimulation::x(double seconds) const {
    return velocity * (std::pow(kDrag, seconds) - 1) / std::log(kDrag);
}

double FlingSimulation::dx(double seconds) const { return velocity * std::pow(kDrag, seconds); }

// Compares the speed without its sign, so flings up and down end alike. With 0 seconds it tells
// whether a fling is worth starting at all.
bool FlingSimulation::done(double seconds) const { return std::abs(dx(seconds)) < kStopVelocity; }

VerticalTimelineView::VerticalTimelineView(Clock& clock, VerticalTimelineActions actions,
                                           QWidget* parent)
    : QWidget(parent),
      m_clock(clock),
      m_actions(std::move(actions)),
      m_lanes(std::make_shared<std::vector<TimelineLane>>()) {
    setObjectName(QStringLiteral("verticalTimelineView"));
    // The factory list belongs to the whole process, so the first view built adds the factory and
    // later views skip this.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(verticalTimelineAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setAccessibleName(tr("Front timeline, vertical"));
    // Without this attribute Qt sends the widget no touch events, and the two-finger pinch in
    // event() would never be seen.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(false);
    m_headerStrip = new QScrollArea(this);
    m_headerStrip->setObjectName(QStringLiteral("verticalLaneHeaders"));
    m_headerStrip->setFrameShape(QFrame::NoFrame);
    // With both bars off, the strip is positioned from rebuildHeaders(), which sets the hidden
    // horizontal bar to the lanes' scroll offset.
    m_headerStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_headerStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_headerStrip->setWidgetResizable(false);
    m_headerStrip->setAutoFillBackground(false);
    m_headerStrip->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget() below takes ownership of it.
    m_headerContent = new QWidget;
    m_headerContent->setAutoFillBackground(false);
    m_headerStrip->setWidget(m_headerContent);
    m_empty = new QLabel(tr("No fronts in this range"), this);
    m_empty->setObjectName(QStringLiteral("verticalTimelineEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    // The label covers the lane area when there are no lanes; drags over it still have to reach
    // the view so that the user can pan to another range.
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    m_empty->hide();
    // Set once here. relayout() starts each new painter as a copy of the old one, which carries
    // this callback along.
    m_painter.openFront = [this](const FrontEvent& e) {
        if (m_actions.openEvent) m_actions.openEvent(e);
    };
}

VerticalTimelineView::~VerticalTimelineView() {
    // The pending timer's callback captures `this`, so it has to be cancelled before the object
    // goes.
    stopFling();
    for (const auto& [id, accessible] : m_barNodeIds)
        QAccessible::deleteAccessibleInterface(accessible);
}

const std::vector<VerticalBarNode>& VerticalTimelineView::barNodes() const {
    // Built on first use and kept until relayout() finds that the painter has changed. An empty
    // optional means not built yet, an empty list that no bars are drawn.
    if (!m_barNodes)
        m_barNodes = m_layout.valid ? m_painter.barNodes() : std::vector<VerticalBarNode>{};
    return *m_barNodes;
}

bool VerticalTimelineView::openBarNode(const QString& id) {
    for (const VerticalBarNode& n : barNodes()) {
        if (n.id != id || n.event == nullptr) continue;
        if (m_actions.openEvent) m_actions.openEvent(*n.event);
        // Leaves the loop straight after the callback, which may bring in new inputs and so drop
        // the list being walked. True means that the bar was found, even with no openEvent action
        // set.
        return true;
    }
    return false;
}

const std::vector<TimelineLane>& VerticalTimelineView::lanes() const { return *m_lanes; }

void VerticalTimelineView::setInputs(const FrontTimelineIndex& index, uint64_t generation,
                                     const MembersById& members, Instant start, Instant end,
                                     Instant now, Instant scrub) {
    // Only the addresses are kept, and later relayouts from a resize or a sideways scroll read
    // through them. Both objects have to live until the next setInputs() call or the end of the
    // view.
    m_index = &index;
    m_members = &members;
    m_start = start;
    m_end = end;
    m_now = now;
    m_scrub = scrub;
    m_hasInputs = true;
    // Ranking reads the whole history, so it runs once per generation. A later `now` alone does
    // not change the ranks; a caller that changes the data has to pass a new generation.
    if (m_rankedGeneration != generation) {
        // The ranks do not depend on the order, so the history is read as it was given.
        static const std::vector<FrontEvent> none;
        m_ranks = rankMembersByFrontTime(index.source() ? *index.source() : none, now);
        m_rankedGeneration = generation;
        ++m_rankings;
        m_laneKey.reset();
        m_headerKeys.clear();  // members may have changed with the list
    }
    relayout();
}

void VerticalTimelineView::setScrubTime(Instant scrub) {
    m_scrub = scrub;
    // The layout does not depend on the scrub time, so dragging the scrub line only patches the
    // painter and repaints, without a relayout or new accessibility nodes.
    if (m_painter.scrubTime == scrub) return;
    m_painter.scrubTime = scrub;
    updatePlot();
}

void VerticalTimelineView::updatePlot() {
    // What the painter draws: the gutter and the lanes from just above the plot (the scrub knob
    // reaches 8 px over its line) down. The header strip and the add column repaint themselves
    // when they change.
    update(QRect(0, static_cast<int>(kLaneHeaderHeight) - 16,
                 std::max(0, width() - static_cast<int>(kLaneRightColumn)),
                 std::max(0, height() - static_cast<int>(kLaneHeaderHeight) + 16)));
}

void VerticalTimelineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void VerticalTimelineView::relayout() {
    // A resize can come before the first inputs. Past this check m_rankedGeneration is known to be
    // set, which the next line depends on.
    if (!m_hasInputs || m_index == nullptr) return;
    const LaneKey key{*m_rankedGeneration, m_start, m_end, m_now};
    // Lanes are picked again only when the data, the window or now has changed; a resize or
    // sideways scroll reuses them. Each rebuild makes a new shared list, and since painters
    // compare lists by identity, that alone leads to a repaint.
    if (m_laneKey != key) {
        m_skeleton = laneSkeleton(*m_index, m_ranks, m_start, m_end, m_now);
        m_lanes = std::make_shared<std::vector<TimelineLane>>(std::move(m_skeleton.lanes));
        m_laneKey = key;
    }
    const double W = width();
    const double H = height();
    // Needs the number of lanes, so it comes after the lane step; it also settles which of them
    // are in view.
    m_layout = layoutVerticalTimeline(W, H, m_start, m_end, m_now, m_lanes->size(), m_storedScroll);
    if (!m_layout.valid) {
        m_headerStrip->hide();
        m_empty->hide();
        for (auto* b : m_addButtons) b->hide();
        update();
        return;
    }
    m_lastMsPerPixel = m_layout.scale.msPerPixel();
    // The skeleton's lanes live in the shared list: fill them there.
    std::swap(m_skeleton.lanes, *m_lanes);
    // Only the lanes from firstLane to lastLane get their events, so this runs on every relayout,
    // as scrolling brings others into view. The two swaps belong together: without the second,
    // m_lanes would be left without the filled lanes.
    fillLanes(m_skeleton, m_layout.firstLane, m_layout.lastLane, *m_index, *m_members, m_start,
              m_end, m_now);
    std::swap(m_skeleton.lanes, *m_lanes);
    VerticalTimelinePainter next = m_painter;
    next.scale = m_layout.scale;
    next.lanes = m_lanes;
    next.firstLane = m_layout.firstLane;
    next.lastLane = m_layout.lastLane;
    next.laneWidth = m_layout.laneWidth;
    next.scrollX = m_layout.scroll;
    next.now = m_now;
    next.scrubTime = m_scrub;
    next.tickStep = m_layout.tickStep;
    next.baseFont = font();
    // Compared before the move below, while m_painter still holds what was last drawn.
    const bool repaint = next.shouldRepaint(m_painter);
    m_painter = std::move(next);
    if (repaint) {
        // Has to follow the painter's replacement: the loop below calls barNodes(), which builds
        // the list again from m_painter and would otherwise go by the old bars.
        m_barNodes.reset();
        // Nodes of bars no longer drawn go.
        for (auto it = m_barNodeIds.begin(); it != m_barNodeIds.end();) {
            const auto& nodes = barNodes();
            const bool drawn =
                std::any_of(nodes.begin(), nodes.end(),
                            [&](const VerticalBarNode& n) { return n.id == it->first; });
            if (drawn) {
                ++it;
            } else {
                QAccessible::deleteAccessibleInterface(it->second);
                it = m_barNodeIds.erase(it);
            }
        }
    }
    const double area = m_layout.laneAreaWidth(W);
    m_headerStrip->setGeometry(static_cast<int>(kLaneGutter), 0, static_cast<int>(area),
                               static_cast<int>(kLaneHeaderHeight));
    m_headerStrip->show();
    rebuildHeaders();
    rebuildAddButtons();
    m_empty->setVisible(m_lanes->empty());
    if (m_lanes->empty()) {
        m_empty->setGeometry(static_cast<int>(kLaneGutter), static_cast<int>(kLaneHeaderHeight),
                             static_cast<int>(area),
                             std::max(0, static_cast<int>(H - kLaneHeaderHeight)));
    }
    if (repaint) updatePlot();
}

void VerticalTimelineView::rebuildHeaders() {
    const auto& lanes = *m_lanes;
    const double L = m_layout.laneWidth;
    std::vector<std::pair<std::string, bool>> keys;
    for (int j = m_layout.firstLane; j <= m_layout.lastLane; ++j) {
        keys.emplace_back(lanes[j].key, lanes[j].liveSince.has_value());
    }
    // Rounded up so that the last lane is not cut: 7 lanes of 60.5 px make 423.5, which gives 424.
    const int contentWidth = static_cast<int>(std::ceil(L * static_cast<double>(lanes.size())));
    m_headerContent->resize(std::max(contentWidth, m_headerStrip->width()),
                            static_cast<int>(kLaneHeaderHeight));
    if (keys != m_headerKeys ||
        (!m_headers.empty() && m_headers.front()->width() != static_cast<int>(L))) {
        // Headers of lanes still in view are kept (a pan or zoom mostly shifts the strip by a
        // lane or two); only the new ones are made, and those that left go.
        std::map<std::pair<std::string, bool>, widgets::LabeledTapSurface*> kept;
        const bool sameWidth =
            !m_headers.empty() && m_headers.front()->width() == static_cast<int>(L);
        for (size_t i = 0; i < m_headers.size(); ++i) {
            if (sameWidth) {
                kept.emplace(m_headerKeys[i], m_headers[i]);
            } else {
                delete m_headers[i];
            }
        }
        m_headers.clear();
        m_headerKeys = keys;
        for (int j = m_layout.firstLane; j <= m_layout.lastLane; ++j) {
            const TimelineLane& lane = lanes[j];
            widgets::LabeledTapSurface* surface = nullptr;
            if (const auto it = kept.find({lane.key, lane.liveSince.has_value()});
                it != kept.end()) {
                surface = it->second;
                // Taken out of the map because whatever is still in it after the loop is deleted.
                kept.erase(it);
            } else {
                auto* face = new LaneHeaderFace(lane, L, nullptr);
                std::function<void()> tap;
                if (lane.member) {
                    // A copy, since the header may outlive the lane list it was made from.
                    const graph::Member member = *lane.member;
                    tap = [this, member] {
                        if (m_actions.openMember) m_actions.openMember(member);
                    };
                }
                surface = new widgets::LabeledTapSurface(laneHeaderLabel(lane), face, tap,
                                                         m_headerContent);
                surface->setObjectName(QStringLiteral("verticalLaneHeader"));
                surface->setRadius(8);
            }
            // Each position is rounded from the full product, so rounding errors do not add up
            // from lane to lane: at 60.5 px the lanes start at 0, 61, 121.
            surface->setGeometry(static_cast<int>(std::lround(j * L)), 0, static_cast<int>(L),
                                 static_cast<int>(kLaneHeaderHeight));
            surface->show();
            m_headers.push_back(surface);
        }
        for (auto& [key, surface] : kept) delete surface;
    } else {
        for (size_t i = 0; i < m_headers.size(); ++i) {
            m_headers[i]->move(
                static_cast<int>(std::lround((m_layout.firstLane + static_cast<int>(i)) * L)), 0);
        }
    }
    // The range comes before the value, because a scroll bar clamps its value to the range it has
    // at that moment and the headers would drift from their lanes.
    m_headerStrip->horizontalScrollBar()->setRange(
        0, std::max(0, m_headerContent->width() - m_headerStrip->width()));
    m_headerStrip->horizontalScrollBar()->setValue(static_cast<int>(std::lround(m_layout.scroll)));
}

void VerticalTimelineView::rebuildAddButtons() {
    // Unchanged points keep their buttons, which only need showing again, as relayout() hides them
    // while the layout is not valid.
    if (m_layout.addPoints == m_addShown && m_addButtons.size() == m_addShown.size()) {
        for (auto* b : m_addButtons) b->show();
        return;
    }
    for (auto* b : m_addButtons) delete b;
    m_addButtons.clear();
    m_addShown = m_layout.addPoints;
    for (const AddPoint& point : m_addShown) {
        const Instant at = point.time;
        auto* surface = new widgets::LabeledTapSurface(
            addPointLabel(point), new AddPointFace(nullptr),
            [this, at] {
                if (m_actions.addAt) m_actions.addAt(at);
            },
            this);
        surface->setObjectName(point.isNow ? QStringLiteral("verticalAddAtNow")
                                           : QStringLiteral("verticalAddAt"));
        surface->setRadius(14);
        surface->setGeometry(point.box.toRect());
        surface->show();
        m_addButtons.push_back(surface);
    }
}

std::vector<widgets::PaintedMark> VerticalTimelineView::paintedMarks() const {
    if (!m_layout.valid) return {};
    return m_painter.gutterMarks(height());
}

void VerticalTimelineView::paintEvent(QPaintEvent*) {
    if (!m_layout.valid) return;
    QPainter p(this);
    m_painter.paint(p, size());
}

// ---- Gestures --------------------------------------------------------------------------------

void VerticalTimelineView::scrubAt(double y) {
    if (!m_layout.valid || !m_actions.setScrubTime) return;
    // Pointers above or below the plot give the window's start or end. The scrub line itself moves
    // only when the action leads to a setScrubTime() call on this view.
    const double offset = std::clamp(y - kLaneHeaderHeight, 0.0, m_layout.scale.plotHeight);
    m_actions.setScrubTime(timeAt(m_layout.scale, offset));
}

void VerticalTimelineView::panBy(double pixels) {
    // Positive pixels ask for later times. At 36,000 ms a pixel, 10 px make 360,000 ms, or 6
    // minutes. Amounts that round to 0 ms are not passed on.
    const int64_t ms = roundMs(pixels * m_lastMsPerPixel);
    if (ms != 0 && m_actions.pan) m_actions.pan(ms);
}

void VerticalTimelineView::setScroll(double offset) {
    // The layout works from this stored offset, while m_layout.scroll is the one in effect; drags
    // and the wheel go on from the latter.
    m_storedScroll = std::clamp(offset, 0.0, m_layout.maxScroll);
    relayout();
}

void VerticalTimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_layout.valid)
        return QWidget::mousePressEvent(event);
    // A press catches a view that is still gliding.
    stopFling();
    m_pressed = true;
    m_drag = Drag::None;
    m_scrubbing = false;
    m_pressPos = m_lastPos = event->position();
    m_samples.clear();
    m_samples.emplace_back(m_clock.nowMs(), m_pressPos.y());
    // In the gutter the press alone moves the scrub line, without waiting for a drag.
    if (m_pressPos.x() < kLaneGutter) scrubAt(m_pressPos.y());
    event->accept();
}

void VerticalTimelineView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) return QWidget::mouseMoveEvent(event);
    const QPointF pos = event->position();
    if (m_drag == Drag::None) {
        const QPointF moved = pos - m_pressPos;
        if (moved.manhattanLength() < QApplication::startDragDistance()) return;
        // The axis is chosen once and holds until release. Sideways needs lanes to scroll to;
        // without them, and on a tie, the drag counts as vertical.
        const bool sideways = std::abs(moved.x()) > std::abs(moved.y()) && m_layout.maxScroll > 0;
        m_drag = sideways ? Drag::Horizontal : Drag::Vertical;
        if (m_drag == Drag::Vertical) {
            stopFling();
            // Decided by where the press began, so a scrub that wanders into the lanes goes on
            // scrubbing.
            m_scrubbing = m_pressPos.x() < kLaneGutter;
            if (m_scrubbing) scrubAt(m_pressPos.y());
        }
    }
    // m_lastPos is still the press position on the first move past the threshold, so the distance
    // covered while waiting is made up at once.
    const QPointF delta = pos - m_lastPos;
    m_lastPos = pos;
    if (m_drag == Drag::Horizontal) {
        setScroll(m_layout.scroll - delta.x());
    } else if (m_scrubbing) {
        scrubAt(pos.y());
    } else {
        panBy(-delta.y());
    }
    m_samples.emplace_back(m_clock.nowMs(), pos.y());
    if (m_samples.size() > 8) m_samples.erase(m_samples.begin());
    event->accept();
}

void VerticalTimelineView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    // The gesture's state is copied and cleared before any callback runs, so events that arrive
    // from within one find no press in progress.
    const Drag drag = m_drag;
    const bool scrubbing = m_scrubbing;
    m_drag = Drag::None;
    m_scrubbing = false;
    if (drag == Drag::None) {
        const QPointF pos = event->position();
        if (const FrontEvent* hit =
                hitTestLaneEvent(m_layout, lanes(), width(), pos.x(), pos.y(), m_now)) {
            if (m_actions.openEvent) m_actions.openEvent(*hit);
        }
    } else if (drag == Drag::Vertical && !scrubbing) {
        // The release velocity over the last samples (pixels per second of the clock).
        m_samples.emplace_back(m_clock.nowMs(), event->position().y());
        const auto& first = m_samples.front();
        const auto& last = m_samples.back();
        const int64_t dt = last.first - first.first;
        // 60 px in 50 ms gives 1,200 px a second. Holding still for another 500 ms before letting
        // go stretches the time to 550 ms and leaves about 109. Without any time between the
        // samples there is no speed to compute, and no fling.
        if (dt > 0) startFling((last.second - first.second) * 1000.0 / static_cast<double>(dt));
    }
    m_samples.clear();
    event->accept();
}

void VerticalTimelineView::wheelEvent(QWheelEvent* event) {
    if (!m_layout.valid) return QWidget::wheelEvent(event);
    // Positive dy scrolls towards later times, as a wheel turned towards the user does.
    const QPointF delta =
        !event->pixelDelta().isNull() ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta());
    // Devices without pixel deltas report angles, commonly 120 for one notch of a wheel, and that
    // number is used as pixels.
    const double dx = -delta.x();
    const double dy = -delta.y();
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        m_wheelAccumulator += dy;
        // Small trackpad deltas add up until they make a step. The sum then restarts at 0 and the
        // excess is dropped, so one event zooms by one step at most.
        if (std::abs(m_wheelAccumulator) >= kWheelZoomStep) {
            const int step = m_wheelAccumulator >= 0 ? -1 : 1;
            m_wheelAccumulator = 0;
            if (m_actions.zoom) m_actions.zoom(step);
        }
    } else {
        if (dx != 0 && m_layout.maxScroll > 0) setScroll(m_layout.scroll + dx);
        if (dy != 0) panBy(dy);
    }
    event->accept();
}

void VerticalTimelineView::pinchTo(double scale) {
    m_pinchScale = scale;
    // `scale` is the total since the gesture began and is measured against its value at the last
    // step. Opening to 1.5 zooms once; the next step in needs more than 2.1, and a step back out
    // less than 1.05.
    const double ratio = scale / m_lastPinchScale;
    if (ratio > 1.4) {
        if (m_actions.zoom) m_actions.zoom(1);
        m_lastPinchScale = scale;
    } else if (ratio < 0.7) {
        if (m_actions.zoom) m_actions.zoom(-1);
        m_lastPinchScale = scale;
    }
}

bool VerticalTimelineView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::NativeGesture: {
            auto* e = static_cast<QNativeGestureEvent*>(event);
            switch (e->gestureType()) {
                case Qt::BeginNativeGesture:
                    m_lastPinchScale = m_pinchScale = 1;
                    return true;
                case Qt::ZoomNativeGesture:
                    // Native events carry an increment each, so they are multiplied up: two of 0.2
                    // give 1.44, and the second one crosses the 1.4 threshold.
                    pinchTo(m_pinchScale * (1 + e->value()));
                    return true;
                case Qt::EndNativeGesture:
                    m_lastPinchScale = m_pinchScale = 1;
                    return true;
                default:
                    break;
            }
            break;
        }
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel: {
            auto* e = static_cast<QTouchEvent*>(event);
            const auto& points = e->points();
            if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel ||
                points.size() < 2) {
                // Forgetting the distance makes the next two-finger contact start a new pinch
                // rather than jump by the difference between the two.
                m_touchStartDistance.reset();
                if (event->type() != QEvent::TouchUpdate) m_lastPinchScale = m_pinchScale = 1;
                // One finger: the toolkit turns it into the mouse events above.
                if (points.size() < 2) return QWidget::event(event);
                return true;
            }
            const double d = QLineF(points[0].position(), points[1].position()).length();
            if (!m_touchStartDistance) {
                m_touchStartDistance = d;
                m_lastPinchScale = m_pinchScale = 1;
            } else if (*m_touchStartDistance > 0) {
                // Touch gives a total directly: fingers 100 px apart that move to 150 px make 1.5.
                // A start distance of 0 allows no ratio and is left out above.
                pinchTo(d / *m_touchStartDistance);
            }
            event->accept();
            return true;
        }
        default:
            break;
    }
    return QWidget::event(event);
}

// ---- Fling -----------------------------------------------------------------------------------

void VerticalTimelineView::startFling(double velocity) {
    stopFling();
    if (FlingSimulation{velocity}.done(0)) return;
    m_flingVelocity = velocity;
    // The simulation gives distances from the start of the fling; this holds how much of that has
    // been panned already.
    m_lastFlingValue = 0;
    m_flingStartMs = m_clock.nowMs();
    m_flingTimer = m_clock.startTimer(kFlingTickMs, [this] { flingTick(); });
}

void VerticalTimelineView::stopFling() {
    if (m_flingTimer) m_clock.cancelTimer(*m_flingTimer);
    m_flingTimer.reset();
}

void VerticalTimelineView::flingTick() {
    // This timer has fired, so its id is dropped first and stopFling() has nothing stale to
    // cancel. Each tick starts the next one itself.
    m_flingTimer.reset();
    const FlingSimulation sim{m_flingVelocity};
    const double seconds = static_cast<double>(m_clock.nowMs() - m_flingStartMs) / 1000.0;
    const double value = sim.x(seconds);
    // The position comes from the elapsed time, not from a count of ticks, so a late tick makes a
    // longer step and the path stays the same.
    const double delta = value - m_lastFlingValue;
    m_lastFlingValue = value;
    // The sign matches a drag: a fling downwards has a positive velocity and brings earlier times
    // into view.
    if (delta != 0) panBy(-delta);
    if (!sim.done(seconds))
        m_flingTimer = m_clock.startTimer(kFlingTickMs, [this] { flingTick(); });
}

}  // namespace tambrel::fronts::ui
