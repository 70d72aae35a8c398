#pragma once

#include <QtWidgets/QWidget>

class QVariantAnimation;

namespace tambrel::headspace::ui {

// A tile's card over the whole window: a dimmed barrier (half-transparent black, announced as
// "Close card") that closes the card when tapped, and the card centred on it, at most 840 wide,
// fading in while it grows from three quarters of its size along the ease-out cubic (280 ms,
// none under reduced motion). Esc closes it too. The card's content is handed in and owned.
//
// UI thread only.
class HeadspaceCardOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxCardWidth = 840;
    static constexpr int kOpenMs = 280;

    // Covers `host`'s window and takes `content` into the card.
    HeadspaceCardOverlay(QWidget* content, QWidget* host);

    [[nodiscard]] QWidget* card() const { return m_card; }
    [[nodiscard]] QWidget* content() const { return m_content; }
    // How far the opening has got, 0 to 1 (1 once opened).
    [[nodiscard]] double openProgress() const { return m_progress; }
    // The card's place once fully open.
    [[nodiscard]] QRect restingGeometry() const;
    // Closes the card (it deletes itself).
    void dismiss();

signals:
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QWidget* m_card;
    QWidget* m_content;
    QVariantAnimation* m_opening = nullptr;
    double m_progress = 1.0;
    bool m_dismissed = false;
};

}  // namespace tambrel::headspace::ui
