#pragma once

#include <QtWidgets/QWidget>
#include <optional>

#include "graph/instant.h"

namespace tambrel::deck::ui {

class StatusPill;

// What a deck card's status row says about its member's front.
struct CardFrontStatus {
    bool frontingNow = false;
    bool staged = false;
    bool stagedToFront = false;
    std::optional<graph::Instant> lastFronted = std::nullopt;
};

// The 22-pixel row of a deck card: on the left "FRONTING", "Never" or "Last " and the relative
// age; on the right the staged pill ("+ FRONT" or "− FRONT"), else the live marker while
// fronting, else nothing. `now` is the time the ages are counted to.
class CardFrontStatusRow : public QWidget {
    Q_OBJECT
public:
    CardFrontStatusRow(const CardFrontStatus& status, graph::Instant now,
                       QWidget* parent = nullptr);
    [[nodiscard]] StatusPill* leftPill() const { return m_left; }
    // The staged pill, or null.
    [[nodiscard]] StatusPill* stagedPill() const { return m_staged; }
    // The live marker, or null.
    [[nodiscard]] QWidget* liveMarker() const { return m_live; }

private:
    StatusPill* m_left = nullptr;
    StatusPill* m_staged = nullptr;
    QWidget* m_live = nullptr;
};

}  // namespace tambrel::deck::ui
