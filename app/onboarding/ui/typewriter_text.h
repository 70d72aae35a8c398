#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <vector>

#include "core/clock.h"

class QPainter;
class QTextLayout;

namespace tambrel::onboarding::ui {

class TourShared;

// A tour step's text, typed out one user-perceived character every 28 ms while a caret after
// the last shown character blinks, and the mascot's mouth flips, every 90 ms (one shared flag);
// the count shown lives in `shared`, so a new typewriter for the same step goes on from there.
// Under reduced motion the whole text shows at once, with no caret, and the mouth stays shut.
// The widget takes the size of the whole text from the start, so nothing moves while it types;
// assistive technology reads the whole text.
//
// Requires: `clock` outlives the widget; `shared` may go first (the typing then stops).
// UI thread only.
class TypewriterText : public QWidget {
    Q_OBJECT
public:
    TypewriterText(Clock& clock, TourShared* shared, QString text, QWidget* parent = nullptr);
    ~TypewriterText() override;

    // A new text starts again from its first character; the same text goes on undisturbed.
    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return m_text; }
    // How many characters are shown, and how many the text has.
    [[nodiscard]] int shownCount() const;
    [[nodiscard]] int characterCount() const { return static_cast<int>(m_ends.size()); }
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] bool typing() const { return m_typeTimer != 0; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Typing goes on only while the text is on screen.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void start();
    void stopTimers();
    void endTyping();
    void typeTick();
    void mouthTick();
    void paintCaret(QPainter& p, const QTextLayout& layout, int shownEnd) const;

    Clock& m_clock;
    QPointer<TourShared> m_shared;
    QString m_text;
    // Where each user-perceived character ends, in UTF-16 units.
    std::vector<int> m_ends;
    Clock::TimerId m_typeTimer = 0;
    Clock::TimerId m_mouthTimer = 0;
};

}  // namespace tambrel::onboarding::ui
