#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <map>
#include <memory>
#include <optional>

class QVariantAnimation;
class QScrollArea;

namespace tambrel::deck::ui {

// Where a card was last laid out: its place within the scrolled content, the width of the
// scrolled area (else the screen's) and its own size.
struct ReflowRecord {
    QPointF position;
    double scrollWidth = 0;
    QSizeF size;
};

// The last records of a set of sibling cards, by key. Shared by the cards of one grid.
class ReflowRegistry {
public:
    // Stores `record` under `key` and answers the one it replaces.
    std::optional<ReflowRecord> exchange(const QString& key, ReflowRecord record);
    [[nodiscard]] size_t size() const { return m_records.size(); }

private:
    std::map<QString, ReflowRecord> m_records;
};

// What a card does after a layout pass.
struct ReflowDecision {
    enum class Kind {
        Keep,  // no move of its own (first layout, a resize, under half a pixel): as it was
        Land,  // a jump of more than 800 pixels: drawn in place at once
        Move,  // slide from startOffset back to its place
    };
    Kind kind = Kind::Keep;
    QPointF startOffset;
    bool hopping = false;  // wrapped to another row: slides in from the side and fades in
};
inline constexpr int kReflowMoveMs = 260;
inline constexpr double kReflowMaxJump = 800;
inline constexpr double kReflowMaxHop = 140;

// The decision for a card laid out at `now` that was at `previous`, while `remaining` is the
// offset of the move still running (zero when none runs).
[[nodiscard]] ReflowDecision reflowDecision(const std::optional<ReflowRecord>& previous,
                                            const ReflowRecord& now, QPointF remaining);

// The drawn offset and opacity at progress p (0 .. 1) of a move from `start`.
struct ReflowFrame {
    QPointF offset;
    double opacity = 1;
};
[[nodiscard]] ReflowFrame reflowFrame(QPointF start, bool hopping, double p);

// Wraps a card of a grid (`child`, taken over) so that when a layout pass moves it, it glides
// from its old place to the new one over 260 ms instead of jumping, keeping the move running when
// a new one starts. The cards of one grid share `registry`. With animations off it never moves.
// UI thread only.
class ReflowAnimator : public QWidget {
    Q_OBJECT
public:
    ReflowAnimator(QWidget* child, QString key, std::shared_ptr<ReflowRegistry> registry,
                   QWidget* parent = nullptr);
    [[nodiscard]] const QString& key() const { return m_key; }
    [[nodiscard]] bool isMoving() const;
    [[nodiscard]] bool isHopping() const { return m_hopping; }
    [[nodiscard]] QPointF startOffset() const { return m_start; }
    [[nodiscard]] ReflowFrame currentFrame() const;
    // Measures now rather than after the pending layout pass.
    void measure();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scheduleMeasure();

    QString m_key;
    std::shared_ptr<ReflowRegistry> m_registry;
    QVariantAnimation* m_move;
    QPointF m_start;
    bool m_hopping = false;
    bool m_measurePending = false;
};

}  // namespace tambrel::deck::ui
