#pragma once

// The legacy timeline's range chips: a horizontally scrolling row, 56 px high, of one chip per
// fixed range (1D … ALL). The chosen one is bold in the accent on an accent tint with an accent
// border; a tap chooses another, and the two chips' colours move to their new looks over 150 ms
// (at once with motion reduced). Follows legacyTimeRangeProvider.
//
// Requires: the container outlives the row. UI thread only.

#include <QtWidgets/QScrollArea>
#include <vector>

#include "core/state/state_container.h"
#include "deck/front_history_model.h"

class QAbstractButton;

namespace tambrel::fronts::ui {

class TimeRangeChips : public QScrollArea {
    Q_OBJECT
public:
    explicit TimeRangeChips(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<QAbstractButton*>& chips() const { return m_chips; }

private:
    void refresh();

    state::Container& m_container;
    std::vector<QAbstractButton*> m_chips;
};

}  // namespace tambrel::fronts::ui
