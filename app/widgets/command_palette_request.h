#pragma once

#include <QtCore/QObject>
#include <functional>

class QWidget;

namespace tambrel::widgets {

// How a screen's search button opens the command palette without knowing who shows it: the
// window's root view places one opener as its child, and requestCommandPalette finds the opener
// of the nearest ancestor that has one.
class CommandPaletteOpener : public QObject {
public:
    CommandPaletteOpener(QWidget* root, std::function<void()> open);
    void open() const {
        if (m_open) m_open();
    }

private:
    std::function<void()> m_open;
};

// Opens the palette of the window `from` lies in; false when no ancestor has an opener.
bool requestCommandPalette(const QWidget* from);

}  // namespace tambrel::widgets
