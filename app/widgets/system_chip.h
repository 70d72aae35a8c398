#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "widgets/system_summary.h"

namespace tambrel::widgets {

// The compact chip of a system: avatar, name ("Tambrel" without an entry) and, as width allows,
// the kind icon and (for the switcher) an expand arrow. The whole chip is one button.
class SystemChip : public QWidget {
    Q_OBJECT
public:
    SystemChip(std::optional<SystemSummary> entry, bool switcher, std::function<void()> onTap,
               QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The name the chip shows (before it is cut to its width).
    [[nodiscard]] QString shownName() const;
    // The name's lines as the chip draws them at its width: at most two, the second ending in an
    // ellipsis when the name needs more.
    [[nodiscard]] std::vector<QString> nameLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QFont nameFont() const;
    [[nodiscard]] int nameWidth() const;

    std::optional<SystemSummary> m_entry;
    bool m_switcher;
    std::function<void()> m_onTap;
};

}  // namespace tambrel::widgets
