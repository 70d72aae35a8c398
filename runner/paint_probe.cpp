#include "paint_probe.h"

#include <sys/resource.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <cstdio>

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

}  // namespace

void PaintProbe::installFromEnvironment() {
    if (!qEnvironmentVariableIsSet(kVariable)) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto* probe = new PaintProbe(namesFrom(qEnvironmentVariable(kVariable)), app);
    app->installEventFilter(probe);
}

QStringList PaintProbe::namesFrom(const QString& value) {
    QStringList names;
    for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
    return names;
}

PaintProbe::PaintProbe(QStringList names, QObject* parent)
    : QObject(parent), m_waiting(std::move(names)) {}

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
        m_done = true;
        std::printf("[PaintProbe] done\n");
        QCoreApplication::quit();
    }
    std::fflush(stdout);
}

}  // namespace tambrel::runner
