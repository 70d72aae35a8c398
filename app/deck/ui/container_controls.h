#pragma once

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace tambrel::deck::ui {

// What a container's header shows and offers.
struct ContainerHeaderDef {
    QString id;
    QString title;
    QString icon;  // a glyph drawn at 14
    std::function<QStringList()> menuEntries;
    std::function<void(const QString& entry)> onChosen;
};

// The widest the title may be in a left part `partWidth` wide: 70 % of what is left after the
// icon, its gap and the gap before the rule, never below 0.
[[nodiscard]] double containerTitleMaxWidth(double partWidth);

// The header row of a table container: icon and title with a rule on the left, the trailing
// view in the middle, a rule and the actions menu on the right. 28 high; tinted while selected.
class ContainerHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 28;

    explicit ContainerHeader(ContainerHeaderDef def, QWidget* trailing = nullptr,
                             QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] QToolButton* menuButton() const { return m_menuButton; }
    [[nodiscard]] QLabel* iconLabel() const { return m_icon; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    // Opens the actions menu under the button (what a click does).
    void openMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    void layoutParts();

    ContainerHeaderDef m_def;
    bool m_selected = false;
    QLabel* m_icon;
    QLabel* m_title;
    QWidget* m_trailing;
    QToolButton* m_menuButton;
};

// The handle by which a container is carried: a 40 by 28 area with a turned six-dot grip and the
// grab cursor. The workspace makes it the start of a container drag.
class ContainerDragHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{40, 28};
    explicit ContainerDragHandle(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return kSize; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tambrel::deck::ui
