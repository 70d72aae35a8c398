/*
 * Times the window's frames and shows the figures in a floating panel. DevmodePerfHud keeps a
 * FrameProbe alive while the recorder is enabled; the probe sits on the application's event path
 * and hands the painted frames to the recorder. PerfHudOverlay shares that recorder and fills its
 * rows, notes and chart from it in refresh(), driven by a 16 ms timer and by the recorder's
 * revision signal. The cross and the hide button ask the recorder to switch off, and its
 * enabledChanged signal is what removes the probe.
 */
#include "devmode/ui/perf_hud_overlay.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_notifier.h"
#include "devmode/ui/endpoint_overrides.h"
#include "pluralkit/front_sync_runner.h"
#include "widgets/tool_painters.h"

namespace tambrel::devmode::ui {

namespace {

// Outer widths in pixels. setExpanded() takes off the 8 pixel margin on both sides, so the parts
// inside get 194 or 284.
constexpr int kCompactWidth = 210;
constexpr int kExpandedWidth = 300;
const char* const kLabelColor = "#8AB4FF";
const char* const kGood = "#7BE0A0";
const char* const kFair = "#FFC857";
const char* const kBad = "#FF6B6B";

// Judges the exact rate, while the FPS row shows it rounded: 54.7 reads as 55 but has the fair
// colour.
QString fpsColor(double fps) {
    return QLatin1String(fps >= 55 ? kGood : fps >= 30 ? kFair : kBad);
}

QString msText(int64_t micros, int decimals) {
    return QString::number(static_cast<double>(micros) / 1000.0, 'f', decimals);
}

QString joinedWork(const std::vector<std::string>& work) {
    // The translation context is spelled out because a free function has no tr() of its own.
    if (work.empty()) return QCoreApplication::translate("tambrel::devmode::ui::PerfHudOverlay",
                                                         "(no named work)");
    QStringList parts;
    for (const std::string& w : work) parts << QString::fromStdString(w);
    return parts.join(QStringLiteral(" | "));
}

// The frame pacing chart over the newest 120 frames.
class FrameChart : public QWidget {
public:
    // Holds a plain reference: the parent overlay shares ownership of the recorder and so keeps it
    // alive while the chart can paint.
    FrameChart(const PerfHud& hud, QWidget* parent) : QWidget(parent), m_hud(hud) {
        setObjectName(QStringLiteral("perfHudChart"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        std::vector<widgets::FrameChartPainter::Frame> frames;
        const auto& all = m_hud.frames();
        // With 300 recorded frames the copy starts at index 180, with fewer than 120 at index 0.
        // The order stays oldest first.
        const size_t n = std::min<size_t>(all.size(), 120);
        for (size_t i = all.size() - n; i < all.size(); ++i) {
            frames.push_back({all[i].build, all[i].total});
        }
        QPainter painter(this);
        widgets::FrameChartPainter(std::move(frames), m_hud.frameIntervals())
            .paint(painter, QSizeF(size()));
    }

private:
    const PerfHud& m_hud;
};

}  // namespace

// ---- Frame probe --------------------------------------------------------------------------------

FrameProbe::FrameProbe(PerfHud& hud) : m_hud(hud) { qApp->installEventFilter(this); }

// At shutdown the application object may already be gone, and qApp is null then.
FrameProbe::~FrameProbe() {
    if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool FrameProbe::eventFilter(QObject* watched, QEvent* event) {
    // The first paint inside a frame marks the end of its build. Zero means no paint yet, so later
    // paints in the same frame leave the mark alone.
    if (event->type() == QEvent::Paint && m_inFrame && m_paintStart == 0) {
        m_paintStart = m_hud.now();
        return false;
    }
    // An update request sent to a QWindow starts a frame. One that arrives while another is being
    // timed passes through, as it would overwrite the running frame's mark.
    if (event->type() != QEvent::UpdateRequest || m_inFrame || !watched->isWindowType()) {
        return false;
    }
    // The window's own handling of the request is the frame: run it here, timed, and take the
    // event so it is not handled twice.
    m_inFrame = true;
    m_paintStart = 0;
    const int64_t start = m_hud.now();
    // A direct call to event() does not go through the application's filters, so this request is
    // not seen here again. The paint events raised inside it do come through the filter and set
    // m_paintStart.
    const bool handled = watched->event(event);
    const int64_t end = m_hud.now();
    m_inFrame = false;
    // A request that led to no paint is not recorded. The start and the first paint each fill two
    // slots, so build and raster join without a gap: start 1000, first paint 5000 and end 12000
    // give stretches of 4000 and 7000.
    if (m_paintStart != 0) {
        m_hud.recordFrames({FrameTiming{start, start, m_paintStart, m_paintStart, end}});
    }
    return handled;
}

// ---- Panel --------------------------------------------------------------------------------------

PerfHudOverlay::PerfHudOverlay(std::shared_ptr<PerfHud> hud, QWidget* parent)
    : QWidget(parent), m_hud(std::move(hud)) {
    setObjectName(QStringLiteral("perfHudOverlay"));
    setAttribute(Qt::WA_StyledBackground, false);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tr("Performance HUD"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(8);
    mono.setWeight(QFont::DemiBold);
    setFont(mono);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(3);
    // The panel is always as large as what it shows (the look may change its font later).
    column->setSizeConstraint(QLayout::SetFixedSize);
    m_rows = new QWidget(this);
    m_rows->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* grid = new QGridLayout(m_rows);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    grid->setColumnMinimumWidth(0, 70);
    // These texts are keys as well as captions: refresh() and valueOf() find a row's value through
    // them. A label changed here has to change in refresh() too, or its value stays blank.
    const char* labels[] = {"VSYNC", "FPS", "FRAMETIME", "1% / 0.1%", "CPU build", "GPU raster",
                            "PACING", "ROUTE"};
    int row = 0;
    for (const char* label : labels) {
        auto* name = new QLabel(QString::fromLatin1(label), m_rows);
        name->setObjectName(QStringLiteral("perfHudLabel"));
        name->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(kLabelColor)));
        auto* value = new QLabel(m_rows);
        value->setObjectName(QStringLiteral("perfHudValue:") + QLatin1String(label));
        // Plain text, so that markup characters in a route are shown and not read as tags.
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        grid->addWidget(name, row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    }
    column->addWidget(m_rows);
    m_chart = new FrameChart(*m_hud, this);
    column->addWidget(m_chart);
    m_notes = new QLabel(this);
    m_notes->setObjectName(QStringLiteral("perfHudNotes"));
    // Rich text for the coloured spans that refresh() builds, so the names put into them have to
    // be escaped first.
    m_notes->setTextFormat(Qt::RichText);
    m_notes->setWordWrap(true);
    m_notes->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(m_notes);
    m_buttons = new QWidget(this);
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 2, 0, 0);
    const auto addButton = [this, buttons](const QString& text, const char* name,
                                           std::function<void()> action) {
        auto* button = new QPushButton(text, m_buttons);
        button->setObjectName(QLatin1String(name));
        button->setFlat(true);
        button->setMinimumHeight(28);
        button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #333333; "
                                             "border: none; padding: 2px 8px; }"));
        connect(button, &QPushButton::clicked, this, std::move(action));
        buttons->addWidget(button);
    };
    addButton(tr("copy"), "perfHudCopy", [this] {
        QGuiApplication::clipboard()->setText(QString::fromStdString(m_hud->report()));
    });
    addButton(tr("clear"), "perfHudClear", [this] { m_hud->clear(); });
    // setEnabled() returns a task that is left to run on its own; the panel does not take itself
    // down here.
    addButton(tr("hide"), "perfHudHide", [this] {
        startDetached(m_hud->setEnabled(false), "PerfHud", "switch the HUD off");
    });
    column->addWidget(m_buttons);
    // The cross is in no layout: resizeEvent() places it, and it is raised to stay above the other
    // parts.
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("perfHudClose"));
    m_close->setText(QStringLiteral("×"));
    m_close->setAccessibleName(tr("Close the performance HUD"));
    m_close->setFixedSize(28, 28);
    m_close->setStyleSheet(QStringLiteral("QToolButton { color: white; background: #444444; "
                                          "border-radius: 14px; border: none; }"));
    connect(m_close, &QToolButton::clicked, this, [this] {
        startDetached(m_hud->setEnabled(false), "PerfHud", "switch the HUD off");
    });
    m_stopwatch.start();
    // Roughly 60 refreshes a second. The VSYNC row counts these timeouts, so it shows that the UI
    // thread is running and is not a signal from the display.
    m_ticker.setInterval(16);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        ++m_ticks;
        refresh();
    });
    m_ticker.start();
    connect(m_hud.get(), &PerfHud::revisionChanged, this, [this] { refresh(); });
    // Has to come last: it sizes the parts and calls refresh(), so the widgets must exist by now.
    setExpanded(false);
}

