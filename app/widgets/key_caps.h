#pragma once

// Key names drawn as keyboard keys: the pieces both keyboard help screens draw their rows with.
// UI thread.

#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <vector>

namespace tambrel::widgets {

// A key name drawn as a small raised key in a monospaced face, in the look's colours (and again
// in the new ones when the look changes). The drawing does not depend on the object name, so a
// screen may name its caps as it likes.
class KeyCap : public QLabel {
    Q_OBJECT
public:
    // Where the cap's drawing comes from: a style sheet of its own, or the one rule that a box
    // of caps (newKeySequenceCaps) sets for all of its caps.
    enum class Sheet { Own, FromBox };
    explicit KeyCap(const QString& name, QWidget* parent = nullptr, Sheet sheet = Sheet::Own);
};

// What the pieces of a row of caps are called, for the tests and the keyboard layer that look
// for them.
struct KeyCapNames {
    QString cap = QStringLiteral("keyCap");
    QString separator = QStringLiteral("keySeparator");
};

// How two chords of a row of caps go together.
enum class ChordJoin {
    Then,  // pressed one after the other
    Or,    // either one does the same
};

// A key sequence as caps in a box `width` wide, so that the labels beside the rows of one table
// line up: the chords one after the other, "then" (or "or", for chords that are alternatives)
// between two chords, the keys of one chord with "+" between them; each separator small and
// muted, wrapped onto further lines where the box is full. `keys` is the list of chords, each a
// list of key names pressed together. The box belongs to `parent`.
[[nodiscard]] QWidget* newKeySequenceCaps(const std::vector<std::vector<QString>>& keys, int width,
                                          const KeyCapNames& names, QWidget* parent,
                                          ChordJoin join = ChordJoin::Then);

}  // namespace tambrel::widgets
