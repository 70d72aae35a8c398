/*
 * Turns a function name and its text arguments into a motion, and a motion plus a moment into a
 * transform, a colour or a set of stars. Reading comes first: the drawing functions take the
 * struct it fills, and the moving kinds ask mfmMotionPhase how far the cycle has run. Keyframe
 * tables and poseAt turn that phase into a pose, which about turns into a QTransform around a
 * point. Nothing is remembered between calls, so frames can be asked for in whatever order.
 */
#include "richtext/ui/mfm_motion.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "richtext/ui/rich_text_markup.h"

namespace tambrel::richtext::ui {

namespace {

// Caps factors from above only: 9 becomes 5, while 0 and negative factors pass, the latter
// mirroring the content.
constexpr double kMaxScale = 5;
// The distances of the jumping motions, in font sizes.
constexpr double kJumpHeight = 16.0 / 22.0;

// A pose of the content: shift (in font sizes), turn (degrees) and scale.
struct Pose {
    // Each table lists its keys in rising order from 0 to 1; poseAt's search relies on that.
    double at;  // where in the cycle, 0 to 1
    double dx = 0;
    double dy = 0;
    double turn = 0;
    double sx = 1;
    double sy = 1;
};

// The pose between the two keys around `phase`, eased linearly; `stepped` holds each key until
// the next (jerky motions).
template <size_t N>
Pose poseAt(const std::array<Pose, N>& keys, double phase, bool stepped = false) {
    // Finds the first key at or past the phase; starting at 1 guarantees a key before it. A phase
    // exactly on a key still belongs to the stretch that ends there.
    for (size_t i = 1; i < N; ++i) {
        if (phase > keys[i].at) continue;
        const Pose& a = keys[i - 1];
        const Pose& b = keys[i];
        if (stepped) return a;
        // Halfway up kJump, phase 0.125 lies between the keys at 0 and 0.25, so t is 0.5 and the
        // shift is half the jump height. Two keys at one place would divide by zero; the later one
        // is taken instead.
        const double t = b.at > a.at ? (phase - a.at) / (b.at - a.at) : 1;
        const auto mix = [t](double u, double v) { return u + (v - u) * t; };
        return {phase,           mix(a.dx, b.dx), mix(a.dy, b.dy), mix(a.turn, b.turn),
                mix(a.sx, b.sx), mix(a.sy, b.sy)};
    }
    return keys[N - 1];
}

constexpr std::array<Pose, 11> kTada{{{0, 0, 0, 0, 1, 1},
                                      {0.1, 0, 0, -3, 0.9, 0.9},
                                      {0.2, 0, 0, -3, 0.9, 0.9},
                                      {0.3, 0, 0, 3, 1.1, 1.1},
                                      {0.4, 0, 0, -3, 1.1, 1.1},
                                      {0.5, 0, 0, 3, 1.1, 1.1},
                                      {0.6, 0, 0, -3, 1.1, 1.1},
                                      {0.7, 0, 0, 3, 1.1, 1.1},
                                      {0.8, 0, 0, -3, 1.1, 1.1},
                                      {0.9, 0, 0, 3, 1.1, 1.1},
                                      {1, 0, 0, 0, 1, 1}}};
constexpr std::array<Pose, 7> kJelly{{{0, 0, 0, 0, 1, 1},
                                      {0.3, 0, 0, 0, 1.25, 0.75},
                                      {0.4, 0, 0, 0, 0.75, 1.25},
                                      {0.5, 0, 0, 0, 1.15, 0.85},
                                      {0.65, 0, 0, 0, 0.95, 1.05},
                                      {0.75, 0, 0, 0, 1.05, 0.95},
                                      {1, 0, 0, 0, 1, 1}}};
// Negative dy is upwards, since y grows down the page; the second hop is half as high.
constexpr std::array<Pose, 5> kJump{
    {{0, 0, 0}, {0.25, 0, -kJumpHeight}, {0.5, 0, 0}, {0.75, 0, -kJumpHeight / 2}, {1, 0, 0}}};
// Bounce squashes against the line it lands on.
constexpr std::array<Pose, 5> kBounce{{{0, 0, 0, 0, 1, 1},
                                       {0.25, 0, -kJumpHeight, 0, 1, 1},
                                       {0.5, 0, 0, 0, 1, 1},
                                       {0.75, 0, 0, 0, 1.5, 0.75},
                                       {1, 0, 0, 0, 1, 1}}};
// Jerks held until the next; shifts in font sizes (a pixel of 22-pixel text each).
constexpr double kPx = 1.0 / 22.0;
// The last key just closes the last interval: a held pose comes from the key before, so at phase
// 0.95 the one from 0.9 shows.
constexpr std::array<Pose, 11> kShake{{{0, -3 * kPx, -1 * kPx, -8},
                                       {0.1, 1 * kPx, -3 * kPx, 0},
                                       {0.2, -2 * kPx, 1 * kPx, 1},
                                       {0.3, -1 * kPx, 2 * kPx, -3},
                                       {0.4, -2 * kPx, -3 * kPx, -9},
                                       {0.5, 1 * kPx, 2 * kPx, 10},
                                       {0.6, 3 * kPx, 1 * kPx, -4},
                                       {0.7, -3 * kPx, -2 * kPx, 7},
                                       {0.8, 2 * kPx, 1 * kPx, -2},
                                       {0.9, 0, -2 * kPx, 5},
                                       {1, 0, 0, 0}}};
// The movement fills the first 0.35 of the cycle and the rest pose is held to its end; in a
// 0.5-second cycle that is 0.175 seconds of twitching.
constexpr std::array<Pose, 9> kTwitch{{{0, 7 * kPx, -2 * kPx},
                                       {0.05, -3 * kPx, 1 * kPx},
                                       {0.1, -7 * kPx, -1 * kPx},
                                       {0.15, 0, -1 * kPx},
                                       {0.2, -8 * kPx, 6 * kPx},
                                       {0.25, -2 * kPx, -3 * kPx},
                                       {0.3, -4 * kPx, -1 * kPx},
                                       {0.35, 0, 0},
                                       {1, 0, 0}}};

double numberOr(const std::map<QString, QString>& args, const char* key, double fallback) {
    const auto it = args.find(QString::fromLatin1(key));
    if (it == args.end()) return fallback;
    bool ok = false;
    const double d = it->second.toDouble(&ok);
    // Text such as "inf" can convert successfully, so finiteness is tested apart; an infinite
    // value would spoil the transform.
    return ok && std::isfinite(d) ? d : fallback;
}

double secondsOr(const std::map<QString, QString>& args, const char* key, double fallback) {
    const auto it = args.find(QString::fromLatin1(key));
    if (it == args.end()) return fallback;
    return parseMfmSeconds(it->second).value_or(fallback);
}

bool has(const std::map<QString, QString>& args, const char* key) {
    return args.contains(QString::fromLatin1(key));
}

// `pose` applied about the point `origin`, shifts in units of `fontSize`.
QTransform about(const QPointF& origin, const Pose& pose, double fontSize) {
    QTransform t;
    // QTransform applies the last call first: the point is moved so that origin is 0, scaled,
    // turned, then moved back with the shift, which is therefore neither turned nor scaled.
    // Rotating 90 degrees about (20, 10) takes (0, 0) to (-20, -10), then (10, -20), then (30,
    // -10).
    t.translate(origin.x() + pose.dx * fontSize, origin.y() + pose.dy * fontSize);
    t.rotate(pose.turn);
    t.scale(pose.sx, pose.sy);
    t.translate(-origin.x(), -origin.y());
    return t;
}

}  // namespace

std::optional<MfmMotion> readMfmMotion(const QString& name,
                                       const std::map<QString, QString>& args) {
    MfmMotion m;
    // Fills the shared m as well as returning it, so sparkle and spin call it for that effect and
    // then change m further.
    const auto moving = [&](MfmMotionKind kind, double speed) {
        m.kind = kind;
        m.speed = secondsOr(args, "speed", speed);
        m.delay = secondsOr(args, "delay", 0);
        return m;
    };
    if (name == QLatin1String("rotate")) {
        m.kind = MfmMotionKind::Rotate;
        m.x = numberOr(args, "deg", 90);
        return m;
    }
    if (name == QLatin1String("scale")) {
        m.kind = MfmMotionKind::Scale;
        m.x = std::min(numberOr(args, "x", 1), kMaxScale);
        m.y = std::min(numberOr(args, "y", 1), kMaxScale);
        return m;
    }
    if (name == QLatin1String("position")) {
        m.kind = MfmMotionKind::Position;
        m.x = numberOr(args, "x", 0);
        m.y = numberOr(args, "y", 0);
        return m;
    }
    if (name == QLatin1String("flip")) {
        m.kind = MfmMotionKind::Flip;
        // With neither flag both stay false, and mfmMotionTransform then mirrors left to right.
        m.flipH = has(args, "h");
        m.flipV = has(args, "v");
        return m;
    }
    if (name == QLatin1String("tada")) return moving(MfmMotionKind::Tada, 1);
    if (name == QLatin1String("jelly")) return moving(MfmMotionKind::Jelly, 1);
    if (name == QLatin1String("twitch")) return moving(MfmMotionKind::Twitch, 0.5);
    if (name == QLatin1String("shake")) return moving(MfmMotionKind::Shake, 0.5);
    if (name == QLatin1String("jump")) return moving(MfmMotionKind::Jump, 0.75);
    if (name == QLatin1String("bounce")) return moving(MfmMotionKind::Bounce, 0.75);
    if (name == QLatin1String("rainbow")) return moving(MfmMotionKind::Rainbow, 1);
    if (name == QLatin1String("sparkle")) {
        moving(MfmMotionKind::Sparkle, 1.5);
        // Must follow the call above, which reads a delay argument into m.
        m.delay = 0;
        return m;
    }
    if (name == QLatin1String("spin")) {
        moving(MfmMotionKind::Spin, 1.5);
        // Flags are tried in order, so x beats y, and left beats alternate.
        m.axis = has(args, "x") ? SpinAxis::X : has(args, "y") ? SpinAxis::Y : SpinAxis::Both;
        m.direction = has(args, "left")        ? SpinDirection::Reverse
                      : has(args, "alternate") ? SpinDirection::Alternate
                                               : SpinDirection::Normal;
        return m;
    }
    return std::nullopt;
}

bool mfmMotionMoves(const MfmMotion& motion) {
    switch (motion.kind) {
        case MfmMotionKind::Rotate:
        case MfmMotionKind::Scale:
        case MfmMotionKind::Position:
        case MfmMotionKind::Flip:
            return false;
        // Rainbow and sparkle land here too: they keep their place, but their colour or stars
        // change with time.
        default:
            return true;
    }
}

std::optional<double> mfmMotionPhase(const MfmMotion& motion, double seconds) {
    if (!mfmMotionMoves(motion)) return 0.0;
    // Written as a negation so that a NaN speed is refused along with 0 and negative ones, before
    // the division below.
    if (!(motion.speed > 0) || seconds < motion.delay) return std::nullopt;
    const double cycles = (seconds - motion.delay) / motion.speed;
    // With a speed of 1.5 and no delay, 1.875 seconds is 1.25 cycles, hence phase 0.25.
    double phase = cycles - std::floor(cycles);
    // Alternate spins run every second cycle backwards.
    if (motion.kind == MfmMotionKind::Spin && motion.direction == SpinDirection::Alternate &&
        static_cast<long long>(std::floor(cycles)) % 2 == 1) {
        // At 1.25 cycles the phase 0.25 becomes 0.75. An odd cycle starts at exactly 1, the full
        // turn where the one before ended, so the direction changes without a jump.
        phase = 1 - phase;
    }
    return phase;
}

QTransform mfmMotionTransform(const MfmMotion& motion, const QRectF& box, double fontSize,
                              double seconds) {
    const QPointF centre = box.center();
    switch (motion.kind) {
        case MfmMotionKind::Rotate:
            return about(centre, {0, 0, 0, motion.x}, fontSize);
        case MfmMotionKind::Scale:
            return about(centre, {0, 0, 0, 0, motion.x, motion.y}, fontSize);
        case MfmMotionKind::Position:
            return about(centre, {0, motion.x, motion.y}, fontSize);
        case MfmMotionKind::Flip:
            // Mirroring both ways equals a half turn.
            if (motion.flipH && motion.flipV) return about(centre, {0, 0, 0, 180}, fontSize);
            if (motion.flipV) return about(centre, {0, 0, 0, 0, 1, -1}, fontSize);
            return about(centre, {0, 0, 0, 0, -1, 1}, fontSize);
        case MfmMotionKind::Rainbow:
        case MfmMotionKind::Sparkle:
            return {};
        default:
            break;
    }
    const std::optional<double> phase = mfmMotionPhase(motion, seconds);
    if (!phase) return {};
    const double p = *phase;
    switch (motion.kind) {
        case MfmMotionKind::Tada:
            return about(centre, poseAt(kTada, p), fontSize);
        case MfmMotionKind::Jelly:
            return about(centre, poseAt(kJelly, p), fontSize);
        case MfmMotionKind::Jump:
            return about(centre, poseAt(kJump, p), fontSize);
        case MfmMotionKind::Bounce:
            // Squashed against the bottom of the line, not its middle.
            return about(QPointF(centre.x(), box.bottom()), poseAt(kBounce, p), fontSize);
        case MfmMotionKind::Shake:
            return about(centre, poseAt(kShake, p, true), fontSize);
        case MfmMotionKind::Twitch:
            return about(centre, poseAt(kTwitch, p, true), fontSize);
        case MfmMotionKind::Spin: {
            // Alternate needs no sign here, as its backward cycles are already in the phase.
            const double turn = (motion.direction == SpinDirection::Reverse ? -360.0 : 360.0) * p;
            if (motion.axis == SpinAxis::Both) return about(centre, {0, 0, 0, turn}, fontSize);
            // A turn about an axis in the plane, seen face on: the content narrows to a line and
            // comes back mirrored.
            const double squash = std::cos(turn * M_PI / 180.0);
            // A quarter turn gives a cosine of 0, a line; a half turn gives -1, a mirror image. X
            // squashes the height, Y the width.
            return motion.axis == SpinAxis::X ? about(centre, {0, 0, 0, 0, 1, squash}, fontSize)
                                              : about(centre, {0, 0, 0, 0, squash, 1}, fontSize);
        }
        default:
            return {};
    }
}

QColor mfmRainbowColor(const MfmMotion& motion, const QColor& color, double seconds) {
    const std::optional<double> phase = mfmMotionPhase(motion, seconds);
    if (motion.kind != MfmMotionKind::Rainbow || !phase) return color;
    const QColor hsl = color.toHsl();
    // Qt reports hue -1 for greys; raising it to 0 starts them at red. The remainder keeps the sum
    // on the colour wheel: 0.8 + 0.5 wraps to 0.3.
    const double hue = std::fmod(std::max(0.0, static_cast<double>(hsl.hslHueF())) + *phase, 1.0);
    // Near black or white a hue hardly shows, so white is drawn at 0.6 and black at 0.4.
    const double lightness = std::clamp(static_cast<double>(hsl.lightnessF()), 0.4, 0.6);
    return QColor::fromHslF(static_cast<float>(hue), std::max(0.85f, hsl.hslSaturationF()),
                            static_cast<float>(lightness), color.alphaF());
}

std::vector<MfmSparkle> mfmSparkles(const MfmMotion& motion, const QRectF& box, double seconds) {
    std::vector<MfmSparkle> out;
    const std::optional<double> phase = mfmMotionPhase(motion, seconds);
    if (motion.kind != MfmMotionKind::Sparkle || !phase || box.isEmpty()) return out;
    // A star for every font-height of width, each twinkling in its own part of the cycle at a
    // spot that moves on with every cycle.
    const int count =
        std::clamp(static_cast<int>(box.width() / std::max(1.0, box.height())) + 2, 3, 24);
    const double cycle = std::floor((seconds - motion.delay) / motion.speed);
    const double largest = std::max(2.0, box.height() / 4);
    // A box 100 by 20 has 100 / 20 + 2 = 7 stars.
    for (int i = 0; i < count; ++i) {
        const double offset = static_cast<double>(i) / count;
        const double local = std::fmod(*phase + offset, 1.0);
        // A repeatable pseudo-random number from the star's index and its own cycle, so a star
        // stays put between frames without stored state. Once phase plus offset reaches 1 the star
        // has begun its next cycle and takes the next spot; the change falls where its glow is 0.
        const double seed =
            std::sin((i + 1) * 12.9898 + (cycle + (*phase + offset >= 1 ? 1 : 0)) * 78.233) *
            43758.5453;
        const double u = seed - std::floor(seed);
        const double v = std::fmod(u * 7.31, 1.0);
        // Rises from 0 at the start to 1 at local 0.5 and back, scaling radius and opacity
        // together.
        const double glow = std::sin(local * M_PI);
        out.push_back({QPointF(box.left() + u * box.width(), box.top() + v * box.height()),
                       largest * glow, glow});
    }
    return out;
}

}  // namespace tambrel::richtext::ui
