#include "fronts/ui/front_history_rail.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/async/release_on_worker.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/ui/provider_binding.h"
#include "deck/front_history_model.h"
#include "fronts/front_queries.h"
#include "fronts/ui/front_bucket_column.h"
#include "fronts/ui/timeline_index_provider.h"
#include "systems/clock_provider.h"
#include "widgets/look.h"

namespace tambrel::fronts::ui {

namespace {

int64_t wholeMs(Instant from, Instant to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

FrontHistoryRail::FrontHistoryRail(state::Container& container, QWidget* parent, GraphBuilder build)
    : QWidget(parent),
      m_container(container),
      m_build(std::move(build)),
      m_graph(std::make_shared<const FrontGraph>()) {
    setObjectName(QStringLiteral("frontHistoryRailHost"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_column = new FrontBucketColumn(
        FrontBucketColumn::Style::Rail, [this](double f) { scrubTo(f); },
        [this](double f) { zoomBy(f); }, this);
    column->addWidget(m_column);
    m_failure = new QLabel(tr("Couldn't draw the history"), this);
    m_failure->setObjectName(QStringLiteral("frontHistoryRailFailure"));
    m_failure->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_failure->setWordWrap(true);
    m_failure->setToolTip(
        tr("The front history could not be drawn here. It is tried again when "
           "the history changes."));
    widgets::setTextStyle(m_failure, shell::TextRole::LabelSmall);
    widgets::setTextRole(m_failure, widgets::TextColorRole::Secondary);
    m_failure->hide();
    column->addWidget(m_failure, 1);
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->watch(frontHistoryProvider, [this](const auto& history) { takeHistory(history); });
    m_binding->rebuildOn([this] { refresh(); }, deck::historyRangeProvider, deck::scrubAtProvider);
}

FrontHistoryRail::~FrontHistoryRail() {
    // A rail goes with its workspace on the UI thread (a switch of the viewed system tears the
    // old one down whole): a long history's graph is let go of on a worker, as a replaced one
    // is. Nothing of the rail reads it after this; its children never did.
    //
    // A build done but not yet taken keeps its graph in the future its watcher holds (the rail's
    // only watchers are its builds'): the watcher goes first, then the future's last copy on a
    // worker (or with the build's own task there, while the build still runs).
    for (QFutureWatcherBase* base : findChildren<QFutureWatcherBase*>(Qt::FindDirectChildrenOnly)) {
        auto* watcher = static_cast<QFutureWatcher<BuiltGraph>*>(base);
        QFuture<BuiltGraph> pending = watcher->future();
        delete watcher;
        if (pending.isValid()) releaseOnWorker(std::move(pending));
    }
    if (m_graph && m_graph->nodes.size() >= kTimelineIndexWorkerThreshold) {
        releaseOnWorker(std::move(m_graph));
    }
}

void FrontHistoryRail::takeHistory(const state::AsyncValue<std::vector<FrontEvent>>& history) {
    constexpr size_t kWorkerThreshold = 2000;
    if (history.isLoading()) return;  // the last graph stays while a new history is read
    const uint64_t ticket = ++m_historyTicket;
    if (!history.hasData()) return adoptGraph(std::make_shared<const FrontGraph>());
    std::shared_ptr<const std::vector<FrontEvent>> events = history.sharedValue();
    if (events->size() < kWorkerThreshold) {
        std::shared_ptr<const FrontGraph> graph;
        try {
            graph = std::make_shared<const FrontGraph>(m_build(*events));
        } catch (...) {
            return showFailure(describeException(std::current_exception()));
        }
        return adoptGraph(std::move(graph));
    }
    // The history is shared and never changes: the worker reads it as it is. The rail keeps its
    // last graph until the new one is built.
    auto* watcher = new QFutureWatcher<BuiltGraph>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket] {
        watcher->deleteLater();
        // Taken out of the future, so that the watcher going away later frees nothing here.
        BuiltGraph built = watcher->future().takeResult();
        if (ticket != m_historyTicket) {
            if (built.graph)
                releaseOnWorker(std::shared_ptr<const FrontGraph>(std::move(built.graph)));
            return;
        }
        if (!built.graph) return showFailure(built.failure);
        adoptGraph(std::move(built.graph));
    });
    // Nothing may escape the worker: a failure comes back as its text.
    watcher->setFuture(QtConcurrent::run([events, build = m_build]() -> BuiltGraph {
        try {
            return {std::make_shared<FrontGraph>(build(*events)), {}};
        } catch (...) {
            return {nullptr, describeException(std::current_exception())};
        }
    }));
}

void FrontHistoryRail::adoptGraph(std::shared_ptr<const FrontGraph> graph) {
    std::shared_ptr<const FrontGraph> old = std::exchange(m_graph, std::move(graph));
    if (old->nodes.size() >= kTimelineIndexWorkerThreshold) releaseOnWorker(std::move(old));
    ++m_generation;
    if (m_failed) {
        m_failed = false;
        m_failure->hide();
        m_column->show();
    }
    refresh();
}

void FrontHistoryRail::showFailure(const std::string& cause) {
    // Logged when the rail starts failing, not again for each history that fails after it.
    if (!m_failed) log(LogLevel::Error, "FrontHistoryRail", "could not draw the history: " + cause);
    // The buckets of an older history would tell of fronts that may no longer be so.
    std::shared_ptr<const FrontGraph> old =
        std::exchange(m_graph, std::make_shared<const FrontGraph>());
    if (old->nodes.size() >= kTimelineIndexWorkerThreshold) releaseOnWorker(std::move(old));
    ++m_generation;
    m_failed = true;
    m_column->hide();
    m_failure->show();
}

void FrontHistoryRail::refresh() {
    const Instant now(
        std::chrono::microseconds(m_container.read(systems::clockProvider)->nowMicros()));
    const deck::TimeWindow window =
        deck::historyWindow(m_container.read(deck::historyRangeProvider), now);
    m_window = std::pair(window.start, window.end);
    const int64_t span = wholeMs(window.start, window.end);
    const Instant scrub = m_container.read(deck::scrubAtProvider);
    const double position =
        span > 0 ? static_cast<double>(wholeMs(window.start, scrub)) / static_cast<double>(span)
                 : 1.0;
    const CellsKey key{m_generation, window.start, window.end};
    std::vector<BucketCell> cells = m_column->cells();
    if (m_cellsKey != key) {
        cells = railCells(frontChangeBuckets(*m_graph, kBuckets, window.start, window.end));
        m_cellsKey = key;
    }
    m_column->setData(std::move(cells), widgets::currentThemeLook().accent, position);
}

void FrontHistoryRail::scrubTo(double fraction) {
    if (!m_window) return;
    const int64_t span = wholeMs(m_window->first, m_window->second);
    const auto at = m_window->first +
                    std::chrono::milliseconds(
                        std::llround(static_cast<double>(span) * std::clamp(fraction, 0.0, 1.0)));
    m_container.notifier(deck::scrubAtProvider).set(at);
}

void FrontHistoryRail::zoomBy(double factor) {
    // The rail reports a small factor on every pinch update; the timeline zooms in steps.
    m_pinch *= factor;
    if (m_pinch >= 1.4) {
        m_pinch = 1;
        m_container.notifier(deck::historyRangeProvider).stepZoom(1);
    } else if (m_pinch <= 0.7) {
        m_pinch = 1;
        m_container.notifier(deck::historyRangeProvider).stepZoom(-1);
    }
}

}  // namespace tambrel::fronts::ui
