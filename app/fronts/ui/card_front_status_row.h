#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <optional>

#include "graph/instant.h"

namespace tambrel {
class Clock;
}

namespace tambrel::fronts::ui {

// The four looks of a status pill: the live front, a muted note, a staged front and a staged
// unfront.
enum class PillColor { Live, Muted, StagedAdd, StagedRem };

// A small bold letter-spaced text on a rounded fill in one of the four looks; it follows each
// new look.
class StatusPill : public QLabel {
    Q_OBJECT
public:
    StatusPill(const QString& text, PillColor color, QWidget* parent = nullptr);
    [[nodiscard]] PillColor pillColor() const { return m_color; }

private:
    void applyLook();
    PillColor m_color;
};

// What a deck card's status row shows.
struct CardFrontStatus {
    bool fronting = false;
    bool staged = false;
    bool stagedToFront = false;
    std::optional<graph::Instant> lastFronted;
    // What the age is measured against; outlives the row.
    const Clock* clock = nullptr;
    bool operator==(const CardFrontStatus&) const = default;
};

// The row at the top of a deck card, 22 high: "FRONTING", "Last " and the age, or "Never" at
// the left; the staged pill ("+ FRONT" or "− FRONT") at the right, or else a live dot while
// the member fronts. The age is worked out again each time the row is shown. Takes no pointer
// input: the card under it keeps its gestures.
class CardFrontStatusRow : public QWidget {
    Q_OBJECT
public:
    explicit CardFrontStatusRow(const CardFrontStatus& status, QWidget* parent = nullptr);

    static constexpr int kHeight = 22;

    [[nodiscard]] StatusPill* leftPill() const { return m_left; }
    // The staged pill; null when the member is not staged.
    [[nodiscard]] StatusPill* stagedPill() const { return m_staged; }
    // The live dot; null unless the member fronts and is not staged.
    [[nodiscard]] QWidget* liveMarker() const { return m_live; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] QString leftText() const;

    CardFrontStatus m_status;
    StatusPill* m_left = nullptr;
    StatusPill* m_staged = nullptr;
    QWidget* m_live = nullptr;
};

}  // namespace tambrel::fronts::ui
