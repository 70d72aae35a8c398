#include "paint_probe.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tambrel::runner {

namespace {

double cpuMs(const rusage& usage) {
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The peak resident memory of this program, in KiB. Not getrusage's: its maximum carries over
// from the parent through fork and exec, so a program started by a large one would report the
// parent's.
long peakResidentKib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
}

// How long this process has run, in ms: from its start in /proc/self/stat (clock ticks since
// boot, field 22) to now on the same clock, so that the time before main() counts too. -1 when it
// cannot be read.
double processAgeMs() {
    std::FILE* stat = std::fopen("/proc/self/stat", "r");
    if (!stat) return -1;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    if (!read) return -1;
    // The command name (field 2) may hold spaces and parentheses: count from its closing one.
    const char* at = std::strrchr(line, ')');
    if (!at) return -1;
    unsigned long long startTicks = 0;
    int field = 2;
    for (const char* p = at + 1; *p && field < 22; ++p) {
        if (*p != ' ') continue;
        if (++field == 22 && std::sscanf(p + 1, "%llu", &startTicks) != 1) return -1;
    }
    if (field != 22) return -1;
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    const double nowMs = double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    return nowMs - double(startTicks) * 1e3 / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

void PaintProbe::installFromEnvironment() {
    if (!qEnvironmentVariableIsSet(kVariable)) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    const int holdMs = std::max(0, qEnvironmentVariableIntValue(kHoldVariable));
    auto* probe = new PaintProbe(namesFrom(qEnvironmentVariable(kVariable)), holdMs, app);
    app->installEventFilter(probe);
    if (holdMs > 0) {
        // Should the age be unreadable, the hold counts from here: a little short, never early
        // by more than the start before main().
        const double age = std::max(0.0, processAgeMs());
        const int left = std::max(0, holdMs - int(age));
        QTimer::singleShot(left, Qt::PreciseTimer, probe, [probe] { probe->reportHeld(); });
    }
}

QStringList PaintProbe::namesFrom(const QString& value) {
    QStringList names;
    for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
    return names;
}

PaintProbe::PaintProbe(QStringList names, int holdMs, QObject* parent)
    : QObject(parent), m_waiting(std::move(names)), m_holdMs(holdMs) {}

bool PaintProbe::matches(const QString& name, const QString& objectName) const {
    if (name.endsWith(QLatin1Char('*'))) return objectName.startsWith(name.chopped(1));
    return objectName == name;
}

bool PaintProbe::eventFilter(QObject* watched, QEvent* event) {
    if (m_done || event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    bool seen = false;
    if (!m_firstFrameSeen) {
        m_firstFrameSeen = true;
        m_firstFramePending = true;
        seen = true;
    }
    // A widget counts as painted when it or anything inside it is: a page covered by opaque
    // children gets no paint event of its own.
    for (QObject* at = watched; at; at = at->parent()) {
        const QString objectName = at->objectName();
        if (objectName.isEmpty()) continue;
        for (const QString& name : m_waiting) {
            if (!m_painted.contains(name) && matches(name, objectName)) {
                m_painted.append(name);
                seen = true;
            }
        }
    }
    // The frame is flushed once its paint events are through: the report waits for that.
    if (seen && !m_reportQueued) {
        m_reportQueued = true;
        QTimer::singleShot(0, this, [this] { report(); });
    }
    return false;
}

void PaintProbe::report() {
    m_reportQueued = false;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long peak = peakResidentKib();
    const auto line = [&](const QByteArray& what) {
        std::printf("[PaintProbe] painted %s cpu_ms=%.1f peak_kib=%ld\n", what.constData(),
                    cpuMs(usage), peak);
    };
    if (m_firstFramePending) line("first-frame");
    m_firstFramePending = false;
    for (const QString& name : m_painted) {
        line(name.toUtf8());
        m_waiting.removeAll(name);
    }
    m_painted.clear();
    if (m_waiting.isEmpty()) {
        // Nothing left to watch: the frames of a hold cost the program alone.
        QCoreApplication::instance()->removeEventFilter(this);
        quitWhenThrough();
    }
    std::fflush(stdout);
}

void PaintProbe::reportHeld() {
    m_held = true;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("[PaintProbe] held %d cpu_ms=%.1f peak_kib=%ld\n", m_holdMs, cpuMs(usage),
                peakResidentKib());
    quitWhenThrough();
    std::fflush(stdout);
}

void PaintProbe::quitWhenThrough() {
    if (m_done || !m_waiting.isEmpty() || (m_holdMs > 0 && !m_held)) return;
    m_done = true;
    std::printf("[PaintProbe] done\n");
    QCoreApplication::quit();
}

}  // namespace tambrel::runner
