#pragma once

// How MFM's transforming and moving functions draw their content: the turn, scale, shift and
// mirror of the still ones, and the cycle of the moving ones (tada, jelly, twitch, shake, spin,
// jump, bounce, rainbow, sparkle) at a moment since the text was shown. Plain functions of their
// inputs; any thread.

#include <QtCore/QMetaType>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QTransform>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tambrel::richtext::ui {

enum class MfmMotionKind {
    Rotate,
    Scale,
    Position,
    Flip,
    Tada,
    Jelly,
    Twitch,
    Shake,
    Spin,
    Jump,
    Bounce,
    Rainbow,
    Sparkle,
};
enum class SpinAxis { Both, X, Y };
enum class SpinDirection { Normal, Reverse, Alternate };

struct MfmMotion {
    MfmMotionKind kind = MfmMotionKind::Rotate;
    // Rotate: degrees in x. Scale: the factors. Position: the shift in font sizes.
    double x = 0;
    double y = 0;
    // Flip: the "h" and "v" flags.
    bool flipH = false;
    bool flipV = false;
    // The moving kinds: one cycle and the wait before the first, in seconds.
    double speed = 1;
    double delay = 0;
    SpinAxis axis = SpinAxis::Both;
    SpinDirection direction = SpinDirection::Normal;
    bool operator==(const MfmMotion&) const = default;
};

// The motion of the function `name` with its arguments (a flag holds the empty text), or none
// when the function does not transform or move its content. Numbers that are absent or
// unreadable take the function's default; scale factors above 5 are 5; durations are read with
// parseMfmSeconds.
[[nodiscard]] std::optional<MfmMotion> readMfmMotion(const QString& name,
                                                     const std::map<QString, QString>& args);

// Whether the motion changes with time.
[[nodiscard]] bool mfmMotionMoves(const MfmMotion& motion);

// Where in its cycle a moving motion is, from 0 up to 1, `seconds` after the text was shown;
// none before its delay is over or when its cycle has no length. A still motion is always at 0.
[[nodiscard]] std::optional<double> mfmMotionPhase(const MfmMotion& motion, double seconds);

// The transform of content laid out in `box`, drawn in text of `fontSize` pixels, `seconds`
// after it was shown. Still motions turn, scale and mirror about the box's centre; moving ones
// rest (identity) outside their cycle. Rainbow and sparkle do not move their content.
[[nodiscard]] QTransform mfmMotionTransform(const MfmMotion& motion, const QRectF& box,
                                            double fontSize, double seconds);

// The colour a rainbow draws `color` in at that moment: its hue turned by the cycle, made vivid
// enough to show the turn on grey text; the colour itself outside the cycle.
[[nodiscard]] QColor mfmRainbowColor(const MfmMotion& motion, const QColor& color, double seconds);

// One star of a sparkle: its centre, its radius (0 when it is out) and its opacity.
struct MfmSparkle {
    QPointF centre;
    double radius = 0;
    double opacity = 0;
};
// The stars a sparkle shows over `box` at that moment; none outside the cycle.
[[nodiscard]] std::vector<MfmSparkle> mfmSparkles(const MfmMotion& motion, const QRectF& box,
                                                  double seconds);

// The motions around a run of text, outermost first, each with its number in the text (the
// runs of one function share it).
struct MfmMotionStack {
    std::vector<std::pair<int, MfmMotion>> motions;
    bool operator==(const MfmMotionStack&) const = default;
};

}  // namespace tambrel::richtext::ui

Q_DECLARE_METATYPE(tambrel::richtext::ui::MfmMotionStack)
