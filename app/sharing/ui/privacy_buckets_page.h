#pragma once

#include <QtWidgets/QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/state/async_value.h"
#include "graph/member.h"
#include "sharing/privacy_audiences.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
class ScreenRegistry;
}  // namespace tambrel::ui
namespace tambrel::widgets {
class SettingsPage;
class SwitchToggle;
}  // namespace tambrel::widgets

namespace tambrel::sharing::ui {

// Which members belong to one privacy bucket: a searchable list of the viewed system's members
// with a toggle each, saved together. Made for one bucket; choosing another makes a new picker.
class AudienceMemberPicker : public QWidget {
    Q_OBJECT
public:
    explicit AudienceMemberPicker(PrivacyAudience audience, QWidget* parent = nullptr);

    void bind(state::Container& container);
    void setAudienceName(const std::string& name);
    [[nodiscard]] const std::string& audienceId() const { return m_audience.id; }
    [[nodiscard]] const std::set<std::string>& selection() const { return m_selection; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showMembers(const state::AsyncValue<std::vector<graph::Member>>& value);
    void rebuildRows();
    void refresh();
    void saveSelection();
    [[nodiscard]] std::vector<const graph::Member*> shownMembers() const;

    PrivacyAudience m_audience;
    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    std::optional<std::vector<graph::Member>> m_members;
    bool m_loaded = false;  // selection and saved were taken from the first list
    std::set<std::string> m_selection;
    std::set<std::string> m_saved;
    bool m_saving = false;

    QLabel* m_heading;
    QLabel* m_status;  // loading or the load failure
    QWidget* m_body;
    QLineEdit* m_search;
    QPushButton* m_selectShown;
    QPushButton* m_clearShown;
    QPushButton* m_save;
    QLabel* m_count;
    QLabel* m_error;
    QVBoxLayout* m_rows;
    std::vector<widgets::SwitchToggle*> m_toggles;
};

// The settings page of the privacy buckets of the viewed system: which categories each bucket
// grants, new buckets, and the members of the chosen one. Every save writes the graph through
// the edit gate, then pushes the new sharing to friends; failures show on the page.
class PrivacyBucketsPage : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyBucketsPage(QWidget* parent = nullptr);

    void bind(state::Container& container);
    [[nodiscard]] AudienceMemberPicker* picker() const { return m_picker; }
    [[nodiscard]] const std::string& selectedId() const { return m_selectedId; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showAudiences(const state::AsyncValue<std::vector<PrivacyAudience>>& value);
    void applyEdited();
    void refreshEnabled();
    [[nodiscard]] const PrivacyAudience* edited() const;
    void saveAudience(PrivacyAudience audience, std::optional<std::string> selectAfter);
    void createAudience();

    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    std::string m_selectedId = std::string(kFriendsAudienceId);
    bool m_busy = false;
    std::vector<PrivacyAudience> m_audiences;

    widgets::SettingsPage* m_page;
    QLabel* m_status;  // loading or the load failure
    QWidget* m_editor;
    QComboBox* m_choice;
    QPushButton* m_newBucket;
    std::vector<std::pair<PrivacyBucket, widgets::SwitchToggle*>> m_switches;
    QLabel* m_error;
    QVBoxLayout* m_pickerSlot;
    AudienceMemberPicker* m_picker = nullptr;
};

void addPrivacyBucketScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::sharing::ui
