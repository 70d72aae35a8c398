#pragma once

// The member editor's field pieces: the collapsible art section, the switch row, the birthday
// field, the PluralKit description section, and one value editor per custom field type with the
// member picker field and the link chip they use.

#include <QtWidgets/QFrame>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fronts/custom_field_defs.h"
#include "graph/member.h"
#include "members/member_edit_form.h"
#include "members/member_form_texts.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace tambrel::widgets {
class SwitchToggle;
}

namespace tambrel::members::ui {

// A tappable header (arrow, title in small capitals, a dot when it holds art, the subtitle) over
// children shown while expanded. The owner decides whether a tap may flip it.
class ArtSection : public QWidget {
    Q_OBJECT
public:
    ArtSection(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    void setHasArt(bool hasArt);
    [[nodiscard]] bool hasArt() const { return m_hasArt; }
    void setExpanded(bool expanded);
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] QPushButton* header() const { return m_header; }
    [[nodiscard]] QVBoxLayout* content() const { return m_contentLayout; }

signals:
    void toggleRequested();

private:
    void refresh();
    QString m_title;
    QString m_subtitle;
    bool m_hasArt = false;
    bool m_expanded = false;
    QPushButton* m_header;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
};

// A title, an optional explanation under it and a switch.
class SettingSwitchRow : public QWidget {
    Q_OBJECT
public:
    SettingSwitchRow(const QString& title, const QString& explanation, bool value,
                     std::function<void(bool)> changed, QWidget* parent = nullptr);
    [[nodiscard]] widgets::SwitchToggle* toggle() const { return m_switch; }

private:
    widgets::SwitchToggle* m_switch;
};

// The birthday as a readable date ("Pick a date" without one), a clear button and the
// "Hide year on PluralKit" switch. The text is the only state; `changed` runs after each edit.
class BirthdayField : public QWidget {
    Q_OBJECT
public:
    BirthdayField(QLineEdit* text, std::function<void()> changed, QWidget* parent = nullptr);
    void refresh();
    [[nodiscard]] QLabel* display() const { return m_display; }
    // The row that opens the date picker.
    [[nodiscard]] QPushButton* pickButton() const { return m_row; }
    [[nodiscard]] QToolButton* clearButton() const { return m_clear; }
    [[nodiscard]] widgets::SwitchToggle* hideYear() const { return m_hideYear; }
    // Writes a picked date, keeping a hidden year hidden.
    void pickDate(int year, int month, int day);

private:
    void openPicker();
    QLineEdit* m_text;
    std::function<void()> m_changed;
    QPushButton* m_row;
    QLabel* m_display;
    QToolButton* m_clear;
    QWidget* m_hideRow;
    widgets::SwitchToggle* m_hideYear;
};

// "PluralKit Description": a header that expands a 1000-character field with its count, the
// "active" badge and the note while sync is active.
class PkDescriptionSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLimit = 1000;
    PkDescriptionSection(const QString& text, bool syncActive, std::function<void()> changed,
                         QWidget* parent = nullptr);
    [[nodiscard]] QPlainTextEdit* field() const { return m_field; }
    [[nodiscard]] QPushButton* header() const { return m_header; }
    // "PluralKit Description" in the header, muted while the text is empty.
    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QLabel* count() const { return m_count; }
    [[nodiscard]] bool isExpanded() const { return m_expanded; }

private:
    void refresh();
    bool m_syncActive;
    bool m_expanded = false;
    std::function<void()> m_changed;
    QPushButton* m_header;
    QLabel* m_title = nullptr;
    QLabel* m_arrow = nullptr;
    QWidget* m_body;
    QPlainTextEdit* m_field;
    QLabel* m_count;
    QString m_accepted;
};

