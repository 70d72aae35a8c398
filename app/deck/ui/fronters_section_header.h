#pragma once

// The header that opens the fronters section of the standalone deck: the plural front word in
// capitals, a chevron that points right while collapsed and down while expanded, and a "STAGED"
// badge while front changes wait for confirmation. The whole row is one button; a click runs the
// owner's action (which flips the section open or closed). UI thread only.

#include <QtWidgets/QAbstractButton>
#include <functional>

class QVariantAnimation;

namespace tambrel::deck::ui {

// "<word>, expand" while collapsed, "<word>, collapse" while expanded.
[[nodiscard]] QString frontersHeaderAccessibleName(const QString& word, bool expanded);

class FrontersSectionHeader : public QAbstractButton {
    Q_OBJECT
public:
    // `word`: the plural front word as stored (shown in capitals).
    FrontersSectionHeader(QString word, bool expanded, bool staged, std::function<void()> onTap,
                          QWidget* parent = nullptr);

    void setWord(QString word);
    void setExpanded(bool expanded);
    void setStaged(bool staged);
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] bool isStaged() const { return m_staged; }
    [[nodiscard]] QString titleText() const { return m_word.toUpper(); }
    // The chevron's turn now: 0 pointing right, 0.25 (a quarter turn) pointing down.
    [[nodiscard]] double chevronTurn() const { return m_turn; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshName();

    QString m_word;
    bool m_expanded;
    bool m_staged;
    double m_turn;
    QVariantAnimation* m_animation = nullptr;
};

}  // namespace tambrel::deck::ui
