#pragma once

#include <QtGui/QFont>
#include <QtWidgets/QLabel>

namespace tambrel::widgets {

// The lines `text` takes at `width` in `font`, at most `maxLines`: words wrap where they can and
// a word longer than the line breaks where it must; a text that needs more lines ends its last
// shown line with an ellipsis. Every line fits `width`.
[[nodiscard]] QStringList elidedLines(const QString& text, const QFont& font, int width,
                                      int maxLines);

// A label for a name that can be any length: it shows at most `maxLines` lines of its width, the
// last cut with an ellipsis, and never asks for more width than its first letters, so a long
// name leaves the row's other pieces their room. `text()` stays the whole text. UI thread only.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);
    // The lines a paint draws at the label's present width.
    [[nodiscard]] QStringList shownLines() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_maxLines;
};

// A one-line label that stays whole in a short room: its text is drawn smaller, down to
// `smallestPixelSize`, where its width is short of the text, and cut with an ellipsis only below
// that. Its own font, text and size hint stay as given (a look's new font still applies), so the
// row lays it out as the text at its full size. UI thread only.
class FittedLabel : public QLabel {
    Q_OBJECT
public:
    FittedLabel(int smallestPixelSize, QWidget* parent = nullptr);
    // The font and the text a paint draws at the label's present width.
    [[nodiscard]] QFont shownFont() const;
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_smallest;
};

}  // namespace tambrel::widgets
