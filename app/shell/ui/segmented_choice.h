#pragma once

#include <QtWidgets/QWidget>
#include <vector>

class QButtonGroup;
class QToolButton;

namespace tambrel::shell::ui {

// A row of segments with exactly one selected, as the settings pages choose among a few
// values. Selecting a segment by click or key emits chosen(); setSelected() only shows. One
// segment may carry the in-use mark: a dot after its label, announced as the label followed by
// ", in use now".
class SegmentedChoice : public QWidget {
    Q_OBJECT
public:
    SegmentedChoice(const std::vector<QString>& labels, QWidget* parent = nullptr);

    void setSelected(int index);
    [[nodiscard]] int selected() const;
    // -1: no segment carries the mark.
    void setMarked(int index);
    [[nodiscard]] QToolButton* segment(int index) const { return m_segments.at(index); }
    [[nodiscard]] int count() const { return static_cast<int>(m_segments.size()); }

signals:
    void chosen(int index);

private:
    void applyLook();

    QButtonGroup* m_group;
    std::vector<QToolButton*> m_segments;
    std::vector<QString> m_labels;
    int m_marked = -1;
};

}  // namespace tambrel::shell::ui
