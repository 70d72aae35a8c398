#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

namespace tambrel::runner {

// A measuring aid for start-up benchmarks, off unless the environment variable
// TAMBREL_PAINT_PROBE is set. It then writes to standard output, once each frame has been
// painted and flushed:
//
//   [PaintProbe] painted first-frame cpu_ms=41.2 peak_kib=30120
//   [PaintProbe] painted aboutCreditsPage cpu_ms=88.0 peak_kib=52344
//   [PaintProbe] done
//
// one line for the program's first painted frame and one for the first frame that painted a
// widget of each object name the variable lists, or anything inside one (comma-separated; a
// name ending in "*" stands for every name with that beginning), with the CPU time of the whole
// process (all threads, user and system) and its peak resident memory (VmHWM) at that moment. Once
// every name has been painted it quits the application. An empty list quits after the first frame.
//
// With TAMBREL_PAINT_PROBE_HOLD_MS=N set as well, it also writes, once the process is N ms old,
//
//   [PaintProbe] held 3000 cpu_ms=630.4 peak_kib=98112
//
// and quits only after that line and every name: what a start costs over its first N ms, the
// frames after the named ones included. It stops watching events once every name is painted.
//
// The probe belongs to the application object it is installed on. UI thread only.
class PaintProbe : public QObject {
public:
    static constexpr const char* kVariable = "TAMBREL_PAINT_PROBE";
    static constexpr const char* kHoldVariable = "TAMBREL_PAINT_PROBE_HOLD_MS";

    // Installs a probe on the running application when the variable is set; does nothing
    // otherwise. Call once, after the QApplication exists.
    static void installFromEnvironment();

    // The names a probe would wait for, read from the variable's value.
    [[nodiscard]] static QStringList namesFrom(const QString& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PaintProbe(QStringList names, int holdMs, QObject* parent);
    [[nodiscard]] bool matches(const QString& name, const QString& objectName) const;
    void report();
    void reportHeld();
    void quitWhenThrough();

    QStringList m_waiting;
    QStringList m_painted;  // painted in the frame being drawn, reported after it
    bool m_firstFrameSeen = false;
    bool m_firstFramePending = false;
    bool m_reportQueued = false;
    bool m_done = false;
    int m_holdMs = 0;  // 0: no hold
    bool m_held = false;
};

}  // namespace tambrel::runner
