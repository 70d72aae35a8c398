#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QToolButton;

namespace tambrel::widgets {

// The frame of "/settings/media-library": a top bar with a back button and the title "Media
// library", and below it the library view, held at a readable width (600..760 from 600 on) with
// 16 of padding on every side. The picture screens register it with their library view.
class MediaLibraryPage : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `libraryView`.
    explicit MediaLibraryPage(QWidget* libraryView, QWidget* parent = nullptr);

    [[nodiscard]] QToolButton* backButton() const { return m_back; }
    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QWidget* libraryView() const { return m_view; }

private:
    QToolButton* m_back;
    QLabel* m_title;
    QWidget* m_view;
};

}  // namespace tambrel::widgets
