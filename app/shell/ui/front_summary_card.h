#pragma once

#include <QtWidgets/QFrame>
#include <functional>

#include "fronts/front_snapshot.h"

class QLabel;

namespace tambrel::shell::ui {

// The fronters' pictures of a summary card: up to three overlapping 44-wide circles stepped 24
// apart, each the fronter's portrait or, without one, the first character of the name ("?" for
// an empty name).
class FrontPortraitRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCircle = 44;
    static constexpr int kStep = 24;
    static constexpr size_t kMaxCircles = 3;

    FrontPortraitRow(const std::vector<std::string>& names,
                     const std::vector<std::string>& portraits, QWidget* parent = nullptr);

    [[nodiscard]] int circleCount() const { return static_cast<int>(m_initials.size()); }
    // The initial circle j shows, or the empty text when it shows a portrait.
    [[nodiscard]] QString shownInitial(int j) const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QString> m_initials;
    std::vector<QPixmap> m_pictures;  // null where the initial is shown
};

// One shown system's front the way the front display shows it: the fronters' pictures (or a
// group icon), the system's name, the summary line and the custom status, on an elevated card.
// With a tap action the card shows a chevron and runs the action on a click, Enter or Space;
// without one it is inert. Generic shows the display's wording without details.
class FrontSummaryCard : public QFrame {
    Q_OBJECT
public:
    FrontSummaryCard(fronts::FrontSnapshot entry, std::function<void()> onTap, bool generic,
                     QWidget* parent = nullptr);

    [[nodiscard]] const fronts::FrontSnapshot& entry() const { return m_entry; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* summaryLabel() const { return m_summary; }
    [[nodiscard]] QLabel* statusLabel() const { return m_status; }  // null without a status
    [[nodiscard]] QWidget* chevron() const { return m_chevron; }    // null without a tap
    [[nodiscard]] FrontPortraitRow* portraitRow() const { return m_portraits; }  // null: icon

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void tap();
    void elideLines();

    fronts::FrontSnapshot m_entry;
    std::function<void()> m_onTap;
    QLabel* m_title = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_chevron = nullptr;
    FrontPortraitRow* m_portraits = nullptr;
    QString m_summaryText;
    QString m_statusText;
};

}  // namespace tambrel::shell::ui
