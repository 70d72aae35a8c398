#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/state/async_value.h"
#include "graph/member.h"
#include "graph/member_list.h"
#include "sharing/privacy_audiences.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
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

class AudienceMemberRow;

// The member rows of an AudienceMemberPicker: one per listed member (avatar, name, "Archived · not
// shared" under an archived member's name, the switch), 4 apart. Only the rows in and near the
// part the enclosing scroll area shows are widgets: they are made as they come into view (those
// just out of view a few per turn of the event loop) and given to other members as they leave
// it, so a list of thousands costs a screenful to open and to scroll. Tab and Shift+Tab still
// step through every member's switch in list order, each scrolled into view, and leave the list
// for what comes before and after it.
//
// `selection` belongs to the picker and outlives the rows; `toggled` hears every switch a person
// moves. UI thread only.
class AudienceMemberRows : public QWidget {
    Q_OBJECT
public:
    using Toggled = std::function<void(const std::string& memberId, bool on)>;
    AudienceMemberRows(const std::set<std::string>& selection, Toggled toggled,
                       QWidget* parent = nullptr);
    ~AudienceMemberRows() override;

    // The members listed, in order: `shown` points into `list`, which the rows hold. Rows of
    // members still listed keep their widgets.
    void setMembers(std::shared_ptr<const graph::SharedMembers> list,
                    std::vector<const graph::Member*> shown);
    // Every made row's switch set from the selection again.
    void showSelection();
    void setTogglesEnabled(bool enabled);
    [[nodiscard]] int count() const { return static_cast<int>(m_members.size()); }
    // The row widgets that exist now (in view, near it, or holding the focus).
    [[nodiscard]] int madeRows() const { return static_cast<int>(m_made.size()); }

protected:
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void placeRows();
    void forgetHeights();
    [[nodiscard]] int heightOf(const graph::Member& member);
    // The rows the scroll area shows, and with `withReach` those within half a screen of it.
    [[nodiscard]] std::pair<int, int> rowsInView(bool withReach) const;
    void fillReach();
    void findScrollArea();
    AudienceMemberRow* makeRow(int index);
    void focusRow(int index, Qt::FocusReason reason);
    [[nodiscard]] std::optional<int> focusedRow() const;

    const std::set<std::string>& m_selection;
    Toggled m_toggled;
    bool m_enabled = true;
    std::shared_ptr<const graph::SharedMembers> m_list;
    std::vector<const graph::Member*> m_members;
    std::vector<int> m_tops;                   // each row's top, then the bottom of the last one
    std::optional<int> m_heights[2];           // of a row without and with the archived line
    std::map<int, AudienceMemberRow*> m_made;  // by index in m_members
    std::vector<AudienceMemberRow*> m_spare;
    QPointer<QAbstractScrollArea> m_area;  // the nearest one showing the rows, watched
    QTimer* m_fill;                        // makes the rows near the view, a few per turn
};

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

    [[nodiscard]] AudienceMemberRows* rows() const { return m_rows; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showMembers(const state::AsyncValue<graph::SharedMembers>& value);
    void rebuildRows();
    void refresh();
    void saveSelection();
    [[nodiscard]] std::vector<const graph::Member*> shownMembers();

    PrivacyAudience m_audience;
    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    // The provider's list itself, shared: nothing is copied per member.
    std::shared_ptr<const graph::SharedMembers> m_members;
    std::vector<QString> m_foldedNames;  // lower-cased shown names, made by the first search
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
    AudienceMemberRows* m_rows;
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
