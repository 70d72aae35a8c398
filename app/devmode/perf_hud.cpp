/*
 * Records frames, stalls, spans and provider counts and works out the figures and the report from
 * them on demand. The 8 ms tick finds stalls by its own lateness, while the one-second timer
 * empties the window of provider counts. A slow frame or a stall copies the names of overlapping
 * spans and busy providers when it is recorded, so a span has to be added before the frame it
 * explains. Recorded frames, stalls and clear() raise the revision; spans and provider updates
 * don't.
 */
#include "devmode/perf_hud.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"

namespace tambrel::devmode {

namespace {

int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

}  // namespace

PerfHud::PerfHud(PreferenceStore* preferences, Now now)
    : m_preferences(preferences), m_now(now ? std::move(now) : Now(&steadyMicros)) {
    m_tick.setInterval(static_cast<int>(kTickMicros / 1000));
    // The lateness of this tick is what gets measured, so the timer's own error has to stay small.
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] { onTick(m_now()); });
    m_window.setInterval(1000);
    connect(&m_window, &QTimer::timeout, this, [this] { resetProviderWindow(); });
}

PerfHud::~PerfHud() = default;

void PerfHud::startSampler() {
    m_recordingStart = m_now();
    // The first tick measures from here; an older value would turn the time spent switched off
    // into a stall.
    m_lastTick = m_recordingStart;
    m_tick.start();
    m_window.start();
}

void PerfHud::stopSampler() {
    m_tick.stop();
    m_window.stop();
}

QCoro::Task<void> PerfHud::setEnabled(bool wanted, bool store) {
    // Asking for the present state neither restarts the timers nor signals, but it is still
    // written when store is set.
    if (wanted != m_enabled) {
        ++m_switches;
        if (wanted) {
            startSampler();
        } else {
            stopSampler();
        }
        m_enabled = wanted;
        emit enabledChanged(m_enabled);
    }
    if (store && m_preferences != nullptr) {
        QCoro::Task<bool> writing = m_preferences->setBool(kPerfHudKey, wanted);
        co_await std::move(writing);
    }
}

QCoro::Task<void> PerfHud::restore() {
    const int64_t before = m_switches;
    if (m_preferences == nullptr) co_return;
    bool stored = false;
    try {
        stored = m_preferences->getBool(kPerfHudKey).value_or(false);
    } catch (...) {
        stored = false;  // a value of another type reads as off
    }
    if (m_switches != before) co_return;
    QCoro::Task<void> switching = setEnabled(stored, false);
    co_await std::move(switching);
}

void PerfHud::bump() {
    ++m_revision;
    emit revisionChanged();
}

void PerfHud::clear() {
    m_frames.clear();
    m_stalls.clear();
    m_spans.clear();
    m_providerTotals.clear();
    m_providerWindow.clear();
    // The next frame gets number 1 again. m_lastTick stays, so clearing during a recording doesn't
    // disturb the stall measurement.
    m_frameCounter = 0;
    m_recordingStart = m_now();
    bump();
}

void PerfHud::recordFrames(const std::vector<FrameTiming>& frames) {
    if (!m_enabled || frames.empty()) return;
    for (const FrameTiming& f : frames) {
        FrameSample sample;
        // Counted from the vsync, so waiting before the build is included and total can exceed
        // build plus raster.
        sample.total = f.rasterFinish - f.vsyncStart;
        sample.number = ++m_frameCounter;
        sample.time = f.rasterFinish;
        sample.build = f.buildFinish - f.buildStart;
        sample.raster = f.rasterFinish - f.rasterStart;
        sample.route = m_route;
        // Looked up now, because the spans and the provider window it reads may have changed by
        // the time a report is made.
        if (sample.total >= kJankMicros) {
            sample.namedWork = namedWorkBetween(f.vsyncStart, f.rasterFinish);
        }
        m_frames.push_back(std::move(sample));
    }
    while (m_frames.size() > kMaxFrames) m_frames.pop_front();
    bump();
}

