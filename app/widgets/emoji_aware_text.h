#pragma once

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>
#include <vector>

namespace tambrel::widgets {

// A short text label that draws its emoji and its other characters as separate runs: the
// emoji keep their own colours and never take the text's shadow (a one-pixel dark outline of
// four black copies offset diagonally, for light text over a picture). At most `maxLines` lines,
// the last one elided when the text is longer; letter spacing is always 0, whatever the
// inherited font says. UI thread only.
class EmojiAwareText : public QWidget {
    Q_OBJECT
public:
    struct Style {
        double size = 13;  // pixels
        int weight = 400;
        bool italic = false;
        // An invalid colour draws in the widget's text colour, which a text role
        // (setTextRole) keeps in step with the look.
        QColor color = QColor(Qt::black);
        bool outline = false;  // the text's shadow
        int maxLines = 2;
        double lineHeight = 1.2;
    };

    // One piece the label draws: a run of one line, where its baseline starts, and whether it
    // gets the shadow.
    struct DrawnRun {
        QString text;
        QPointF origin;
        bool isEmoji = false;
        bool shadowed = false;
    };

    EmojiAwareText(QString text, Style style, QWidget* parent = nullptr);
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] const Style& style() const { return m_style; }
    void setSize(double size);
    // The colour the letters are drawn in now.
    [[nodiscard]] QColor inkColor() const;
    // The font the text is drawn in: the widget's font at the style's size, weight and slant,
    // with letter spacing 0.
    [[nodiscard]] QFont textFont() const;
    // The lines drawn at `width`, the last one elided when the text is longer.
    [[nodiscard]] QStringList linesAt(double width) const;
    // What a paint at `width` draws, in order.
    [[nodiscard]] std::vector<DrawnRun> runsAt(double width) const;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    Style m_style;
    // The last lines laid out, and the width and size they were laid out for: a card asks for
    // its lines when it lays out and on every paint.
    mutable QStringList m_lines;
    mutable double m_linesWidth = -1;
    mutable double m_linesSize = -1;
};

}  // namespace tambrel::widgets
