#pragma once

#include <QtGui/QColor>
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtWidgets/QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QPainter;

namespace tambrel::widgets {

// SplitMix64: the same numbers for the same seed on every device and every run.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : m_state(seed) {}
    uint64_t next();
    // In [0, 1): the top 53 bits of next().
    double nextDouble();

private:
    uint64_t m_state;
};

// What a sigil is drawn from: four hues in degrees, the seed of the dot sizes, 5..12 dots, and
// the turning sense of the dots.
struct SigilShape {
    std::array<double, 4> hues{};
    uint32_t seed = 0;
    int count = 5;
    bool counterClockwise = false;

    // From the SHA-256 digest d of `bytes`: hues d[0], d[2], d[4], d[6] scaled from 0..255 to
    // 0..360, the seed d[8..11] big-endian, count (d[12] & 7) + 5, counter-clockwise when d[13]
    // is even. The same bytes always give the same shape.
    [[nodiscard]] static SigilShape fromBytes(const QByteArray& bytes);

    bool operator==(const SigilShape&) const = default;
};

// Everything the sigil paints, in the painted area's coordinates.
struct SigilGeometry {
    struct Dot {
        QPointF centre;
        double radius = 0;
        QColor color;
    };
    QPointF centre;
    double radius = 0;                // R, half the shorter side
    std::array<QColor, 5> sweepStops;  // clockwise from 3 o'clock, evenly spaced
    double glowRadius = 0;
    QColor glowInner, glowOuter;
    std::vector<Dot> dots;
    double coreRadius = 0;
    QColor coreInner, coreOuter;
    double rimRadius = 0;
    double rimWidth = 0;
    QColor rimColor;
};

// The identity sigil: a disc in a sweep of the four hues, a glow of the second, a ring of dots,
// a core of the fourth and a faint white rim.
class SigilPainter {
public:
    explicit SigilPainter(SigilShape shape) : m_shape(shape) {}

    // Hue h at saturation 0.65 and lightness 0.55 (HSL), opacity a.
    [[nodiscard]] static QColor hueColor(double hue, double opacity);

    [[nodiscard]] const SigilShape& shape() const { return m_shape; }
    [[nodiscard]] SigilGeometry geometry(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;

private:
    SigilShape m_shape;
};

// The sigil of some bytes (a recovery code) as a square widget of a fixed side. Announced as
// "key art"; it shows nothing of the bytes but the figure.
class KeyArt : public QWidget {
    Q_OBJECT
public:
    KeyArt(const QByteArray& bytes, int side, QWidget* parent = nullptr);
    [[nodiscard]] const SigilShape& shape() const { return m_painter.shape(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SigilPainter m_painter;
};

}  // namespace tambrel::widgets
