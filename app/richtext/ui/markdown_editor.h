#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/member.h"
#include "richtext/ui/markdown_source.h"
#include "richtext/ui/rich_text_view.h"

class QBoxLayout;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class QHBoxLayout;

namespace tambrel::widgets {
class MemberMentionField;
}

namespace tambrel::richtext::ui {

class MentionNames;

// Rich edits beside (or above) the rendering, Raw edits alone, Preview only shows.
enum class MarkdownEditorMode { Split, Source, Preview };

// The three pills "Rich", "Raw", "Preview" in that order; the host shows it beside its section
// label. A tap on a pill announces that pill's mode; the host sets the mode it keeps.
class MarkdownModeSwitch : public QFrame {
    Q_OBJECT
public:
    // The pills are named `namePrefix` + 0, 1, 2.
    explicit MarkdownModeSwitch(const QString& namePrefix = QStringLiteral("markdownMode"),
                                QWidget* parent = nullptr);
    void setMode(MarkdownEditorMode mode);
    [[nodiscard]] MarkdownEditorMode mode() const { return m_mode; }
    [[nodiscard]] QToolButton* pill(MarkdownEditorMode mode) const {
        return m_pills[static_cast<size_t>(mode)];
    }

signals:
    void modeChanged(tambrel::richtext::ui::MarkdownEditorMode mode);

private:
    void restyle();
    MarkdownEditorMode m_mode = MarkdownEditorMode::Split;
    std::array<QToolButton*, 3> m_pills{};
};

// The formatting buttons over a source field: Bold, Italic, Strikethrough | Bullet list,
// Numbered list | Blockquote, Inline code, Divider | Heading, then the host's extra. Each edits
// the field's text and selection (wrapSelection, insertLinePrefix) and focuses it again.
class MarkdownToolbar : public QFrame {
    Q_OBJECT
public:
    explicit MarkdownToolbar(QPlainTextEdit* field, QWidget* parent = nullptr);
    // Appended after a separator; the toolbar takes the widget. None removes the extra.
    void setExtra(QWidget* extra);
    [[nodiscard]] QWidget* extra() const { return m_extra; }
    // The button with that tooltip ("Bold", …); none for another text.
    [[nodiscard]] QToolButton* button(const QString& tooltip) const;

    void wrapSelection(const QString& before, const QString& after);
    void insertLinePrefix(const QString& prefix);

private:
    QPlainTextEdit* m_field;
    QHBoxLayout* m_row;
    QWidget* m_extraSeparator = nullptr;
    QPointer<QWidget> m_extra;
    std::vector<QToolButton*> m_buttons;
};

// The description editor: the toolbar over a monospaced source field (coloured by its
// MarkdownSourceController, "@" mentions through a MemberMentionField) and the rendered preview
// (RichTextView, in the device's flavour), laid out by the mode the host sets. In the split mode
// the two stand side by side from an available width of 560 on, else the source over the
// preview. The preview follows the text as it is typed; a blank text shows "Nothing to preview".
//
// The host keeps the mode and the text; `changed` follows every edit of the source field. A
// member mention reads as the member's name in the source while text() keeps its link, so read
// and fill the text through text() and setText(), never through the source field's own text.
class MarkdownEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEditorHeight = 236;
    static constexpr int kStackedPreviewHeight = 168;
    static constexpr int kSideBySideBreakpoint = 560;

    MarkdownEditor(const QString& hint, const QString& label, QWidget* parent = nullptr);

    [[nodiscard]] QPlainTextEdit* sourceField() const { return m_source; }
    [[nodiscard]] MarkdownSourceController* controller() const { return m_controller; }
    [[nodiscard]] MarkdownToolbar* toolbar() const { return m_toolbar; }
    [[nodiscard]] RichTextView* preview() const { return m_preview; }
    [[nodiscard]] QLabel* emptyPreview() const { return m_empty; }
    [[nodiscard]] QWidget* previewPane() const { return m_previewPane; }
    [[nodiscard]] widgets::MemberMentionField* mentionField() const { return m_mentions; }

    [[nodiscard]] QString text() const;
    void setText(const QString& text);

    void setMode(MarkdownEditorMode mode);
    [[nodiscard]] MarkdownEditorMode mode() const { return m_mode; }
    // Whether the split mode stands the source and the preview side by side now.
    [[nodiscard]] bool isSideBySide() const { return m_sideBySide; }

    // The members the preview names in its chips; also the mention candidates unless
    // setMentionMembers gives them.
    void setMembers(std::vector<graph::Member> members);
    // The same, sharing a list that does not change (a large roster is not copied).
    void setMembers(std::shared_ptr<const std::vector<graph::Member>> members);
    [[nodiscard]] const std::shared_ptr<const std::vector<graph::Member>>& members() const {
        return m_members;
    }
    // Read when "@" opens the picker, so the candidates are those of that moment.
    void setMentionMembers(std::function<std::vector<graph::Member>()> members);
    void setOnMemberTap(MemberTapCallback onMemberTap);
    // The member being edited, offered last by the picker; none for a member not yet saved.
    void setPickerOwner(std::optional<std::string> ownerId);
    void setToolbarExtra(QWidget* extra);
    // Draws the source border in the error colour.
    void setError(bool error);
    [[nodiscard]] bool hasError() const { return m_error; }

signals:
    void changed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void refreshPreview();
    void restyleSource();

    MarkdownEditorMode m_mode = MarkdownEditorMode::Split;
    bool m_sideBySide = false;
    bool m_error = false;
    bool m_previewStale = true;
    // The text the last `changed` reported: a re-highlight changes formats only.
    QString m_reportedText;
    std::shared_ptr<const std::vector<graph::Member>> m_members;
    MarkdownToolbar* m_toolbar;
    QWidget* m_body;
    QBoxLayout* m_bodyLayout;
    QPlainTextEdit* m_source;
    MarkdownSourceController* m_controller;
    widgets::MemberMentionField* m_mentions;
    MentionNames* m_mentionNames;
    QFrame* m_previewPane;
    QScrollArea* m_previewScroll;
    RichTextView* m_preview;
    QLabel* m_empty;
};

}  // namespace tambrel::richtext::ui