void PerfHud::onTick(int64_t now) {
    if (!m_enabled) return;
    // Only the time beyond the expected 8 ms counts: a gap of 20000 gives 12000 and is a stall,
    // 19900 gives 11900 and isn't.
    const int64_t blocked = now - m_lastTick - kTickMicros;
    // Moved on before the early return, so each gap is measured from the tick just before it.
    m_lastTick = now;
    if (blocked < kStallMicros) return;
    StallSample stall;
    stall.time = now;
    stall.blocked = blocked;
    stall.route = m_route;
    // The start works out as the previous tick, so the search covers the whole gap.
    stall.namedWork = namedWorkBetween(now - blocked - kTickMicros, now);
    m_stalls.push_back(std::move(stall));
    while (m_stalls.size() > kMaxStalls) m_stalls.pop_front();
    bump();
}

void PerfHud::addSpan(std::string name, int64_t start, int64_t end, bool async) {
    if (!m_enabled || end - start < kMinSpanMicros) return;
    m_spans.push_back(PerfSpan{std::move(name), start, end, async});
    while (m_spans.size() > kMaxSpans) m_spans.pop_front();
}

void PerfHud::providerUpdated(const std::string& name) {
    if (!m_enabled) return;
    ++m_providerTotals[name];
    ++m_providerWindow[name];
}

// Names up to three spans, longest first, then up to two providers. The range applies to spans
// only; provider counts are those since the window was last emptied.
std::vector<std::string> PerfHud::namedWorkBetween(int64_t from, int64_t to) const {
    std::vector<const PerfSpan*> hits;
    for (const PerfSpan& span : m_spans) {
        // Both ends are inclusive, so a span that only touches the range counts. The sort below
        // goes by its full length, not by the part inside.
        if (span.end >= from && span.start <= to) hits.push_back(&span);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const PerfSpan* a, const PerfSpan* b) {
        return a->end - a->start > b->end - b->start;
    });
    std::vector<std::string> out;
    for (size_t i = 0; i < hits.size() && i < 3; ++i) {
        out.push_back(hits[i]->name + "~ " +
                      fixed(static_cast<double>(hits[i]->end - hits[i]->start) / 1000.0, 2) +
                      "ms");
    }
    std::vector<std::pair<std::string, int64_t>> busy(m_providerWindow.begin(),
                                                      m_providerWindow.end());
    std::stable_sort(busy.begin(), busy.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (size_t i = 0; i < busy.size() && i < 2; ++i) {
        if (busy[i].second > 3) {
            out.push_back(busy[i].first + " x" + std::to_string(busy[i].second) + "/s");
        }
    }
    return out;
}

// The window ends at the newest frame, not at the present time, so the figure doesn't fall while
// nothing is painted. The divisor is the full window even when the frames cover less: 60 frames
// over 30 s give 2.
double PerfHud::fpsOver(int64_t windowMicros) const {
    if (m_frames.empty() || windowMicros <= 0) return 0;
    const int64_t newest = m_frames.back().time;
    int64_t count = 0;
    for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it) {
        // Stopping at the first older frame relies on frames arriving in time order.
        if (it->time < newest - windowMicros) break;
        ++count;
    }
    return static_cast<double>(count) / (static_cast<double>(windowMicros) / 1e6);
}

// Averages the durations of the slowest p percent of the newest 600 frames and turns that mean
// into a rate. With 600 frames, p = 1 takes ceil(6) = 6 of them and p = 0.1 takes ceil(0.6) = 1.
double PerfHud::lowFps(double p) const {
    const size_t n = std::min<size_t>(m_frames.size(), 600);
    if (n == 0) return 0;
    std::vector<int64_t> totals;
    totals.reserve(n);
    for (size_t i = m_frames.size() - n; i < m_frames.size(); ++i) {
        totals.push_back(m_frames[i].total);
    }
    std::sort(totals.begin(), totals.end());
    auto k = static_cast<size_t>(std::ceil(static_cast<double>(n) * p / 100.0));
    // At least one frame keeps the division below defined, and at most n keeps n - k from wrapping
    // around.
    k = std::clamp<size_t>(k, 1, n);
    double sum = 0;
    for (size_t i = n - k; i < n; ++i) sum += static_cast<double>(totals[i]);
    const double mean = sum / static_cast<double>(k);
    return mean <= 0 ? 0 : 1000000.0 / mean;
}

