#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/member.h"
#include "graph/tag_record.h"

class QLabel;
class QToolButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::ui {
class ProviderBinding;
class ScreenRegistry;
}  // namespace tambrel::ui

namespace tambrel::tags::ui {

class TagChip;

// What the page lists and counts for one tag, from what its providers hold.
struct TagDetailView {
    std::vector<graph::TagRecord> ancestors;    // root first
    std::vector<graph::TagRecord> children;     // direct children, all-tags order
    std::vector<graph::TagRecord> descendants;  // every depth
    std::vector<graph::Member> direct;          // by display name, archived included
    std::vector<graph::Member> viaDescendants;  // subtree members not tagged directly
    std::set<std::string> archivedIds;
    int64_t directCount = 0;   // direct members not archived
    int64_t subtreeCount = 0;  // non-archived members of the subtree
};
[[nodiscard]] TagDetailView tagDetailView(const graph::TagRecord& tag,
                                          const std::vector<graph::TagRecord>& all,
                                          std::vector<graph::Member> direct,
                                          const std::vector<graph::Member>& subtree,
                                          const std::vector<graph::Member>& archivedSubtree);

// The page's column under its bar: the path, the chip, the description, the counts, the child
// tags (a tap on one calls `openChild` with its id) and the member lists, which take the
// members of `view`.
[[nodiscard]] QWidget* newTagDetailBody(const graph::TagRecord& tag, TagDetailView view,
                                        std::function<void(const std::string&)> openChild);

// The page of one tag ("/tag/<id>"): its path, chip, description, counts, child tags and the
// members carrying it directly or through a descendant tag; "Edit tag" opens the tag editor
// and "Add members" tags more members. A tag that goes away turns it into "Tag not found".
class TagDetailPage : public QWidget {
    Q_OBJECT
public:
    explicit TagDetailPage(std::string tagId, QWidget* parent = nullptr);
    ~TagDetailPage() override;

    // Binds to the container (done on first show from the page's window).
    void bind(state::Container& container);
    [[nodiscard]] const std::string& tagId() const { return m_tagId; }
    [[nodiscard]] QLabel* notice() const { return m_notice; }  // "Tag not found", "Loading tag"
    [[nodiscard]] QToolButton* editButton() const { return m_edit; }
    [[nodiscard]] QToolButton* addMembersButton() const { return m_addMembers; }
    [[nodiscard]] QWidget* content() const { return m_content; }
    void addMembers();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    std::string m_tagId;
    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    std::optional<graph::TagRecord> m_tag;
    QWidget* m_content = nullptr;
    QLabel* m_notice = nullptr;
    QToolButton* m_edit = nullptr;
    QToolButton* m_addMembers = nullptr;
    // What the page shows is older than the tag: it changed while the page was covered.
    bool m_stale = false;
};

// Adds the tag screens to `screens`.
void addTagScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::tags::ui
