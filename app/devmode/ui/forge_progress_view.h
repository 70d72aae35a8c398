#pragma once

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "devmode/synth/synth_engine.h"
#include "widgets/tool_painters.h"

class QGraphicsOpacityEffect;
class QLabel;
class QPainter;

namespace tambrel::table {
class ClockTween;
}

namespace tambrel::devmode::ui {

// "<1s" below a second; whole seconds below a minute; under five minutes "Mm Ss" (or "Mm" when
// the seconds are 9 or fewer); from five minutes on, minutes to the nearest half ("5.5m").
[[nodiscard]] QString formatRemaining(int64_t ms);
// The label of a run's phase ("Casting voices" for members …).
[[nodiscard]] QString phaseLabel(synth::FuzzPhase phase);

// The glowing trail of the reported members behind the progress view. It keeps its last
// picture and paints it again as long as neither the number of points nor the fraction
// changed; otherwise the trail is drawn anew (a sample of 1200 points and the newest 64).
class ForgeProgressBackdrop : public QWidget {
public:
    explicit ForgeProgressBackdrop(QWidget* parent = nullptr);

    // Appends the points that are new since the last call (the list only grows during a run).
    void setState(const std::vector<synth::SynthProgressDot>& points, double fraction);
    // How many times the trail was drawn anew.
    [[nodiscard]] int renders() const { return m_renders; }
    // The trail for a canvas of `size`, drawn at a quarter of it (it is soft all over), and how it
    // is laid over the canvas.
    [[nodiscard]] QImage render(QSize size) const;
    static void paintPicture(QPainter& painter, const QImage& picture, QSize size);
    // The trail painter's dots over the points, for a canvas of `size`.
    [[nodiscard]] std::vector<widgets::SynthTrailPainter::Dot> trailDots(QSizeF size) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kHueBuckets = 72;
    static constexpr int kSpriteSide = 64;
    // The soft disc of a hue (5° steps) at the trail's or the head's saturation, made on first
    // use.
    [[nodiscard]] const QImage& sprite(double hue, double saturation) const;

    mutable std::array<QImage, 2 * kHueBuckets> m_sprites;
    std::vector<widgets::SynthTrailPainter::Point> m_points;
    double m_fraction = 0;
    QImage m_picture;
    QSize m_pictureFor;
    size_t m_pictureCount = SIZE_MAX;
    double m_pictureFraction = -1;
    int m_renders = 0;
};

// The rainbow bar: a muted track and, from the left, the run's share in a seven-colour gradient
// whose glow moves through the hues with progress.
class RainbowProgressBar : public QWidget {
public:
    explicit RainbowProgressBar(QWidget* parent = nullptr);
    void setFraction(double fraction);
    [[nodiscard]] double fraction() const { return m_fraction; }
    [[nodiscard]] QSize sizeHint() const override { return {200, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0;
};

// A pulsing dot and a word ("Synthesizing" unless told another) with up to three dots,
// repeating every 1.4 s while shown.
class SynthesizingIndicator : public QWidget {
public:
    explicit SynthesizingIndicator(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {160, 18}; }
    void setWord(QString word) {
        m_word = std::move(word);
        update();
    }
    [[nodiscard]] const QString& word() const { return m_word; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_tick;
    int64_t m_startedMs = 0;
    QString m_word;
};

// What the forge page shows in place of its form while a run is under way: the trail, the
// header with the share done, the rainbow bar, the phase with its count, and, when the text
// generator enriches the members, the indicator and a hazy estimate of the time left.
class ForgeProgressView : public QWidget {
    Q_OBJECT
public:
    explicit ForgeProgressView(QWidget* parent = nullptr);

    struct State {
        std::optional<synth::SynthProgress> latest;
        const std::vector<synth::SynthProgressDot>* points = nullptr;
        bool flourish = false;
        std::optional<double> perItemMs;
        // The generated system is being stored and opened: the run's own work is done, and a
        // large system takes a while to store.
        bool saving = false;
    };
    void setState(const State& state);

    [[nodiscard]] ForgeProgressBackdrop* backdrop() const { return m_backdrop; }
    [[nodiscard]] QLabel* percentLabel() const { return m_percent; }
    [[nodiscard]] QLabel* phaseText() const { return m_phase; }
    [[nodiscard]] QLabel* countText() const { return m_count; }
    [[nodiscard]] QLabel* estimateText() const { return m_estimate; }
    [[nodiscard]] SynthesizingIndicator* indicator() const { return m_indicator; }
    [[nodiscard]] RainbowProgressBar* bar() const { return m_bar; }
    // The opacity the members indicator's line and the estimate's line are drawn at now.
    [[nodiscard]] double indicatorOpacity() const;
    [[nodiscard]] double estimateOpacity() const;

    ~ForgeProgressView() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // A line's opacity easing toward its target on the window's clock.
    struct LineFade {
        QGraphicsOpacityEffect* effect = nullptr;
        double target = 0;
        std::unique_ptr<table::ClockTween> tween;
    };
    void fadeLine(LineFade& fade, double target, int ms, std::function<void()> atEnd = {});

    ForgeProgressBackdrop* m_backdrop;
    QWidget* m_front;
    QLabel* m_percent;
    RainbowProgressBar* m_bar;
    QLabel* m_phase;
    QLabel* m_count;
    QWidget* m_indicatorLine;
    SynthesizingIndicator* m_indicator;
    QLabel* m_estimate;
    LineFade m_indicatorFade;
    LineFade m_estimateFade;
};

}  // namespace tambrel::devmode::ui
