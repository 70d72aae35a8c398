#pragma once

// The member editor's PluralKit pieces: the card's heading, the advanced panel with its proxy
// tags, the note that PluralKit holds a shortened copy of some fields, and the card that offers
// a field's incoming value from another source.

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "members/member_edit_form.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel::widgets {
class SwitchToggle;
}

namespace tambrel::pluralkit::ui {

// The title, badge and subtitle of the member editor's PluralKit card: a template shows its
// defaults, "LOCAL ONLY" and no subtitle; a member is "LINKED" with its id (and " · fronting
// only" for a front-only link) or "NOT LINKED".
struct PkMemberSectionHeading {
    QString title;
    QString badge;
    QString subtitle;  // empty: none shown
};
[[nodiscard]] PkMemberSectionHeading pkMemberSectionHeading(bool isTemplate,
                                                            const std::string& idText,
                                                            bool frontOnlyLink);

// "PluralKit only has a shortened copy of: name, display name. Tambrel keeps the full version."
[[nodiscard]] QString pkShortenedCopyText(const std::set<std::string>& fields);

// The shortened-copy note at the top of the member editor: a scissors mark and the text above.
class PkShortenedCopyNote : public QFrame {
    Q_OBJECT
public:
    explicit PkShortenedCopyNote(const std::set<std::string>& fields, QWidget* parent = nullptr);
    [[nodiscard]] QLabel* text() const { return m_text; }

private:
    QLabel* m_text;
};

// "PROXY TAGS": one prefix and suffix field pair per row with a remove button, an
// "Add proxy tag" button and the empty text when there are no rows. The rows are the owner's;
// `changed` (optional) runs after every edit, addition and removal. Nothing can be changed
// while the editor is not editable. A note, when given, stands under the rows.
class ProxyTagsEditor : public QWidget {
    Q_OBJECT
public:
    ProxyTagsEditor(std::vector<members::ProxyTagRow>* rows, const QString& emptyText,
                    bool editable, std::function<void()> changed, QWidget* parent = nullptr,
                    const QString& note = {});
    [[nodiscard]] QPushButton* addButton() const { return m_add; }
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }
    // Shows the rows again (after the owner replaced them).
    void rebuild();

private:
    std::vector<members::ProxyTagRow>* m_rows;
    bool m_editable;
    std::function<void()> m_changed;
    QVBoxLayout* m_list;
    QPushButton* m_add;
    QLabel* m_empty;
    std::vector<QWidget*> m_rowWidgets;
};

// "PLURALKIT ADVANCED": a header (expand mark, title and "birthday, proxy tags, autoproxy")
// that opens the birthday, the webhook avatar, the proxy tags, keep-proxy, text-to-speech and
// autoproxy ("Inherit", "On", "Off"). The values are the member editor's pending ones; each
// control writes its own and runs `changed`.
class PkMemberAdvancedPanel : public QWidget {
    Q_OBJECT
public:
    struct Values {
        std::string* webhookAvatarUrl;
        std::vector<members::ProxyTagRow>* proxyTags;
        bool* keepProxy;
        bool* tts;
        std::optional<bool>* autoproxy;
    };
    // `birthday` is the editor's birthday field (none: the row is left out).
    PkMemberAdvancedPanel(Values values, QWidget* birthday, std::function<void()> changed,
                          QWidget* parent = nullptr);

    void setExpanded(bool expanded);
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] QPushButton* header() const { return m_header; }
    [[nodiscard]] QLineEdit* webhookField() const { return m_webhook; }
    [[nodiscard]] ProxyTagsEditor* proxyTags() const { return m_proxyTags; }
    [[nodiscard]] widgets::SwitchToggle* keepProxySwitch() const { return m_keepProxy; }
    [[nodiscard]] widgets::SwitchToggle* ttsSwitch() const { return m_tts; }
    // The autoproxy segment: 0 "Inherit", 1 "On", 2 "Off".
    [[nodiscard]] QToolButton* autoproxySegment(int index) const;
    // Shows the values again (after a value taken from a conflict replaced them).
    void refresh();
    // Places the webhook avatar's conflict cards right under its field.
    void setWebhookConflicts(QWidget* box);

private:
    Values m_values;
    std::function<void()> m_changed;
    bool m_expanded = false;
    QPushButton* m_header;
    QWidget* m_body;
    QVBoxLayout* m_bodyLayout;
    QLineEdit* m_webhook;
    ProxyTagsEditor* m_proxyTags;
    widgets::SwitchToggle* m_keepProxy;
    widgets::SwitchToggle* m_tts;
    QButtonGroup* m_autoproxy;
};

// A field's incoming value from another source: a sync-problem mark and "<source> has a
// different value", the value in monospace, "Keep mine" and "Take from <source>". A field
// label (optional) names the field above, for cards gathered away from their field.
class FieldConflictCard : public QFrame {
    Q_OBJECT
public:
    FieldConflictCard(const QString& source, const QString& valueText,
                      std::function<void()> keep, std::function<void()> take,
                      QWidget* parent = nullptr, const QString& fieldLabel = {});
    [[nodiscard]] QPushButton* keepButton() const { return m_keep; }
    [[nodiscard]] QPushButton* takeButton() const { return m_take; }

private:
    QPushButton* m_keep;
    QPushButton* m_take;
};

}  // namespace tambrel::pluralkit::ui