// One member of a member-list value on a profile or a card: a rounded pill in the member's colour
// darkened, its small avatar and its shown name in the colour lightened; a tap runs `open` with
// the id. An id that names no member shows a help mark and "Unknown member" on the surface
// colour, and a tap does nothing.
class MemberValueChip : public QPushButton {
    Q_OBJECT
public:
    MemberValueChip(std::string id, const graph::Member* member,
                    std::function<void(const std::string&)> open, QWidget* parent = nullptr);
    [[nodiscard]] bool isKnown() const { return m_known; }
    [[nodiscard]] QColor background() const { return m_background; }
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QWidget* mark() const { return m_mark; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_known = false;
    QColor m_background;
    QWidget* m_mark = nullptr;
    QLabel* m_name = nullptr;
};

// One picked member in the member picker field: a 14 by 14 dot in the member's colour (a help
// mark for an id that names no member), the shown name ("Unknown (<id>)" in italics and the
// muted colour for such an id), and a close icon that runs `remove`.
class PickedMemberChip : public QFrame {
    Q_OBJECT
public:
    PickedMemberChip(std::string id, const graph::Member* member, std::function<void()> remove,
                     QWidget* parent = nullptr);
    [[nodiscard]] const std::string& memberId() const { return m_id; }
    [[nodiscard]] QLabel* mark() const { return m_mark; }
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QToolButton* closeButton() const { return m_close; }

private:
    std::string m_id;
    QLabel* m_mark = nullptr;
    QLabel* m_name = nullptr;
    QToolButton* m_close = nullptr;
};

// The member-list value editor: a chip per listed member (remove with its close icon) and a
// button that opens the member picker to add more. The text field is the only state.
class MemberPickerField : public QFrame {
    Q_OBJECT
public:
    MemberPickerField(QLineEdit* text, std::vector<graph::Member> members,
                      std::function<void()> changed, QWidget* parent = nullptr);
    // A custom front's members: only `candidates` are offered (the picked ones joining the list
    // in candidate order), the button reads `addLabel`, and a member no longer there has no
    // chip (its id stays until the list is saved without it).
    void useCustomFrontRules(std::vector<graph::Member> candidates, const QString& addLabel);
    void setIds(const std::vector<std::string>& ids);
    // The picked ids the list does not hold yet, appended in the order of the offered members.
    void addIds(const std::vector<std::string>& ids);
    [[nodiscard]] std::vector<QWidget*> chips() const { return m_chips; }
    [[nodiscard]] QPushButton* addButton() const { return m_add; }

private:
    void rebuild();
    QLineEdit* m_text;
    std::vector<graph::Member> m_members;
    std::optional<std::vector<graph::Member>> m_candidates;
    QString m_addLabel;
    std::function<void()> m_changed;
    std::vector<QWidget*> m_chips;
    QPushButton* m_add = nullptr;
};

// The view of a hyperlink value: icon, label and an open action that hands only allowed schemes
// to the desktop (others ask first; file links never open).
class LinkChip : public QPushButton {
    Q_OBJECT
public:
    LinkChip(const QString& text, bool faviconsAllowed, QWidget* parent = nullptr);
    [[nodiscard]] const LinkChipInfo& info() const { return m_info; }
    // What a tap does; the opener is replaceable so tests never reach the desktop.
    void activate();
    void setOpener(std::function<void(const QString&)> opener) { m_opener = std::move(opener); }
    // Asks before a link of another scheme opens; calls `open` only when the user agrees.
    using Confirmer = std::function<void(const QString& url, std::function<void()> open)>;
    void setConfirmer(Confirmer confirm) { m_confirm = std::move(confirm); }

private:
    QString m_text;
    LinkChipInfo m_info;
    std::function<void(const QString&)> m_opener;
    Confirmer m_confirm;
};

// The read-only view of a custom field value for a member's profile and cards; null for a blank
// value. `openMember` runs with a member id when a known member's chip is tapped.
[[nodiscard]] QWidget* newCustomFieldValueView(fronts::CustomFieldType type, const QString& text,
                                               const std::vector<graph::Member>& members,
                                               std::function<void(const std::string&)> openMember,
                                               QWidget* parent = nullptr);

// The value editor of one custom field: a text area, a member picker, a colour row or a link
// field by type, bound to `text`. `changed` runs after every change.
[[nodiscard]] QWidget* newCustomFieldValueEditor(fronts::CustomFieldType type, QLineEdit* text,
                                                 const QString& label,
                                                 std::vector<graph::Member> members,
                                                 std::function<void()> changed,
                                                 QWidget* parent = nullptr);

}  // namespace tambrel::members::ui
