#pragma once

// The system profile editor's PluralKit pieces: the system privacy panel and the card that
// offers a value PluralKit holds for a system field.

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "graph/member.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QToolButton;

namespace tambrel::pluralkit::ui {

// One PluralKit privacy key with its row label.
struct PkPrivacyKey {
    std::string_view key;
    const char* label;  // untranslated; shown through tr()
};
using PkPrivacyKeys = std::array<PkPrivacyKey, 9>;
// The nine privacy keys of a PluralKit system, and of a member, in the order of their rows.
extern const PkPrivacyKeys kPkSystemPrivacyKeys;
extern const PkPrivacyKeys kPkMemberPrivacyKeys;

// A value PluralKit holds for a system field, as the editor shows it: "(empty)" for none, an
// empty text or an empty map; "true"/"false"; "(none)" for an empty list; items of a list and
// "key=value" entries of a map joined by ", "; anything else in its JSON form.
[[nodiscard]] QString pkSystemConflictText(const Json& value);

// "all defaults" for an empty map, else "<n> field(s) overridden".
[[nodiscard]] QString pkPrivacySummary(const graph::TextMap& privacy);

// A PluralKit privacy panel: a header (the title and the summary) that expands nine rows of
// "-", "Public" and "Private". The map is the editor's; a choice calls `set` with the key and
// true (private), false (public) or none (PluralKit's default: the key goes), and the editor
// answers with showMap. A value other than "private" shows as "Public".
class PkPrivacyPanel : public QWidget {
    Q_OBJECT
public:
    using Setter = std::function<void(const std::string& key, std::optional<bool> isPrivate)>;
    // `names` prefixes the object names of the panel and its parts (for tests and the audit).
    PkPrivacyPanel(QString title, const PkPrivacyKeys& keys, const QString& names, Setter set,
                   QWidget* parent = nullptr);

    void showMap(const graph::TextMap& privacy);
    // Replaces what a choice calls (an owner that needs the panel built first sets it after).
    void setSetter(Setter set) { m_set = std::move(set); }
    void setExpanded(bool expanded);
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] QPushButton* header() const { return m_header; }
    [[nodiscard]] QLabel* summary() const { return m_summary; }
    [[nodiscard]] QLabel* title() const { return m_titleLabel; }
    [[nodiscard]] QLabel* expandIcon() const { return m_expandIcon; }
    // The segment of a key's row: 0 "-", 1 "Public", 2 "Private".
    [[nodiscard]] QToolButton* segment(std::string_view key, int index) const;

private:
    QString m_title;
    const PkPrivacyKeys& m_keys;
    Setter m_set;
    bool m_expanded = false;
    QPushButton* m_header;
    QLabel* m_expandIcon;
    QLabel* m_titleLabel;
    QLabel* m_summary;
    QWidget* m_body;
    std::array<QButtonGroup*, 9> m_rows{};
};

// "PLURALKIT SYSTEM PRIVACY" on the system profile editor.
class PkSystemPrivacyPanel : public PkPrivacyPanel {
    Q_OBJECT
public:
    explicit PkSystemPrivacyPanel(Setter set, QWidget* parent = nullptr);
};

// "PLURALKIT PRIVACY" in the member editor's PluralKit section.
class PkMemberPrivacyPanel : public PkPrivacyPanel {
    Q_OBJECT
public:
    explicit PkMemberPrivacyPanel(Setter set, QWidget* parent = nullptr);
};

// "PluralKit has a different value" with the value and "Keep mine" / "Take from PluralKit".
class PkSystemFieldConflictCard : public QFrame {
    Q_OBJECT
public:
    PkSystemFieldConflictCard(const QString& valueText, std::function<void()> keep,
                              std::function<void()> take, QWidget* parent = nullptr);
    [[nodiscard]] QPushButton* keepButton() const { return m_keep; }
    [[nodiscard]] QPushButton* takeButton() const { return m_take; }

private:
    QPushButton* m_keep;
    QPushButton* m_take;
};

}  // namespace tambrel::pluralkit::ui
