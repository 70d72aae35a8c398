#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/member.h"
#include "graph/member_list.h"
#include "richtext/ui/markdown_editor.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class EditorAppBar;
class SwitchToggle;
class UnsavedEditsGuard;
}  // namespace tambrel::widgets
namespace tambrel::images::ui {
class PictureSlotField;
}

namespace tambrel::tags::ui {

// What the group editor holds: the six texts as typed (untrimmed), the PluralKit privacy map and
// the members in the order they were added.
struct GroupFormValues {
    std::string name;
    std::string displayName;
    std::string desc;
    std::string icon;
    std::string bannerUrl;
    std::string color;
    graph::TextMap pkPrivacy;
    std::vector<std::string> memberIds;
    bool operator==(const GroupFormValues&) const = default;
};

// Whether `current` differs from `baseline`: any text, the member set (as a set: the order
// counts for nothing) or the privacy map (its size, or any key whose value differs).
[[nodiscard]] bool groupFormDiffers(const GroupFormValues& current,
                                    const GroupFormValues& baseline);

// The chip text of a group member: the display name, else the name, of the non-archived member
// whose id is `entry`, else of the one whose PluralKit uuid is `entry` (compared in lower case);
// "Unlinked PluralKit member" when neither exists.
[[nodiscard]] QString groupMemberChipText(const std::string& entry,
                                          graph::MemberRange members);

// The editor of one group (none: a new group) on "/group/new" and "/group/:id/edit": its texts,
// pictures, colour, PluralKit privacy and members, and deleting it. It reads the group once;
// saving writes through the edit gate of its container and stays in the editor when the save
// fails. A colour the group never had stays empty: nothing is invented for it.
//
// Binds to its window's container on first show (or through bind()). UI thread only.
class GroupEditPage : public QWidget {
    Q_OBJECT
public:
    enum class Status { Idle, Loading, Ready, Saving };
    enum Field { Name, DisplayName, Description, Icon, Banner, Color };
    static constexpr int kFieldCount = 6;

    explicit GroupEditPage(std::optional<std::string> groupId, QWidget* parent = nullptr);
    ~GroupEditPage() override;

    void bind(state::Container& container);

    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] bool hasChanges() const;
    // The refusal of the picture link policy for the icon and banner texts; empty for none.
    [[nodiscard]] QString imageLinkError() const;
    [[nodiscard]] GroupFormValues values() const;
    [[nodiscard]] const std::optional<std::string>& groupId() const { return m_groupId; }
    // The id the saves write to: the editor's own, else the group its first save created.
    [[nodiscard]] std::optional<std::string> targetId() const;

    [[nodiscard]] QString text(Field field) const;
    void setText(Field field, const QString& text);
    void setPrivacy(const std::string& key, bool isPrivate);
    void removeMember(const std::string& id);
    void addMembers(const std::set<std::string>& ids);

    // Saves the form; true when the group was written.
    QCoro::Task<bool> save();
    // Asks and deletes the group, then leaves the page.
    QCoro::Task<void> confirmDelete();
    // Opens the member picker with the group's members ticked.
    void openMemberPicker();

    [[nodiscard]] widgets::EditorAppBar* bar() const { return m_bar; }
    [[nodiscard]] QToolButton* deleteButton() const { return m_delete; }
    [[nodiscard]] QLabel* pkIdLabel() const { return m_pkId; }
    [[nodiscard]] widgets::SwitchToggle* privacySwitch(const std::string& key) const;
    [[nodiscard]] QWidget* membersBox() const { return m_membersBox; }
    [[nodiscard]] QPushButton* addMembersButton() const { return m_addMembers; }
    [[nodiscard]] QToolButton* colorButton() const { return m_pickColor; }
    [[nodiscard]] richtext::ui::MarkdownEditor* descriptionEditor() const { return m_desc; }
    [[nodiscard]] images::ui::PictureSlotField* pictureSlot(bool banner) const {
        return banner ? m_bannerSlot : m_iconSlot;
    }
    [[nodiscard]] widgets::UnsavedEditsGuard* guard() const { return m_guard; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildForm();
    QCoro::Task<void> loadGroup();
    void applyValues(const GroupFormValues& values);
    void refresh();
    void rebuildMembers();

    std::optional<std::string> m_groupId;
    state::Container* m_container = nullptr;
    Status m_status = Status::Idle;
    GroupFormValues m_baseline;
    std::optional<std::string> m_createdId;
    std::optional<std::string> m_loadedPkId;
    graph::TextMap m_privacy;
    std::vector<std::string> m_members;
    std::array<QWidget*, kFieldCount> m_fields{};
    bool m_applying = false;

    widgets::UnsavedEditsGuard* m_guard = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    widgets::EditorAppBar* m_bar = nullptr;
    QToolButton* m_delete = nullptr;
    QLabel* m_pkId = nullptr;
    richtext::ui::MarkdownModeSwitch* m_descModes = nullptr;
    richtext::ui::MarkdownEditor* m_desc = nullptr;
    images::ui::PictureSlotField* m_iconSlot = nullptr;
    images::ui::PictureSlotField* m_bannerSlot = nullptr;
    QToolButton* m_pickColor = nullptr;
    widgets::SwitchToggle* m_visibility = nullptr;
    widgets::SwitchToggle* m_listPrivacy = nullptr;
    QWidget* m_membersBox = nullptr;
    QVBoxLayout* m_membersColumn = nullptr;
    QPushButton* m_addMembers = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::tags::ui
