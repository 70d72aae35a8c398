#pragma once

#include <QtWidgets/QWidget>
#include <string>

class QPushButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::tags::ui {

class TagChipStrip;
class TagPickerSheet;

// A member's tags in the member editor: every tag as a chip (a tap opens the tag's page) and
// "Add tags", which opens the tag picker without the member's tags and assigns each chosen tag
// in turn through the edit gate. Follows the member's tags as they change.
//
// Requires: `container` outlives the section. UI thread only.
class MemberTagsSection : public QWidget {
    Q_OBJECT
public:
    MemberTagsSection(state::Container& container, std::string memberId,
                      QWidget* parent = nullptr);

    [[nodiscard]] TagChipStrip* strip() const { return m_strip; }
    [[nodiscard]] QPushButton* addButton() const { return m_add; }
    // Opens the picker (what the add button does).
    TagPickerSheet* openPicker();

signals:
    // The chosen tags were all assigned (or the first failure was shown).
    void assignmentsDone();

private:
    void rebuild();

    state::Container& m_container;
    std::string m_memberId;
    QVBoxLayout* m_column = nullptr;
    TagChipStrip* m_strip = nullptr;
    QPushButton* m_add = nullptr;
};

}  // namespace tambrel::tags::ui
