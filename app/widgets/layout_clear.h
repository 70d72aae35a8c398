#pragma once

class QLayout;

namespace tambrel::widgets {

// Empties a layout that is about to be filled again: its widgets leave the widget tree at once
// (so nothing finds them any more) and are deleted once control is back in the event loop, so a
// rebuild started from one of their own signals is safe.
void clearLayoutLater(QLayout* layout);

}  // namespace tambrel::widgets
