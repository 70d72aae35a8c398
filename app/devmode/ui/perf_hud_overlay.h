#pragma once

// The performance HUD on screen: the floating panel with its readings, the frame probe that
// times the window's frames for the recorder, and the HUD the root view's layer follows.

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "devmode/perf_hud.h"
#include "widgets/perf_hud_layer.h"

class QLabel;
class QToolButton;

namespace tambrel::devmode::ui {

// Times every frame a window draws: from the window's update request (the frame's start)
// through layout to the first paint (build) and to the end of painting (raster), and hands each
// one to the recorder. Installed on the application while the sampler runs.
//
// Requires: `hud` outlives the probe. UI thread only.
class FrameProbe : public QObject {
    Q_OBJECT
public:
    explicit FrameProbe(PerfHud& hud);
    ~FrameProbe() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PerfHud& m_hud;
    bool m_inFrame = false;
    int64_t m_paintStart = 0;
};

// The panel: rows of figures, the frame pacing chart, the newest janky frames and stalls;
// a tap flips between compact and expanded, the cross switches the HUD off; expanded, "copy",
// "clear" and "hide".
class PerfHudOverlay : public QWidget {
    Q_OBJECT
public:
    explicit PerfHudOverlay(std::shared_ptr<PerfHud> hud, QWidget* parent = nullptr);
    ~PerfHudOverlay() override;

    [[nodiscard]] bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The value column of the row named `label` ("FPS", "FRAMETIME", …); empty when none.
    [[nodiscard]] QString valueOf(const QString& label) const;
    [[nodiscard]] QStringList noteLines() const;
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<PerfHud> m_hud;
    bool m_expanded = false;
    int64_t m_ticks = 0;
    QElapsedTimer m_stopwatch;
    QTimer m_ticker;
    QWidget* m_chart;
    QWidget* m_rows;
    QLabel* m_notes;
    QWidget* m_buttons;
    QToolButton* m_close;
    QStringList m_noteLines;
};

// The HUD the root view's layer follows, over the container's recorder: it installs the frame
// probe while the sampler runs and keeps the override banner's text.
class DevmodePerfHud : public widgets::PerfHud {
    Q_OBJECT
public:
    // `pkBaseInUse`: the PluralKit address the container's clients were given.
    DevmodePerfHud(std::shared_ptr<devmode::PerfHud> hud, PreferenceStore* preferences,
                   std::optional<std::string> pkBaseInUse = std::nullopt);
    ~DevmodePerfHud() override;

    [[nodiscard]] bool isOn() const override { return m_hud->enabled(); }
    [[nodiscard]] QWidget* makeOverlay() override;
    void setRoute(const std::string& location) override { m_hud->setRoute(location); }
    [[nodiscard]] QString bannerText() const override;
    [[nodiscard]] const std::shared_ptr<devmode::PerfHud>& recorder() const { return m_hud; }

private:
    void follow(bool on);

    std::shared_ptr<devmode::PerfHud> m_hud;
    PreferenceStore* m_preferences;
    std::optional<std::string> m_pkBaseInUse;
    std::unique_ptr<FrameProbe> m_probe;
};

// Fills the layer's perfHudProvider with the container's recorder.
[[nodiscard]] state::Override perfHudOverride();

}  // namespace tambrel::devmode::ui
