#pragma once

#include <QtWidgets/QWidget>
#include <exception>

class QLabel;

namespace tambrel::fronts::ui {

// What the deck shows while the device's systems are first read: "Reading the cards…" above
// placeholder cards that assistive technology reads as "Loading".
class DeckLoadingView : public QWidget {
    Q_OBJECT
public:
    explicit DeckLoadingView(QWidget* parent = nullptr);
    // The placeholder cards the deck shows while it reads.
    static constexpr int kPlaceholderCards = 18;
};

// What the deck shows when reading the device's systems failed: an error mark, "The reading
// failed." and one sentence of what went wrong and what to do (the cause itself is logged).
class DeckErrorView : public QWidget {
    Q_OBJECT
public:
    explicit DeckErrorView(const std::exception_ptr& error, QWidget* parent = nullptr);
    [[nodiscard]] QString sentence() const;

private:
    QLabel* m_sentence = nullptr;
};

}  // namespace tambrel::fronts::ui
