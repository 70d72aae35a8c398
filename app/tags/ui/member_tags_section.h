#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <functional>
#include <string>
#include <vector>

#include "graph/tag_record.h"

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel {
class Clock;
}
namespace tambrel::state {
class Container;
}
namespace tambrel::fronts::ui {
class ChipFlowLayout;
}
namespace tambrel::tags {
class TagService;
}

namespace tambrel::tags::ui {

class TagPickerSheet;

// One of a member's tags in the member editor: the symbol and label on the tag's tint, with a
// close button that removes it; the primary tag has a thicker accent border. A long press (or a
// right click) on a chip that is not primary asks "Set as primary?" and makes it primary on
// "Set Primary"; the primary chip ignores it. A tap opens the tag's page.
class MemberTagChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kLongPressMs = 500;

    MemberTagChip(graph::TagRecord tag, bool primary, Clock& clock, std::function<void()> onRemove,
                  std::function<void()> onMakePrimary, QWidget* parent = nullptr);

    [[nodiscard]] const graph::TagRecord& tag() const { return m_tag; }
    [[nodiscard]] bool isPrimary() const { return m_primary; }
    [[nodiscard]] QToolButton* removeButton() const { return m_remove; }
    [[nodiscard]] QSize sizeHint() const override;
    // Asks "Set as primary?" (what a long press does); nothing for the primary chip.
    void askMakePrimary();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    graph::TagRecord m_tag;
    bool m_primary;
    Clock& m_clock;
    std::function<void()> m_onRemove;
    std::function<void()> m_onMakePrimary;
    QToolButton* m_remove;
    int64_t m_pressAt = -1;
};

// A member's tags in the member editor: every tag as a chip (the primary one, the first of the
// member's tags, marked), whose close button unassigns it and whose long press makes it primary,
// then "Add", which opens the tag picker without the member's tags and assigns each chosen tag in
// turn. Every write passes the edit gate, one undoable step each. Follows the member's tags as
// they change.
//
// Requires: `container` outlives the section. UI thread only.
class MemberTagsSection : public QWidget {
    Q_OBJECT
public:
    MemberTagsSection(state::Container& container, std::string memberId, QWidget* parent = nullptr);

    [[nodiscard]] std::vector<MemberTagChip*> chips() const;
    [[nodiscard]] QPushButton* addButton() const { return m_add; }
    // Opens the picker (what the add button does).
    TagPickerSheet* openPicker();
    // What a chip's controls do.
    void removeTag(const std::string& tagId);
    void makePrimary(const std::string& tagId);

signals:
    // The chosen tags were all assigned (or the first failure was shown).
    void assignmentsDone();
    // A removal or a change of the primary tag was written (or its failure shown).
    void tagChangeDone();

private:
    void rebuild();
    void write(std::function<QCoro::Task<void>(TagService&)> change, std::string what,
               std::string failedAction);

    state::Container& m_container;
    std::string m_memberId;
    QWidget* m_box = nullptr;
    fronts::ui::ChipFlowLayout* m_flow = nullptr;
    std::vector<MemberTagChip*> m_chips;
    QPushButton* m_add = nullptr;
};

}  // namespace tambrel::tags::ui
