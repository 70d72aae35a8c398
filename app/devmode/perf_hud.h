#pragma once

// The performance HUD's recorder: frame timings, event-loop stalls, named spans of work and
// provider updates, with the figures and the plain-text report built from them. One per
// container (perfHudProvider); the screens feed it frames and show its figures.
//
// Times are microseconds of one monotonic timeline (the injected `now`). Frames arrive through
// recordFrames from whoever watches the window's painting; the 8 ms tick that finds stalls and
// the one-second window of provider counts run on timers while the sampler runs. Everything is
// recorded only while the sampler runs, and the rings are capped, so an idle HUD costs nothing.
//
// UI thread only. The preferences given (may be null) outlive the recorder.

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/perf_spans.h"
#include "core/state/state_container.h"

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::devmode {

inline constexpr const char* kPerfHudKey = "wizmode_perf_hud";

// One frame as the window reports it: the start of the update (the frame's vsync), build
// (layout and polish) and raster (painting) phases.
struct FrameTiming {
    int64_t vsyncStart = 0;
    int64_t buildStart = 0;
    int64_t buildFinish = 0;
    int64_t rasterStart = 0;
    int64_t rasterFinish = 0;
};

struct FrameSample {
    int64_t number = 0;
    int64_t time = 0;  // raster finish
    int64_t build = 0;
    int64_t raster = 0;
    int64_t total = 0;
    std::string route;
    std::vector<std::string> namedWork;
};

struct StallSample {
    int64_t time = 0;
    int64_t blocked = 0;
    std::string route;
    std::vector<std::string> namedWork;
};

struct PerfSpan {
    std::string name;
    int64_t start = 0;
    int64_t end = 0;
    bool async = false;
};

class PerfHud : public QObject, public SpanRecorder {
    Q_OBJECT
public:
    static constexpr size_t kMaxFrames = 1800;
    static constexpr size_t kMaxStalls = 200;
    static constexpr size_t kMaxSpans = 400;
    static constexpr int64_t kJankMicros = 16700;
    static constexpr int64_t kTickMicros = 8000;
    static constexpr int64_t kStallMicros = 12000;
    static constexpr int64_t kMinSpanMicros = 2000;

    using Now = std::function<int64_t()>;
    // `now` defaults to a steady clock in microseconds.
    explicit PerfHud(PreferenceStore* preferences, Now now = {});
    ~PerfHud() override;

    [[nodiscard]] bool enabled() const { return m_enabled; }
    [[nodiscard]] int64_t revision() const { return m_revision; }
    [[nodiscard]] const std::deque<FrameSample>& frames() const { return m_frames; }
    [[nodiscard]] const std::deque<StallSample>& stalls() const { return m_stalls; }
    [[nodiscard]] const std::deque<PerfSpan>& spans() const { return m_spans; }
    [[nodiscard]] const std::string& route() const { return m_route; }
    [[nodiscard]] int64_t recordingStart() const { return m_recordingStart; }
    [[nodiscard]] int64_t now() const { return m_now(); }

    // Starts or stops the sampler; with `store`, keeps the choice under "wizmode_perf_hud".
    // A failed write reaches the caller; the sampler has already changed.
    QCoro::Task<void> setEnabled(bool wanted, bool store = true);
    // The start-up restore: the stored choice, without writing it back, unless the sampler was
    // switched meanwhile.
    QCoro::Task<void> restore();
    void clear();

    void setRoute(std::string route) { m_route = std::move(route); }
    // Frames in the order they were shown. Nothing while the sampler is off.
    void recordFrames(const std::vector<FrameTiming>& frames);
    // One tick of the stall timer at `now` (the timer calls it; tests call it with set times).
    void onTick(int64_t now);
    // A piece of work that ran from start to end; kept when the sampler runs and it took at
    // least 2 ms.
    void addSpan(std::string name, int64_t start, int64_t end, bool async = false) override;
    [[nodiscard]] bool recordingSpans() const override { return m_enabled; }
    [[nodiscard]] int64_t spanClockMicros() const override { return m_now(); }
    // Runs `work` and records it as a span.
    template <class F>
    decltype(auto) timeSpan(const std::string& name, F&& work) {
        if (!m_enabled) return work();
        const int64_t start = m_now();
        struct Finish {
            PerfHud* hud;
            const std::string& name;
            int64_t start;
            ~Finish() { hud->addSpan(name, start, hud->m_now()); }
        } finish{this, name, start};
        return work();
    }
    // One update of the named provider (the container's observer calls it).
    void providerUpdated(const std::string& name);
    // Empties the one-second window of provider counts (its timer calls it).
    void resetProviderWindow() { m_providerWindow.clear(); }

    // ---- Figures ----
    [[nodiscard]] std::vector<std::string> namedWorkBetween(int64_t from, int64_t to) const;
    [[nodiscard]] double fpsOver(int64_t windowMicros = 1000000) const;
    // p in percent: 1 or 0.1.
    [[nodiscard]] double lowFps(double p) const;
    [[nodiscard]] std::vector<int64_t> frameIntervals() const;
    [[nodiscard]] double paceJitterMs() const;
    [[nodiscard]] int jankCount() const;
    [[nodiscard]] std::string report() const;

signals:
    void enabledChanged(bool on);
    void revisionChanged();

private:
    void startSampler();
    void stopSampler();
    void bump();

    PreferenceStore* m_preferences;
    Now m_now;
    bool m_enabled = false;
    int64_t m_revision = 0;
    int64_t m_switches = 0;  // counts every start and stop, for restore()
    std::deque<FrameSample> m_frames;
    std::deque<StallSample> m_stalls;
    std::deque<PerfSpan> m_spans;
    std::map<std::string, int64_t> m_providerTotals;
    std::map<std::string, int64_t> m_providerWindow;
    std::string m_route = "/";
    int64_t m_frameCounter = 0;
    int64_t m_recordingStart = 0;
    int64_t m_lastTick = 0;
    QTimer m_tick;
    QTimer m_window;
};

// The container's recorder, over its preferences.
extern const state::Provider<std::shared_ptr<PerfHud>> perfHudModelProvider;

}  // namespace tambrel::devmode
