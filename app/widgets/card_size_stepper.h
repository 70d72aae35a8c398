#pragma once

#include <QtWidgets/QWidget>
#include <functional>

#include "core/preferences/setting_enums.h"

class QToolButton;

namespace tambrel::widgets {

// "−" and "+" for a card size: "−" is off at the smallest size (chibi), "+" at the largest
// (editor). Each button has its tooltip and runs its action; the owner stores the new size and
// sets it back here.
class CardSizeStepper : public QWidget {
    Q_OBJECT
public:
    CardSizeStepper(CardSize size, const QString& smallerTip, const QString& largerTip,
                    std::function<void()> smaller, std::function<void()> larger,
                    QWidget* parent = nullptr);
    void setSize(CardSize size);
    [[nodiscard]] QToolButton* smallerButton() const { return m_smaller; }
    [[nodiscard]] QToolButton* largerButton() const { return m_larger; }

private:
    QToolButton* m_smaller;
    QToolButton* m_larger;
};

}  // namespace tambrel::widgets
