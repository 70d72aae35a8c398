#pragma once

#include <QtWidgets/QWidget>
#include <optional>

#include "shell/color.h"

class QHBoxLayout;

namespace tambrel::deck::ui {

class DeckSectionTitleRow;

// The header of a zone of the deck's screens: the zone's title line (its colour square, the
// label in the muted small-label style, the rule to the end) and the zone's own controls after
// it, inset 16 on the left and 8 on the right, and 6 above and 2 below when compact (14 and 6
// otherwise). The title line's actions and hint are set on titleRow().
//
// UI thread only.
class ZoneHeaderRow : public QWidget {
    Q_OBJECT
public:
    ZoneHeaderRow(const QString& label, std::optional<shell::Argb> dotColor, bool compact,
                  QWidget* parent = nullptr);
    [[nodiscard]] DeckSectionTitleRow* titleRow() const { return m_title; }
    [[nodiscard]] bool compact() const { return m_compact; }
    void setCompact(bool compact);
    // Puts `view` after the title line and any controls added before it.
    void addTrailing(QWidget* view);
    void addTrailingSpacing(int width);

private:
    DeckSectionTitleRow* m_title;
    QHBoxLayout* m_row;
    bool m_compact = false;
};

}  // namespace tambrel::deck::ui
