#pragma once

// A watchdog of the UI thread's event loop for the UI stall benchmark. Every event the
// application delivers on the UI thread (WatchedApplication::notify) is one step, from the
// outermost delivery to its return; a nested event loop ends the step it runs in when it waits
// (the dispatcher's aboutToBlock), and what the outer handler does after the nested loop is a
// step of its own. The benchmark's own synchronous calls into the application (a click, a
// navigation) are steps as well (StallWatchdog::driverStep). Steps are counted against the
// action the benchmark names (beginAction … endAction); each action keeps its longest step and
// every step over 16 ms.
//
// A step's name is the receiver's class and objectName (or the nearest named ancestor) and the
// event type; queued calls and coroutine resumptions arrive as MetaCall, Timer and FutureCallOut
// events to the context object, which names them as far as the event can. What held the thread
// comes from its stack: a thread of the watchdog's own samples the UI thread's stack (a signal
// to that thread, backtrace() in its handler) while one step has run for more than 16 ms, every
// 8 ms, and the samples are named afterwards (addr2line on this program, dladdr elsewhere).
//
// A step is excused up to 50 ms when a progress indicator was showing (a QProgressBar, or a
// widget whose class names a progress, spinner or busy mark) and work ran off the UI thread
// (the global thread pool had an active thread) while it ran.
//
// Test support for the benchmark only; one instance per process, made and used on the UI thread.

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QMetaEnum>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tambrel::bench {

inline constexpr double kStepGoalMs = 16.0;
inline constexpr double kProgressStepGoalMs = 50.0;

// One sample of the UI thread's stack, innermost frame first.
struct StackSample {
    std::vector<void*> frames;
};

// One step of the UI thread.
struct StallStep {
    double ms = 0;
    QString name;  // receiver, event
    bool progressShown = false;
    bool offThreadWork = false;
    std::vector<StackSample> samples;
    [[nodiscard]] bool excused() const {
        return progressShown && offThreadWork && ms <= kProgressStepGoalMs;
    }
};

// What one action of the benchmark did to the UI thread.
struct ActionStalls {
    QString action;
    QString problem;  // what could not be done, if anything
    int steps = 0;
    double busyMs = 0;  // all its steps together
    StallStep longest;
    std::vector<StallStep> over;  // every step over 16 ms, in order
};

namespace detail {

// The samples the signal handler writes: a ring of fixed slots, each tagged with the serial of
// the step it was taken in (0 while free or being written).
inline constexpr int kSampleSlots = 2048;
inline constexpr int kSampleDepth = 96;
struct SampleSlot {
    std::atomic<uint64_t> serial{0};
    int depth = 0;
    std::array<void*, kSampleDepth> frames{};
};
inline std::array<SampleSlot, kSampleSlots> g_slots;
inline std::atomic<uint32_t> g_nextSlot{0};
inline std::atomic<uint64_t> g_stepSerial{0};

inline void sampleHandler(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {
    const int saved = errno;
    const uint64_t serial = g_stepSerial.load(std::memory_order_acquire);
    SampleSlot& slot = g_slots[g_nextSlot.fetch_add(1, std::memory_order_relaxed) % kSampleSlots];
    slot.serial.store(0, std::memory_order_relaxed);
    slot.depth = backtrace(slot.frames.data(), kSampleDepth);
    slot.serial.store(serial, std::memory_order_release);
    errno = saved;
}

inline bool progressLike(const QObject* object) {
    if (qobject_cast<const QProgressBar*>(object) != nullptr) return true;
    for (const QMetaObject* m = object->metaObject(); m != nullptr; m = m->superClass()) {
        const QLatin1String name(m->className());
        if (name.contains(QLatin1String("Progress")) || name.contains(QLatin1String("Spinner")) ||
            name.contains(QLatin1String("Busy"))) {
            return true;
        }
    }
    return false;
}

inline QString eventTypeName(int type) {
    static const QMetaEnum types =
        QEvent::staticMetaObject.enumerator(QEvent::staticMetaObject.indexOfEnumerator("Type"));
    const char* key = types.valueToKey(type);
    return key != nullptr ? QString::fromLatin1(key) : QStringLiteral("event %1").arg(type);
}

inline QString describeReceiver(QObject* receiver) {
    if (receiver == nullptr) return QStringLiteral("(gone)");
    QString out = QString::fromLatin1(receiver->metaObject()->className());
    if (!receiver->objectName().isEmpty()) return out + QLatin1Char(' ') + receiver->objectName();
    for (QObject* p = receiver->parent(); p != nullptr; p = p->parent()) {
        if (!p->objectName().isEmpty()) return out + QStringLiteral(" in ") + p->objectName();
    }
    return out;
}

}  // namespace detail

class StallWatchdog {
public:
    StallWatchdog() : m_ui(pthread_self()) {
        // backtrace() loads the unwinder on its first call; that must not happen in the handler.
        void* warm[4];
        (void)backtrace(warm, 4);
        m_signal = SIGRTMIN + 5;
        struct sigaction action {};
        action.sa_sigaction = &detail::sampleHandler;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(m_signal, &action, nullptr);
        m_sampler = std::thread([this] { sampleLoop(); });
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
            QObject::connect(
                dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                [this] { blocking(); }, Qt::DirectConnection);
        }
    }
    ~StallWatchdog() {
        m_stop.store(true);
        m_sampler.join();
        signal(m_signal, SIG_IGN);
    }
    StallWatchdog(const StallWatchdog&) = delete;
    StallWatchdog& operator=(const StallWatchdog&) = delete;

    // Steps from here on count for `action`, until endAction.
    void beginAction(const QString& action) {
        m_current = std::make_unique<ActionStalls>();
        m_current->action = action;
    }
    // Marks what the action could not do (it stays in the table, with the reason).
    void fail(const QString& problem) {
        if (m_current && m_current->problem.isEmpty()) m_current->problem = problem;
    }
    ActionStalls endAction() {
        ActionStalls out = m_current ? std::move(*m_current) : ActionStalls{};
        m_current.reset();
        return out;
    }

    // Runs `call` (the benchmark's own call into the application, which waits for nothing) as
    // one step named `name`.
    void driverStep(const QString& name, const std::function<void()>& call) {
        enter(nullptr, 0, name);
        call();
        leave();
    }

    // WatchedApplication's notify.
    void enter(QObject* receiver, int type, const QString& driverName = {}) {
        ++m_depth;
        m_frames.push_back({QPointer<QObject>(receiver), type, driverName});
        if (receiver != nullptr && (type == QEvent::Show || type == QEvent::Hide) &&
            receiver->isWidgetType() && detail::progressLike(receiver)) {
            trackProgress(static_cast<QWidget*>(receiver));
        }
        if (!m_open) open(m_depth);
    }
    void leave() {
        if (m_open && m_depth == m_openDepth) close();
        m_frames.pop_back();
        --m_depth;
        // Back in an outer handler after its nested loop waited: the rest is a step of its own.
        if (!m_open && m_depth > 0) open(m_depth, QStringLiteral(" (after a nested loop)"));
    }

    // Names what held the thread in `samples` (innermost frame first): the handler (the
    // outermost function of the application in the stack), the innermost function of the
    // application (with the share of samples it was in), and the innermost frame that is not
    // the standard library's, when it is not the application's.
    [[nodiscard]] QString heldBy(const std::vector<StackSample>& samples) {
        if (samples.empty()) return {};
        std::map<QString, int> inner;
        std::map<QString, int> outer;
        std::map<QString, std::map<QString, int>> tops;
        for (const StackSample& s : samples) {
            QString innermost;
            QString outermost;
            QString top;
            for (void* frame : s.frames) {
                const QString name = symbol(frame);
                if (name.isEmpty()) continue;
                if (top.isEmpty() && innermost.isEmpty() && !libraryNoise(name)) top = name;
                if (ownCode(name)) {
                    if (innermost.isEmpty()) innermost = name;
                    outermost = name;
                }
            }
            const QString key = innermost.isEmpty() ? top : innermost;
            ++inner[key];
            if (!outermost.isEmpty()) ++outer[outermost];
            if (!top.isEmpty() && top != key) ++tops[key][top];
        }
        const auto most = [](const std::map<QString, int>& counts) {
            return std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            });
        };
        const auto best = most(inner);
        QString out;
        if (!outer.empty()) {
            const QString& handler = most(outer)->first;
            if (handler != best->first) out = handler + QStringLiteral(" … ");
        }
        out += best->first;
        if (samples.size() > 1) {
            out += QStringLiteral(" [%1/%2]").arg(best->second).arg(samples.size());
        }
        if (const auto t = tops.find(best->first); t != tops.end()) {
            out += QStringLiteral(" in ") + most(t->second)->first;
        }
        if (qEnvironmentVariableIsSet("TAMBREL_STALL_CHAINS")) out += chainsOf(samples);
        return out;
    }

    // The application's frames of the samples' most frequent call chains, outermost first, one
    // line each with its count of samples (TAMBREL_STALL_CHAINS): what the handler called on the
    // way to the function that held the thread.
    [[nodiscard]] QString chainsOf(const std::vector<StackSample>& samples) {
        std::map<QString, int> chains;
        for (const StackSample& s : samples) {
            QStringList own;
            for (void* frame : s.frames) {
                const QString name = symbol(frame);
                if (!ownCode(name) || (!own.isEmpty() && own.back() == name)) continue;
                own.push_back(name);
            }
            std::reverse(own.begin(), own.end());
            ++chains[own.join(QStringLiteral(" → "))];
        }
        std::vector<std::pair<int, QString>> ranked;
        for (const auto& [chain, count] : chains) ranked.emplace_back(count, chain);
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            return a.first > b.first;
        });
        // TAMBREL_STALL_CHAINS=N shows the N most frequent (three at least).
        const auto shown =
            static_cast<size_t>(std::max(3, qEnvironmentVariableIntValue("TAMBREL_STALL_CHAINS")));
        QString out;
        for (size_t i = 0; i < std::min(ranked.size(), shown); ++i) {
            out += QStringLiteral("\n          %1× %2").arg(ranked[i].first).arg(ranked[i].second);
        }
        return out;
    }

    // Names every frame the samples of `actions` hold in one pass of addr2line over this
    // program (dladdr for the libraries), so that heldBy answers from the cache.
    void nameFrames(const std::vector<ActionStalls>& actions) {
        std::vector<void*> own;
        std::vector<uintptr_t> offsets;
        const auto add = [&](const StallStep& step) {
            for (const StackSample& s : step.samples) {
                for (void* f : s.frames) {
                    if (m_names.contains(f)) continue;
                    Dl_info info{};
                    if (dladdr(f, &info) == 0) {
                        m_names[f] = QString();
                        continue;
                    }
                    if (isProgram(info)) {
                        // A return address points past its call: look up the call itself.
                        own.push_back(f);
                        offsets.push_back(reinterpret_cast<uintptr_t>(f) -
                                          reinterpret_cast<uintptr_t>(info.dli_fbase) - 1);
                        m_names[f] = QString();
                    } else {
                        m_names[f] = shorten(info.dli_sname != nullptr
                                                 ? demangle(info.dli_sname)
                                                 : QString::fromLocal8Bit(info.dli_fname));
                    }
                }
            }
        };
        for (const ActionStalls& a : actions) {
            add(a.longest);
            for (const StallStep& s : a.over) add(s);
        }
        if (own.empty()) return;
        QStringList args{QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"),
                         QStringLiteral("/proc/%1/exe").arg(getpid())};
        for (uintptr_t o : offsets) args << QStringLiteral("0x") + QString::number(o, 16);
        QProcess addr2line;
        addr2line.start(QStringLiteral("addr2line"), args);
        if (!addr2line.waitForFinished(120'000)) return;
        const QStringList lines =
            QString::fromLocal8Bit(addr2line.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (size_t i = 0; i < own.size() && 2 * i < size_t(lines.size()); ++i) {
            const QString& name = lines[qsizetype(2 * i)];
            if (name != QLatin1String("??")) m_names[own[i]] = shorten(name);
        }
    }

private:
    struct Frame {
        QPointer<QObject> receiver;
        int type = 0;
        QString driverName;
    };

    // A function of the application (by its shortened name): the benchmark's own frames (the
    // watched notify, its driver and the crawl's waiting) hold nothing of their own.
    static bool ownCode(const QString& name) {
        return name.startsWith(QLatin1String("tambrel::")) &&
               !name.startsWith(QLatin1String("tambrel::bench::")) &&
               !name.startsWith(QLatin1String("tambrel::shell::audit::"));
    }
    static QString demangle(const char* name) {
        int status = 0;
        char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
        QString out = QString::fromLocal8Bit(status == 0 && plain != nullptr ? plain : name);
        std::free(plain);
        return out;
    }
    // The standard library's and the C library's frames, which say less than their caller.
    static bool libraryNoise(const QString& name) {
        return name.startsWith(QLatin1String("std::")) ||
               name.startsWith(QLatin1String("__gnu_cxx::")) ||
               name.startsWith(QLatin1String("operator new")) ||
               name.startsWith(QLatin1String("operator delete")) ||
               name.startsWith(QLatin1String("libc.so")) ||
               name.startsWith(QLatin1String("libstdc++")) ||
               name.startsWith(QLatin1String("__")) || name == QLatin1String("malloc") ||
               name == QLatin1String("free") || name.startsWith(QLatin1String("_int_")) ||
               name.startsWith(QLatin1String("pthread_"));
    }
    // A function's name without its parameter and template argument lists, a library by its
    // file name.
    static QString shorten(QString name) {
        if (name.startsWith(QLatin1Char('/'))) return name.section(QLatin1Char('/'), -1);
        name.replace(QStringLiteral("(anonymous namespace)"), QStringLiteral("{anon}"));
        QString out;
        int parens = 0;
        int angles = 0;
        for (qsizetype i = 0; i < name.size(); ++i) {
            const QChar c = name[i];
            // "operator()", "operator<" and the like keep their own brackets.
            if (parens == 0 && angles == 0 && out.endsWith(QLatin1String("operator"))) {
                out += c;
                if (c == QLatin1Char('(') && i + 1 < name.size()) out += name[++i];
                continue;
            }
            if (c == QLatin1Char('(')) {
                ++parens;
            } else if (c == QLatin1Char(')')) {
                parens = std::max(0, parens - 1);
            } else if (c == QLatin1Char('<') && parens == 0) {
                ++angles;
            } else if (c == QLatin1Char('>') && parens == 0) {
                angles = std::max(0, angles - 1);
            } else if (parens == 0 && angles == 0) {
                out += c;
            }
        }
        out = out.trimmed();
        // What follows the lists: " const", " [clone .cold]".
        out.replace(QStringLiteral(" const"), QString());
        if (out.size() > 90) out = QStringLiteral("…") + out.right(89);
        return out;
    }
    bool isProgram(const Dl_info& info) {
        if (m_programBase == nullptr) {
            Dl_info self{};
            if (dladdr(reinterpret_cast<void*>(&detail::sampleHandler), &self) != 0) {
                m_programBase = self.dli_fbase;
            }
        }
        return info.dli_fbase == m_programBase;
    }
    QString symbol(void* frame) {
        const auto it = m_names.find(frame);
        return it == m_names.end() ? QString() : it->second;
    }

    QString frameName(const Frame& f, const QString& suffix) const {
        if (!f.driverName.isEmpty()) return f.driverName + suffix;
        return detail::describeReceiver(f.receiver.data()) + QLatin1Char(' ') +
               detail::eventTypeName(f.type) + suffix;
    }

    void open(int depth, const QString& suffix = {}) {
        m_open = true;
        m_openDepth = depth;
        m_openName = frameName(m_frames[size_t(depth - 1)], suffix);
        m_progressAtOpen = progressShowing();
        m_offThread.store(QThreadPool::globalInstance()->activeThreadCount() > 0,
                          std::memory_order_relaxed);
        m_started = Clock::now();
        m_stepStartNs.store(m_started.time_since_epoch().count(), std::memory_order_relaxed);
        detail::g_stepSerial.store(++m_serial, std::memory_order_release);
    }

    void close() {
        const auto ended = Clock::now();
        const uint64_t serial = m_serial;
        detail::g_stepSerial.store(0, std::memory_order_release);
        m_open = false;
        if (!m_current) return;
        const double ms = std::chrono::duration<double, std::milli>(ended - m_started).count();
        ++m_current->steps;
        m_current->busyMs += ms;
        if (ms <= m_current->longest.ms && ms <= kStepGoalMs) return;
        StallStep step;
        step.ms = ms;
        step.name = m_openName;
        step.progressShown = m_progressAtOpen || progressShowing();
        step.offThreadWork = m_offThread.load(std::memory_order_relaxed) ||
                             QThreadPool::globalInstance()->activeThreadCount() > 0;
        for (detail::SampleSlot& slot : detail::g_slots) {
            if (slot.serial.load(std::memory_order_acquire) != serial) continue;
            step.samples.push_back({std::vector<void*>(
                slot.frames.begin() + std::min(slot.depth, 2), slot.frames.begin() + slot.depth)});
            slot.serial.store(0, std::memory_order_relaxed);
        }
        if (ms > kStepGoalMs) m_current->over.push_back(step);
        if (ms > m_current->longest.ms) m_current->longest = std::move(step);
    }

    // The loop waits: the step it runs in ends here.
    void blocking() {
        if (m_open) close();
    }

    void trackProgress(QWidget* widget) {
        for (const QPointer<QWidget>& w : m_progress) {
            if (w == widget) return;
        }
        m_progress.erase(std::remove_if(m_progress.begin(), m_progress.end(),
                                        [](const QPointer<QWidget>& w) { return w.isNull(); }),
                         m_progress.end());
        m_progress.emplace_back(widget);
    }
    bool progressShowing() const {
        return std::any_of(m_progress.begin(), m_progress.end(),
                           [](const QPointer<QWidget>& w) { return w && w->isVisible(); });
    }

    // The watchdog thread: it looks every 2 ms; while one step runs past 16 ms, it samples
    // every 8 ms (at most 64 samples a step).
    void sampleLoop() {
        uint64_t sampled = 0;
        int taken = 0;
        Clock::time_point last;
        while (!m_stop.load(std::memory_order_relaxed)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const uint64_t serial = detail::g_stepSerial.load(std::memory_order_acquire);
            if (serial == 0) continue;
            const Clock::time_point start(
                Clock::duration(m_stepStartNs.load(std::memory_order_relaxed)));
            if (detail::g_stepSerial.load(std::memory_order_acquire) != serial) continue;
            const Clock::time_point now = Clock::now();
            if (now - start < std::chrono::milliseconds(16)) continue;
            if (serial != sampled) {
                sampled = serial;
                taken = 0;
            } else if (taken >= 64 || now - last < std::chrono::milliseconds(8)) {
                continue;
            }
            if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
                m_offThread.store(true, std::memory_order_relaxed);
            }
            last = now;
            ++taken;
            pthread_kill(m_ui, m_signal);
        }
    }

    using Clock = std::chrono::steady_clock;
    pthread_t m_ui;
    int m_signal = 0;
    std::unique_ptr<ActionStalls> m_current;
    std::vector<Frame> m_frames;
    int m_depth = 0;
    bool m_open = false;
    int m_openDepth = 0;
    QString m_openName;
    bool m_progressAtOpen = false;
    Clock::time_point m_started;
    std::vector<QPointer<QWidget>> m_progress;
    std::map<void*, QString> m_names;
    void* m_programBase = nullptr;

    uint64_t m_serial = 0;

    // Shared with the watchdog thread.
    std::atomic<bool> m_stop{false};
    std::atomic<Clock::rep> m_stepStartNs{0};
    std::atomic<bool> m_offThread{false};
    std::thread m_sampler;
};

// The application object of the benchmark: every event it delivers passes the watchdog.
class WatchedApplication : public QApplication {
public:
    WatchedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    void watch(StallWatchdog* watchdog) { m_watchdog = watchdog; }
    bool notify(QObject* receiver, QEvent* event) override {
        if (m_watchdog == nullptr || QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);
        }
        m_watchdog->enter(receiver, event->type());
        const bool handled = QApplication::notify(receiver, event);
        m_watchdog->leave();
        return handled;
    }

private:
    StallWatchdog* m_watchdog = nullptr;
};

}  // namespace tambrel::bench