std::vector<int64_t> PerfHud::frameIntervals() const {
    const size_t n = std::min<size_t>(m_frames.size(), 121);
    std::vector<int64_t> out;
    // Starts at the second of the chosen frames, since each interval needs the one before: with
    // 1800 frames i runs from 1680. A single frame gives no interval.
    for (size_t i = m_frames.size() - n + 1; i < m_frames.size() && n > 1; ++i) {
        out.push_back(m_frames[i].time - m_frames[i - 1].time);
    }
    return out;
}

// The standard deviation of the intervals, so an even pace gives 0 however slow it is. Intervals
// of 16000 and 20000 have the mean 18000 and give 2.0 ms.
double PerfHud::paceJitterMs() const {
    const std::vector<int64_t> intervals = frameIntervals();
    if (intervals.size() < 2) return 0;
    double mean = 0;
    for (int64_t v : intervals) mean += static_cast<double>(v);
    mean /= static_cast<double>(intervals.size());
    double squares = 0;
    for (int64_t v : intervals) {
        const double d = static_cast<double>(v) - mean;
        squares += d * d;
    }
    return std::sqrt(squares / static_cast<double>(intervals.size())) / 1000.0;
}

int PerfHud::jankCount() const {
    return static_cast<int>(std::count_if(m_frames.begin(), m_frames.end(),
                                          [](const FrameSample& f) { return f.total >= kJankMicros; }));
}

std::string PerfHud::report() const {
    const auto ms = [](int64_t micros, int decimals) {
        return fixed(static_cast<double>(micros) / 1000.0, decimals);
    };
    const auto seconds = [this](int64_t time) {
        return fixed(static_cast<double>(time - m_recordingStart) / 1e6, 3);
    };
    std::string out = "Tambrel perf report\n";
    out += "frames=" + std::to_string(m_frames.size()) + " jank>=16.7ms=" +
           std::to_string(jankCount()) + " stalls=" + std::to_string(m_stalls.size()) + "\n";
    out += "t is seconds since recording started; frame# matches the HUD counter.\n";
    out += "avg=" + fixed(fpsOver(30000000), 1) + "fps 1%low=" + fixed(lowFps(1), 1) +
           " 0.1%low=" + fixed(lowFps(0.1), 1) + " pace-jitter=" + fixed(paceJitterMs(), 2) +
           "ms\n";
    out += "\nWorst frames (build/raster/total ms):\n";
    std::vector<const FrameSample*> worst;
    for (const FrameSample& f : m_frames) worst.push_back(&f);
    std::stable_sort(worst.begin(), worst.end(),
                     [](const FrameSample* a, const FrameSample* b) { return a->total > b->total; });
    for (size_t i = 0; i < worst.size() && i < 30; ++i) {
        const FrameSample& f = *worst[i];
        out += "#" + std::to_string(f.number) + " t=" + seconds(f.time) + " " + ms(f.build, 1) +
               "/" + ms(f.raster, 1) + "/" + ms(f.total, 1) + " " + f.route + " " +
               joined(f.namedWork, " | ") + "\n";
    }
    out += "\nStalls (event loop blocked):\n";
    size_t shown = 0;
    for (auto it = m_stalls.rbegin(); it != m_stalls.rend() && shown < 60; ++it, ++shown) {
        out += "t=" + seconds(it->time) + " +" + ms(it->blocked, 1) + "ms " + it->route + " " +
               joined(it->namedWork, " | ") + "\n";
    }
    out += "\nProvider updates (total):\n";
    std::vector<std::pair<std::string, int64_t>> totals(m_providerTotals.begin(),
                                                        m_providerTotals.end());
    std::stable_sort(totals.begin(), totals.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (size_t i = 0; i < totals.size() && i < 25; ++i) {
        out += std::to_string(totals[i].second) + "  " + totals[i].first + "\n";
    }
    return out;
}

// Without preferences the recorder still works, but setEnabled stores nothing and restore leaves
// the sampler as it is.
const state::Provider<std::shared_ptr<PerfHud>> perfHudModelProvider{
    "perfHudModelProvider", [](state::Ref& ref) {
        PreferenceStore* preferences = nullptr;
        try {
            preferences = ref.read(preferenceStoreProvider);
        } catch (...) {
            preferences = nullptr;  // a container without preferences keeps nothing
        }
        return std::make_shared<PerfHud>(preferences);
    }};

}  // namespace tambrel::devmode
