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

}  // namespace tambrel::widgets
