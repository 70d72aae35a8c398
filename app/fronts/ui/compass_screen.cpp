#include "fronts/ui/compass_screen.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <set>
#include <utility>

#include "core/async/release_on_worker.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/terminology.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "fronts/front_time_format.h"
#include "fronts/ui/chip_flow_layout.h"
#include "fronts/ui/front_bucket_column.h"
#include "fronts/ui/timeline_index_provider.h"
#include "members/member_order.h"
#include "shell/friendly_error.h"
#include "systems/clock_provider.h"
#include "widgets/back_gestures.h"
#include "widgets/loading_screen.h"
#include "widgets/look.h"
#include "widgets/small_pieces.h"

namespace tambrel::fronts::ui {

namespace {

Instant clockNow(state::Container& container) {
    return Instant(std::chrono::microseconds(container.read(systems::clockProvider)->nowMicros()));
}

// From this many events on, the graph takes longer than a frame to build.
constexpr size_t kGraphWorkerThreshold = 2000;

// A graph built on a worker, or what stopped it.
struct BuiltGraph {
    std::shared_ptr<const FrontGraph> graph;
    bool empty = true;
    std::exception_ptr error;
};

void releaseIfLong(std::shared_ptr<const FrontGraph> graph) {
    if (graph && graph->nodes.size() >= kTimelineIndexWorkerThreshold) {
        releaseOnWorker(std::move(graph));
    }
}

}  // namespace

CompassReadout::CompassReadout(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("compassReadout"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("compassReadoutTime"));
    widgets::setTextStyle(m_heading, shell::TextRole::TitleMedium, -1, 700);
    widgets::setTextRole(m_heading, widgets::TextColorRole::Primary);
    column->addWidget(m_heading);
    m_chipHost = new QWidget(this);
    new ChipFlowLayout(m_chipHost, 8);
    column->addWidget(m_chipHost);
    m_noOne = new QLabel(tr("No one fronting at this point."), this);
    m_noOne->setObjectName(QStringLiteral("compassNoOne"));
    m_noOne->setWordWrap(true);
    widgets::setTextRole(m_noOne, widgets::TextColorRole::Secondary);
    column->addWidget(m_noOne);
    column->addStretch(1);
}

void CompassReadout::setData(Instant at, const std::vector<graph::Member>& members) {
    m_heading->setText(tr("At %1").arg(toQString(formatDateTimeMinutes(at))));
    std::vector<std::string> ids;
    for (const graph::Member& m : members) ids.push_back(m.id);
    m_noOne->setVisible(members.empty());
    if (ids == m_shownIds && m_chips.size() == members.size()) return;
    m_shownIds = ids;
    for (QLabel* chip : m_chips) delete chip;
    m_chips.clear();
    const shell::ThemeLook& look = widgets::currentThemeLook();
    for (const graph::Member& m : members) {
        auto* chip = new QLabel(toQString(m.shownName()), m_chipHost);
        chip->setObjectName(QStringLiteral("compassMemberChip"));
        widgets::setTextRole(chip, widgets::TextColorRole::Primary);
        chip->setStyleSheet(QStringLiteral("#compassMemberChip { border: 1px solid %1; "
                                           "border-radius: 12px; padding: 4px 10px; }")
                                .arg(widgets::cssColor(look.border)));
        m_chipHost->layout()->addWidget(chip);
        m_chips.push_back(chip);
    }
    m_chipHost->updateGeometry();
}

CompassScreen::CompassScreen(QWidget* parent)
    : QWidget(parent), m_graph(std::make_shared<const FrontGraph>()) {
    setObjectName(QStringLiteral("compassScreen"));
}

CompassScreen::~CompassScreen() {
    // The screen goes on the UI thread as its route is left. A build done but not yet taken
    // keeps its graph in its watcher's future: the watcher goes first, then the future's last
    // copy on a worker (or with the build's own task there, while it still runs).
    for (QFutureWatcherBase* base : findChildren<QFutureWatcherBase*>(Qt::FindDirectChildrenOnly)) {
        auto* watcher = static_cast<QFutureWatcher<BuiltGraph>*>(base);
        QFuture<BuiltGraph> pending = watcher->future();
        delete watcher;
        if (pending.isValid()) releaseOnWorker(std::move(pending));
    }
    releaseIfLong(std::move(m_graph));
}

void CompassScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container) return;
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

