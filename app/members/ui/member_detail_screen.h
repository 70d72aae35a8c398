#pragma once

// The page of "/member/:id": one member of the viewed system (or of the system the route's
// address names) with its header, tags, lineage, description, custom fields, recent fronts and
// PluralKit id, and, when linked services reported values for it, one read-only tab per service.

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/member.h"
#include "willow/willow_address.h"

class QLabel;
class QTabWidget;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace tambrel::graph {
class InMemoryGraphStore;
}

namespace tambrel::state {
class Container;
}

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::members::ui {

// The member profile built from the store of the container it is given: the header (backdrop in
// the member's colour, back button, trailing action, portrait, fronting badge, name, pronouns),
// then tags, lineage groups, about, custom fields, the recent fronts slot and the PluralKit id.
// Rebuilt by its owner; it keeps no state.
//
// Requires: `container` outlives the view. UI thread only.
class MemberProfileView : public QWidget {
    Q_OBJECT
public:
    MemberProfileView(state::Container& container, const graph::Member& member, bool editable,
                      QWidget* trailingAction, QWidget* parent = nullptr);

    // Where the member's recent fronts go: the front totals card and the front event list of the
    // fronts screens take this place once they are there. Null without front history.
    [[nodiscard]] QWidget* recentFrontsSlot() const { return m_recentFronts; }
    [[nodiscard]] QToolButton* unfuseButton() const { return m_unfuse; }

private:
    void addTags(QVBoxLayout* column);
    void addLineage(QVBoxLayout* column);
    void addAbout(QVBoxLayout* column);
    void addCustomFields(QVBoxLayout* column);
    void addRecentFronts(QVBoxLayout* column);
    // The members of the system in roster order, read once for the page; throws as the roster
    // does when a member or front event cannot be read.
    const std::vector<graph::Member>& roster(const graph::InMemoryGraphStore& store);
    void openLocation(const std::string& location);
    void openMember(const std::string& memberId);
    void unfuse();

    state::Container* m_container;
    graph::Member m_member;
    bool m_editable;
    QWidget* m_recentFronts = nullptr;
    QToolButton* m_unfuse = nullptr;
    std::shared_ptr<const std::vector<graph::Member>> m_roster;
};

// The route screen: binds on first show to a child container pinned to the route's system (so
// the page stays on it whatever is viewed later, and reads that system's store and pictures),
// follows the member's edits, and shows a notice instead of the profile when the id names no
// member of the system, or the member was deleted while the page was open.
class MemberDetailScreen : public QWidget {
    Q_OBJECT
public:
    MemberDetailScreen(std::string memberId, std::optional<willow::WillowAddress> routeAddress,
                       QWidget* parent = nullptr);
    ~MemberDetailScreen() override;

    void bind(state::Container& root);

    // The profile on show now (null while the notice is shown).
    [[nodiscard]] MemberProfileView* profile() const { return m_profile; }
    // The tabs of the linked services (null when none has anything to show).
    [[nodiscard]] QTabWidget* providerTabs() const { return m_tabs; }
    [[nodiscard]] QToolButton* editButton() const { return m_edit; }
    // The notice shown in place of the profile (null while the profile is shown).
    [[nodiscard]] QLabel* notice() const { return m_notice; }
    [[nodiscard]] const std::optional<willow::WillowAddress>& pinnedAddress() const {
        return m_pinned;
    }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Escape leaves the page as its back button does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    // Has workers read what the page reads of every member, front event and atom of a large
    // system, then builds the page again; what is on show stays meanwhile.
    void prepareThenRebuild(std::shared_ptr<graph::InMemoryGraphStore> store);
    void showNotice(const QString& text);
    void showReading();
    void placeShare();
    void back();
    [[nodiscard]] bool editable() const;

    std::string m_memberId;
    std::optional<willow::WillowAddress> m_routeAddress;
    std::optional<willow::WillowAddress> m_pinned;
    std::unique_ptr<state::Container> m_child;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QWidget* m_content = nullptr;
    MemberProfileView* m_profile = nullptr;
    QTabWidget* m_tabs = nullptr;
    QToolButton* m_edit = nullptr;
    QToolButton* m_share = nullptr;
    QLabel* m_notice = nullptr;
    bool m_seenMember = false;
    // The member went while shown: the page is on its way out.
    bool m_closing = false;
    bool m_wide = false;
    // The profile on show is older than the records: the page was covered when they changed.
    bool m_stale = false;
    bool m_preparing = false;
    // The store last read ahead for, and how many rounds running found it written by none but
    // themselves and still wanting reads: the page is built on it as it is, read ahead or not,
    // after the last of those.
    std::weak_ptr<graph::InMemoryGraphStore> m_prepared;
    int m_preparedRounds = 0;
};

// "/member/" + the percent-encoded id (+ "/edit"), with "?sys=" and the system's address key when
// `system` is not the active one.
[[nodiscard]] std::string memberLocation(const std::string& memberId, bool edit,
                                         const std::optional<willow::WillowAddress>& system,
                                         const std::optional<willow::WillowAddress>& active);

}  // namespace tambrel::members::ui
