#pragma once

// Small pieces that screens of several rooms place inside their own layouts: the numbered word
// grid of a recovery phrase, the chips of import sources, a selectable label chip and a round
// back button.

#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/color.h"
#include "widgets/icons.h"

namespace tambrel::widgets {

// The words of a recovery phrase in two columns, "1.  word", "2.  word", …, each in its own
// rounded cell 44 high; as tall as it needs, never scrolling by itself.
class PhraseWordGrid : public QWidget {
    Q_OBJECT
public:
    explicit PhraseWordGrid(const std::vector<std::string>& words, QWidget* parent = nullptr);
    // The text of cell `index`.
    [[nodiscard]] static QString cellText(int index, const std::string& word);
};

// One entry of the import sources the backups page lists.
struct ImportSource {
    std::string key;
    QString name;
    std::optional<IconKind> icon;
};
// The ten sources in the page's order.
[[nodiscard]] const std::vector<ImportSource>& importSources();

// The source's mark at `size`: its icon (the outlined style icon when it has none) at 0.9 of it.
class ImportSourceAvatar : public QWidget {
    Q_OBJECT
public:
    ImportSourceAvatar(ImportSource source, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImportSource m_source;
    int m_size;
};

// A pill with the source's mark and name. It only informs: a press answers with where such an
// export is opened, so that it never looks like a button that did nothing.
class ImportSourceChip : public QWidget {
    Q_OBJECT
public:
    explicit ImportSourceChip(const ImportSource& source, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A white back arrow on a dark circle; pressing it closes the current route.
class RoundBackButton : public QToolButton {
    Q_OBJECT
public:
    explicit RoundBackButton(QWidget* parent = nullptr);

    // Always 52 by 52: the look's least size for tool buttons never shrinks the circle.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

}  // namespace tambrel::widgets
