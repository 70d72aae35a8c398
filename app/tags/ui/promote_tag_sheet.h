#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <string>
#include <vector>

#include "graph/tag_record.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::tags::ui {

class TagSearchField;

// The tags a subsystem may be made of: those that are not one yet, in all-tags order, whose
// label contains the trimmed query ignoring case (the symbol is not searched).
[[nodiscard]] std::vector<graph::TagRecord> promotableTags(const std::vector<graph::TagRecord>& all,
                                                           const QString& query);

// The sheet "PROMOTE A TAG TO SUBSYSTEM": the tags that are not subsystems, narrowed by a
// search; a tap makes that tag a subsystem (through the edit gate) and closes the sheet.
class PromoteTagSheet : public QDialog {
    Q_OBJECT
public:
    explicit PromoteTagSheet(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] TagSearchField* searchField() const { return m_search; }
    [[nodiscard]] std::vector<std::string> rowIds() const;
    [[nodiscard]] QWidget* row(const std::string& id) const;
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }
    // Opens the editor of a new tag; the tag it makes is promoted at once.
    [[nodiscard]] QPushButton* createButton() const { return m_create; }
    // Promotes the tag and closes the sheet when it is still open.
    QCoro::Task<void> promote(std::string tagId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    state::Container& m_container;
    std::vector<graph::TagRecord> m_all;
    TagSearchField* m_search = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_empty = nullptr;
    QPushButton* m_create = nullptr;
    bool m_busy = false;
};

// Opens the promote sheet over `context`'s window.
PromoteTagSheet* openPromoteTagSheet(QWidget* context, state::Container& container);

// Makes the tag an ordinary tag again, through the edit gate (nothing in a read-only container).
QCoro::Task<void> demoteSubsystem(state::Container& container, std::string tagId);

}  // namespace tambrel::tags::ui