PerfHudOverlay::~PerfHudOverlay() { m_ticker.stop(); }

void PerfHudOverlay::setExpanded(bool expanded) {
    // Set before refresh(), which chooses the number of note lines by it.
    m_expanded = expanded;
    m_buttons->setVisible(expanded);
    m_chart->setFixedHeight(expanded ? 70 : 46);
    const int panelWidth = expanded ? kExpandedWidth : kCompactWidth;
    for (QWidget* part : {m_rows, m_chart, static_cast<QWidget*>(m_notes), m_buttons}) {
        part->setFixedWidth(panelWidth - 16);
    }
    // Text first, then size: adjustSize() has to measure the labels as refresh() left them.
    refresh();
    adjustSize();
    m_close->raise();
}

QString PerfHudOverlay::valueOf(const QString& label) const {
    auto* value = m_rows->findChild<QLabel*>(QStringLiteral("perfHudValue:") + label);
    return value != nullptr ? value->text() : QString();
}

QStringList PerfHudOverlay::noteLines() const { return m_noteLines; }

void PerfHudOverlay::refresh() {
    const PerfHud& hud = *m_hud;
    // Writes only what differs. This runs on each tick, and a new text or style sheet can cost a
    // layout or a restyle. A label without a row is ignored.
    const auto set = [this](const char* label, const QString& text, const QString& color) {
        auto* value = m_rows->findChild<QLabel*>(QStringLiteral("perfHudValue:") +
                                                 QLatin1String(label));
        if (value == nullptr) return;
        if (value->text() != text) value->setText(text);
        const QString style = QStringLiteral("color: %1;").arg(color);
        if (value->styleSheet() != style) value->setStyleSheet(style);
    };
    // 83456 ms is shown as 01:23.456: 83456 / 60000 = 1 minute, 83 % 60 = 23 seconds and 456 left
    // over. The minutes do not wrap at 60.
    const qint64 ms = m_stopwatch.elapsed();
    set("VSYNC",
        QStringLiteral("v%1  %2:%3.%4")
            .arg(m_ticks)
            .arg(ms / 60000, 2, 10, QLatin1Char('0'))
            .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0')),
        QStringLiteral("white"));
    const double fps = hud.fpsOver();
    set("FPS", QString::number(std::lround(fps)), fpsColor(fps));
    // Points into the recorder's own container, so it is used only within this call. It is null
    // before the first frame, and the three frame rows then show a dash.
    const FrameSample* newest = hud.frames().empty() ? nullptr : &hud.frames().back();
    if (newest != nullptr) {
        // A frame at 60 per second lasts about 16.7 ms. So 12 ms is good, 20 ms is fair, and 33 ms
        // or more is bad.
        const double total = static_cast<double>(newest->total) / 1000.0;
        set("FRAMETIME", msText(newest->total, 1) + QStringLiteral(" ms"),
            QLatin1String(total >= 33.0 ? kBad : total >= 16.7 ? kFair : kGood));
        set("CPU build", msText(newest->build, 1) + QStringLiteral(" ms"), QStringLiteral("#6C9BFF"));
        set("GPU raster", msText(newest->raster, 1) + QStringLiteral(" ms"),
            QStringLiteral("#FF9F5A"));
    } else {
        set("FRAMETIME", QStringLiteral("-"), QStringLiteral("white"));
        set("CPU build", QStringLiteral("-"), QStringLiteral("#6C9BFF"));
        set("GPU raster", QStringLiteral("-"), QStringLiteral("#FF9F5A"));
    }
    const double low1 = hud.lowFps(1);
    set("1% / 0.1%",
        QStringLiteral("%1 / %2 fps").arg(std::lround(low1)).arg(std::lround(hud.lowFps(0.1))),
        fpsColor(low1));
    set("PACING",
        QStringLiteral("σ %1 ms  jank %2  stall %3")
            .arg(hud.paceJitterMs(), 0, 'f', 1)
            .arg(hud.jankCount())
            .arg(hud.stalls().size()),
        QStringLiteral("#5EEAD4"));
    set("ROUTE", QString::fromStdString(hud.route()), QStringLiteral("white"));

    QStringList notes;
    const int jankLines = m_expanded ? 6 : 2;
    const auto& frames = hud.frames();
    int shown = 0;
    // Walks back from the newest frame. i is one past the frame it stands for, so the unsigned
    // counter ends at 0 without wrapping. A janky frame drops out of the notes once 90 newer ones
    // exist.
    for (size_t i = frames.size(), seen = 0; i > 0 && seen < 90 && shown < jankLines; --i, ++seen) {
        const FrameSample& f = frames[i - 1];
        if (f.total < PerfHud::kJankMicros) continue;
        // The last two values go in through one arg() call, which replaces both in a single pass.
        // A percent sign in a work name is therefore not taken for a placeholder.
        notes << QStringLiteral("<span style=\"color:%1\">#%2 %3ms %4</span>")
                     .arg(QLatin1String(kFair))
                     .arg(f.number)
                     .arg(msText(f.total, 0), joinedWork(f.namedWork).toHtmlEscaped());
        ++shown;
    }
    const int stallLines = m_expanded ? 5 : 1;
    shown = 0;
    // Newest first. Stalls have no age limit here, so the latest one stays listed for as long as
    // the recorder keeps it.
    for (auto it = hud.stalls().rbegin(); it != hud.stalls().rend() && shown < stallLines;
         ++it, ++shown) {
        notes << QStringLiteral("<span style=\"color:%1\">STALL +%2ms %3</span>")
                     .arg(QLatin1String(kBad), msText(it->blocked, 0),
                          joinedWork(it->namedWork).toHtmlEscaped());
    }
    // Keeps a copy without tags for noteLines(). The work names were escaped above, so the pattern
    // matches only the spans written here.
    m_noteLines.clear();
    for (const QString& note : notes) {
        QString plain = note;
        plain.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        m_noteLines << plain;
    }
    const QString text = notes.join(QStringLiteral("<br>"));
    if (m_notes->text() != text) m_notes->setText(text);
    // Hiding the empty label lets the fixed-size layout close the gap.
    m_notes->setVisible(!notes.isEmpty());
    // The chart reads the recorder only while painting, so it has to be told to repaint.
    m_chart->update();
}

void PerfHudOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_close->move(width() - m_close->width(), 0);
    m_close->raise();
}

void PerfHudOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Nearly opaque: the coloured figures stay readable over the light looks too.
    painter.setBrush(QColor(0, 0, 0, 235));
    // The box stops 5 pixels short of the top and right edges, so the cross sticks out over its
    // corner.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0, 5, -5, 0), 4, 4);
}

// Rows, chart and notes let the mouse through, so a click on them ends here too. The buttons and
// the cross take their own clicks.
void PerfHudOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setExpanded(!m_expanded);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// ---- The layer's HUD ----------------------------------------------------------------------------

DevmodePerfHud::DevmodePerfHud(std::shared_ptr<devmode::PerfHud> hud, PreferenceStore* preferences,
                               std::optional<std::string> pkBaseInUse)
    : m_hud(std::move(hud)), m_preferences(preferences), m_pkBaseInUse(std::move(pkBaseInUse)) {
    // The probe is installed or removed before listeners hear of the switch.
    connect(m_hud.get(), &devmode::PerfHud::enabledChanged, this, [this](bool on) {
        follow(on);
        emit onChanged(on);
    });
    // The recorder may have been enabled before this object existed, and no signal would tell of
    // that.
    follow(m_hud->enabled());
}

// Members are destroyed in reverse order of declaration, so the probe goes before this object's
// share of the recorder it refers to.
DevmodePerfHud::~DevmodePerfHud() = default;