void CompassScreen::bind(state::Container& container) {
    if (m_container) return;
    m_container = &container;
    // A page of its own: a back button over the compass, and the keys and the mouse's back
    // button leave it too.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 8, 8, 0);
    bar->addWidget(new widgets::RoundBackButton(this));
    bar->addStretch(1);
    column->addLayout(bar);
    widgets::installBackGestures(this);
    m_stack = new QStackedLayout();
    column->addLayout(m_stack, 1);
    m_loading = new widgets::LoadingScreen(tr("Loading"), this);
    m_stack->addWidget(m_loading);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("compassNotice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    widgets::setTextRole(m_notice, widgets::TextColorRole::Secondary);
    m_stack->addWidget(m_notice);
    m_body = new QWidget(this);
    auto* row = new QHBoxLayout(m_body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_strip = new FrontBucketColumn(
        FrontBucketColumn::Style::Compass, [this](double f) { scrubTo(f); },
        [this](double f) { zoomBy(f); }, m_body);
    m_strip->setFixedWidth(kStripWidth);
    row->addWidget(m_strip);
    m_readout = new CompassReadout(m_body);
    row->addWidget(m_readout, 1);
    m_stack->addWidget(m_body);
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    // Every new history list counts as another list, whatever it holds. The graph is built
    // here, from the provider's own list: scrubbing and zooming never copy the history.
    m_binding->watch(frontHistoryProvider, [this](const auto& history) {
        if (history.hasError()) {
            m_history = History::Failed;
            // The screen says what failed in a plain sentence; the log keeps the cause.
            m_historyError =
                shell::friendlyErrorSentence(history.error(), "read the front history");
            logError("compass",
                     "the front history could not be read: " + errorMessage(history.error()));
        } else if (history.isLoading() && m_history == History::Loaded) {
            return;  // the last history stays on screen while a new one is read
        } else if (!history.hasData()) {
            m_history = History::Loading;
        } else {
            return takeHistory(history.sharedValue());
        }
        // A build still running is for a list this one replaces.
        ++m_historyTicket;
        refresh();
    });
    m_binding->watch(members::membersProvider, [this](const auto& members) {
        m_members = members.hasData() ? members.value() : graph::SharedMembers{};
        refresh();
    });
    m_binding->rebuildOn([this] { refresh(); }, terminologyProvider);
}

void CompassScreen::takeHistory(std::shared_ptr<const std::vector<FrontEvent>> events) {
    const uint64_t ticket = ++m_historyTicket;
    if (events->size() < kGraphWorkerThreshold) {
        return adoptGraph(std::make_shared<const FrontGraph>(buildFrontGraph(*events)),
                          events->empty());
    }
    // The list is shared and never changes: the worker reads it as it is. Until its graph is
    // built the screen keeps what it shows (the loading page the first time).
    auto* watcher = new QFutureWatcher<BuiltGraph>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket] {
        watcher->deleteLater();
        // Taken out of the future, so that the watcher going away later frees nothing here.
        BuiltGraph built = watcher->future().takeResult();
        if (ticket != m_historyTicket) return releaseIfLong(std::move(built.graph));
        if (built.error) {
            m_history = History::Failed;
            m_historyError = shell::friendlyErrorSentence(built.error, "read the front history");
            logError("compass",
                     "the front history could not be read: " + errorMessage(built.error));
            return refresh();
        }
        adoptGraph(std::move(built.graph), built.empty);
    });
    // Nothing may escape the worker: a failure comes back as its exception.
    watcher->setFuture(QtConcurrent::run([events = std::move(events)]() -> BuiltGraph {
        try {
            return {std::make_shared<const FrontGraph>(buildFrontGraph(*events)), events->empty(),
                    nullptr};
        } catch (...) {
            return {nullptr, true, std::current_exception()};
        }
    }));
}

void CompassScreen::adoptGraph(std::shared_ptr<const FrontGraph> graph, bool empty) {
    m_history = History::Loaded;
    m_historyEmpty = empty;
    releaseIfLong(std::exchange(m_graph, std::move(graph)));
    ++m_historyGeneration;
    ++m_builds;
    refresh();
}

void CompassScreen::scrubTo(double fraction) {
    m_scrub = std::clamp(fraction, 0.0, 1.0);
    refresh();
}

void CompassScreen::zoomBy(double factor) {
    m_zoom = std::clamp(m_zoom * factor, kMinZoom, kMaxZoom);
    refresh();
}

void CompassScreen::refresh() {
    if (m_container == nullptr || m_stack == nullptr) return;
    if (m_history == History::Failed) {
        m_notice->setText(toQString(m_container->read(terminologyProvider).frontWord()) +
                          tr(" history error: ") + toQString(m_historyError));
        m_stack->setCurrentWidget(m_notice);
        return;
    }
    if (m_history == History::Loading) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    // Events that name nobody make no node: with only those there is nothing to measure from,
    // which reads the same as no history at all.
    if (m_historyEmpty || m_graph->nodes.empty()) {
        m_notice->setText(tr("No front history yet."));
        m_stack->setCurrentWidget(m_notice);
        m_scrubbed.reset();
        m_buckets.clear();
        return;
    }
    const Instant now = clockNow(*m_container);
    const Instant first = m_graph->nodes.front().start;
    const std::pair<uint64_t, double> key(m_historyGeneration, m_zoom);
    if (m_cacheKey != key) {
        // The end of an open last node stays where it was when the buckets were cut.
        const Instant last = m_graph->nodes.back().end.value_or(now);
        m_buckets = bucketFrontGraph(*m_graph, compassBucketCount(m_zoom), last, first, now);
        m_cells = compassCells(*m_graph, m_buckets);
        m_cacheKey = key;
    }
    const Instant last = m_graph->nodes.back().end.value_or(now);
    const double span = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count());
    m_scrubbed = first + std::chrono::milliseconds(std::llround(span * m_scrub));
    const std::vector<std::string> ids = membersFrontingAt(*m_graph, *m_scrubbed);
    const std::set<std::string> fronting(ids.begin(), ids.end());
    std::vector<graph::Member> shown;
    for (const graph::Member& m : m_members) {
        if (fronting.count(m.id) != 0) shown.push_back(m);
    }
    m_strip->setData(m_cells, widgets::currentThemeLook().accent, m_scrub);
    m_readout->setData(*m_scrubbed, shown);
    m_stack->setCurrentWidget(m_body);
}

}  // namespace tambrel::fronts::ui