// Repeating a value changes nothing: a running probe is kept. Dropping the probe takes its filter
// off the application.
void DevmodePerfHud::follow(bool on) {
    if (on && !m_probe) m_probe = std::make_unique<FrameProbe>(*m_hud);
    if (!on) m_probe.reset();
}

// The panel has no parent yet, and it shares the recorder, so it does not depend on this object
// staying alive.
QWidget* DevmodePerfHud::makeOverlay() { return new PerfHudOverlay(m_hud); }

QString DevmodePerfHud::bannerText() const {
    return m_preferences != nullptr ? overrideBannerText(*m_preferences, m_pkBaseInUse) : QString();
}

state::Override perfHudOverride() {
    return widgets::perfHudProvider.overrideWith([](state::Ref& ref) {
        PreferenceStore* preferences = nullptr;
        // The HUD works without preferences: if the store cannot be read, the pointer stays null
        // and bannerText() is empty. A failure in the reads further down is not caught here.
        try {
            preferences = ref.read(preferenceStoreProvider);
        } catch (...) {
            preferences = nullptr;
        }
        return std::shared_ptr<widgets::PerfHud>(
            std::make_shared<DevmodePerfHud>(ref.read(devmode::perfHudModelProvider), preferences,
                                             ref.read(pluralkit::pkBaseUrlProvider)));
    });
}

}  // namespace tambrel::devmode::ui
