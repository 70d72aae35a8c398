/*
 * Builds a Markdown editor out of a mode switch, a formatting toolbar and a source field with a
 * rendered preview. Toolbar buttons and typing both change the source field, whose textChanged
 * signal is the one way on: the stored text is compared with the last one reported, the preview is
 * refreshed or left marked stale, and `changed` goes out. Mode and width meet in relayout(), which
 * shows or hides the panes and catches up on a stale preview. Focus, error state and theme meet in
 * restyleSource().
 */
#include "richtext/ui/markdown_editor.h"

#include <QtCore/QEvent>
#include <QtGui/QFontInfo>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <utility>

#include "core/text.h"
#include "richtext/ui/mention_names.h"
#include "widgets/look.h"
#include "widgets/member_mention_field.h"

namespace tambrel::richtext::ui {

namespace {

// Which pointers may be read depends on `kind`: Wrap rows fill all four strings, Prefix rows leave
// `after` null, and Separator rows hold nulls throughout.
struct ToolbarAction {
    const char* glyph;
    const char* tooltip;
    enum class Kind { Wrap, Prefix, Separator } kind;
    const char* before;
    const char* after;
};

// A null glyph stands for a separator.
constexpr ToolbarAction kToolbarActions[] = {
    {"B", QT_TRANSLATE_NOOP("MarkdownToolbar", "Bold"), ToolbarAction::Kind::Wrap, "**", "**"},
    {"I", QT_TRANSLATE_NOOP("MarkdownToolbar", "Italic"), ToolbarAction::Kind::Wrap, "_", "_"},
    {"S", QT_TRANSLATE_NOOP("MarkdownToolbar", "Strikethrough"), ToolbarAction::Kind::Wrap, "~~",
     "~~"},
    {nullptr, nullptr, ToolbarAction::Kind::Separator, nullptr, nullptr},
    {"\u2022", QT_TRANSLATE_NOOP("MarkdownToolbar", "Bullet list"), ToolbarAction::Kind::Prefix,
     "- ", nullptr},
    {"1.", QT_TRANSLATE_NOOP("MarkdownToolbar", "Numbered list"), ToolbarAction::Kind::Prefix,
     "1. ", nullptr},
    {nullptr, nullptr, ToolbarAction::Kind::Separator, nullptr, nullptr},
    {"\u201C", QT_TRANSLATE_NOOP("MarkdownToolbar", "Blockquote"), ToolbarAction::Kind::Prefix,
     "> ", nullptr},
    {"</>", QT_TRANSLATE_NOOP("MarkdownToolbar", "Inline code"), ToolbarAction::Kind::Wrap, "`",
     "`"},
    {"\u2014", QT_TRANSLATE_NOOP("MarkdownToolbar", "Divider"), ToolbarAction::Kind::Prefix,
     "\n---\n", nullptr},
    {nullptr, nullptr, ToolbarAction::Kind::Separator, nullptr, nullptr},
    {"H", QT_TRANSLATE_NOOP("MarkdownToolbar", "Heading"), ToolbarAction::Kind::Prefix, "## ",
     nullptr},
};

// The parent owns the line. The fixed lines of the toolbar stay for good; setExtra() keeps a
// pointer to its own one to remove it again.
QFrame* toolbarSeparator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("toolbarSeparator"));
    line->setFrameShape(QFrame::VLine);
    line->setFixedSize(1, 24);
    return line;
}

// Indexed by the value of MarkdownEditorMode, so the order must match the enum: 0 is Split
// ("Rich"), 1 is Source ("Raw"), 2 is Preview.
const char* const kModeLabels[] = {QT_TRANSLATE_NOOP("MarkdownModeSwitch", "Rich"),
                                   QT_TRANSLATE_NOOP("MarkdownModeSwitch", "Raw"),
                                   QT_TRANSLATE_NOOP("MarkdownModeSwitch", "Preview")};

}  // namespace

// ---- Mode switch ------------------------------------------------------------------------------

MarkdownModeSwitch::MarkdownModeSwitch(const QString& namePrefix, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("markdownModeSwitch"));
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    for (int i = 0; i < 3; ++i) {
        auto* pill = new QToolButton(this);
        pill->setObjectName(namePrefix + QString::number(i));
        pill->setText(tr(kModeLabels[i]));
        pill->setCheckable(true);
        pill->setAutoRaise(true);
        const auto mode = static_cast<MarkdownEditorMode>(i);
        // A checkable button has already toggled itself when `clicked` arrives, so restyle() first
        // puts the checks back to m_mode. A tap on the lit pill thus leaves it lit, and still
        // announces its mode.
        connect(pill, &QToolButton::clicked, this, [this, mode] {
            restyle();  // the host sets the mode it keeps; until then the old pill stays lit
            emit modeChanged(mode);
        });
        row->addWidget(pill);
        m_pills[static_cast<size_t>(i)] = pill;
    }
    restyle();
}

// Emits nothing, so a host can call it from its modeChanged handler without starting a loop.
void MarkdownModeSwitch::setMode(MarkdownEditorMode mode) {
    m_mode = mode;
    restyle();
}

// Derives each pill's look from m_mode alone. It reads all of m_pills, so the constructor may call
// it only after its loop has filled them. setChecked() does not emit `clicked`, so the handler
// above is not entered again.
void MarkdownModeSwitch::restyle() {
    for (size_t i = 0; i < m_pills.size(); ++i) {
        const bool selected = static_cast<size_t>(m_mode) == i;
        QToolButton* pill = m_pills[i];
        pill->setChecked(selected);
        widgets::setTextStyle(pill, shell::TextRole::LabelMedium, 11,
                              selected ? QFont::Bold : QFont::Medium);
        widgets::setButtonRole(pill,
                               selected ? widgets::ButtonRole::Filled : widgets::ButtonRole::Text);
    }
}

// ---- Toolbar ------------------------------------------------------------------------------------

MarkdownToolbar::MarkdownToolbar(QPlainTextEdit* field, QWidget* parent)
    : QFrame(parent), m_field(field) {
    setObjectName(QStringLiteral("markdownToolbar"));
    setFrameShape(QFrame::StyledPanel);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(6, 2, 6, 2);
    m_row->setSpacing(2);
    for (const ToolbarAction& action : kToolbarActions) {
        // Has to come before anything else in the loop, since the string pointers of a separator
        // are null.
        if (action.kind == ToolbarAction::Kind::Separator) {
            m_row->addWidget(toolbarSeparator(this));
            continue;
        }
        auto* button = new QToolButton(this);
        button->setText(QString::fromUtf8(action.glyph));
        button->setToolTip(tr(action.tooltip));
        button->setAccessibleName(tr(action.tooltip));
        button->setAutoRaise(true);
        // A click leaves the focus in the source field, so its border does not flicker through a
        // focus change.
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumSize(32, 32);
        QFont font = button->font();
        font.setPixelSize(15);
        // The string_view makes these compare characters; two plain pointers would compare
        // addresses.
        if (action.before == std::string_view("**")) font.setBold(true);
        if (action.before == std::string_view("_")) font.setItalic(true);
        if (action.before == std::string_view("~~")) font.setStrikeOut(true);
        button->setFont(font);
        const QString before = QString::fromUtf8(action.before);
        const QString after = action.after ? QString::fromUtf8(action.after) : QString();
        if (action.kind == ToolbarAction::Kind::Wrap) {
            connect(button, &QToolButton::clicked, this,
                    [this, before, after] { wrapSelection(before, after); });
        } else {
            connect(button, &QToolButton::clicked, this,
                    [this, before] { insertLinePrefix(before); });
        }
        m_row->addWidget(button);
        m_buttons.push_back(button);
    }
    // setExtra() counts on this stretch being the last item of the row.
    m_row->addStretch(1);
}

void MarkdownToolbar::setExtra(QWidget* extra) {
    // The old extra goes through deleteLater(), so it may be replaced from a handler of one of its
    // own signals. m_extra is a QPointer and reads null if the extra was destroyed elsewhere,
    // which makes this step a no-op then.
    if (m_extra) m_extra->deleteLater();
    delete m_extraSeparator;
    m_extraSeparator = nullptr;
    m_extra = extra;
    if (extra == nullptr) return;
    m_extraSeparator = toolbarSeparator(this);
    // Without an earlier extra the row holds 12 actions and separators plus the stretch, so
    // count() is 13 and `at` is 12: the separator goes to 12, the extra to 13, and the stretch
    // moves on to 14.
    const int at = m_row->count() - 1;  // before the stretch
    m_row->insertWidget(at, m_extraSeparator);
    m_row->insertWidget(at + 1, extra);
}

// Compares with the tooltip as shown, that is, after tr().
QToolButton* MarkdownToolbar::button(const QString& tooltip) const {
    for (QToolButton* b : m_buttons) {
        if (b->toolTip() == tooltip) return b;
    }
    return nullptr;
}

void MarkdownToolbar::wrapSelection(const QString& before, const QString& after) {
    // Offsets and text both come from the field as shown. The stored text keeps the links behind
    // mention names, so these offsets would not fit it.
    const auto [anchor, position] = fieldSelection(m_field);
    // The qualified name reaches the free function, which the member of the same name hides.
    applySourceEdit(m_field, richtext::ui::wrapSelection(m_field->toPlainText(), anchor, position,
                                                         before, after));
}

// The prefix may hold line breaks: the divider button comes through here with "\n---\n".
void MarkdownToolbar::insertLinePrefix(const QString& prefix) {
    const auto [anchor, position] = fieldSelection(m_field);
    applySourceEdit(
        m_field, richtext::ui::insertLinePrefix(m_field->toPlainText(), anchor, position, prefix));
}

// ---- Editor -------------------------------------------------------------------------------------

MarkdownEditor::MarkdownEditor(const QString& hint, const QString& label, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("markdownEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Made without a parent because the toolbar needs the pointer before m_body exists; it is
    // moved into m_body further down.
    m_source = new QPlainTextEdit();
    m_source->setObjectName(QStringLiteral("markdownSource"));
    m_source->setPlaceholderText(hint);
    m_source->setAccessibleName(label);
    // Tab moves the focus on to the next widget and is not typed into the text.
    m_source->setTabChangesFocus(true);
    m_source->setFixedHeight(kEditorHeight);
    QFont mono(QStringLiteral("Consolas"));
    // Makes Qt look for another monospaced family where Consolas is not installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    m_source->setFont(mono);
    m_source->installEventFilter(this);
    m_controller = new MarkdownSourceController(m_source->document());

    m_toolbar = new MarkdownToolbar(m_source, this);
    column->addWidget(m_toolbar);

    m_body = new QWidget(this);
    m_bodyLayout = new QBoxLayout(QBoxLayout::TopToBottom, m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(8);
    m_source->setParent(m_body);
    m_bodyLayout->addWidget(m_source);

    m_previewPane = new QFrame(m_body);
    m_previewPane->setObjectName(QStringLiteral("markdownPreviewPane"));
    m_previewPane->setFrameShape(QFrame::StyledPanel);
    auto* paneRows = new QVBoxLayout(m_previewPane);
    paneRows->setContentsMargins(8, 8, 8, 8);
    m_previewScroll = new QScrollArea(m_previewPane);
    m_previewScroll->setWidgetResizable(true);
    m_previewScroll->setFrameShape(QFrame::NoFrame);
    m_previewScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Needs no parent here: setWidget() gives the view to the scroll area, which owns it from then
    // on.
    m_preview = new RichTextView();
    m_preview->setObjectName(QStringLiteral("markdownPreview"));
    m_previewScroll->setWidget(m_preview);
    paneRows->addWidget(m_previewScroll);
    // Shares the pane with the scroll area; refreshPreview() shows one of the two and hides the
    // other.
    m_empty = new QLabel(tr("Nothing to preview"), m_previewPane);
    m_empty->setObjectName(QStringLiteral("markdownPreviewEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    paneRows->addWidget(m_empty);
    m_bodyLayout->addWidget(m_previewPane);
    column->addWidget(m_body);

    // The callback reads m_members at the time of the call, so it follows later setMembers()
    // calls; before the first one the pointer is null and the list is empty.
    m_mentions = new widgets::MemberMentionField(
        m_source, [this] { return m_members ? *m_members : std::vector<graph::Member>(); },
        std::nullopt);

    // Mentions read as the members' names in the source; the text keeps their links.
    m_mentionNames = new MentionNames(m_source, [this](const std::string& id) {
        // Gives no name while there are no members or when the id is unknown; the first member
        // with the id wins.
        std::optional<QString> name;
        if (!m_members) return name;
        for (const graph::Member& m : *m_members) {
            if (m.id == id) {
                name = toQString(m.shownName());
                break;
            }
        }
        return name;
    });

    // The field reports a change of formats too (the highlighting, restyled on focus, an error
    // or a new look, a link shown by its name); only a change of the text is an edit.
    connect(m_source, &QPlainTextEdit::textChanged, this, [this] {
        QString now = m_mentionNames->storedText();
        // A null and an empty QString compare equal, so an untouched empty field reports nothing.
        if (now == m_reportedText) return;
        // Stored before the signal goes out, so a change made inside a `changed` handler is
        // compared with the text now being reported.
        m_reportedText = std::move(now);
        m_previewStale = true;
        // isVisibleTo() asks whether the pane would show if the editor did, so the preview keeps
        // up even while the editor itself is hidden. In the Source mode the answer is no, and the
        // stale mark waits for relayout().
        if (m_previewPane->isVisibleTo(this)) refreshPreview();
        emit changed();
    });
    // With `this` as context the connection ends with the editor, though the notifier is shared.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { restyleSource(); });
    restyleSource();
    // Comes last because m_previewStale starts as true: this first call also runs
    // refreshPreview(), which needs the preview widgets and m_mentionNames.
    relayout();
}

QString MarkdownEditor::text() const { return m_mentionNames->storedText(); }

void MarkdownEditor::setText(const QString& text) { m_mentionNames->setStoredText(text); }

void MarkdownEditor::setMode(MarkdownEditorMode mode) {
    m_mode = mode;
    relayout();
}

void MarkdownEditor::setMembers(std::vector<graph::Member> members) {
    // Moves the list into shared storage once, so the editor and the preview can hold the same
    // one.
    setMembers(std::make_shared<const std::vector<graph::Member>>(std::move(members)));
}

void MarkdownEditor::setMembers(std::shared_ptr<const std::vector<graph::Member>> members) {
    // Set before the refresh below, because the name lookup given to m_mentionNames reads
    // m_members.
    m_members = std::move(members);
    m_preview->setMembers(m_members);
    m_mentionNames->refresh();
}

void MarkdownEditor::setMentionMembers(std::function<std::vector<graph::Member>()> members) {
    // Replaces the callback from the constructor, so the picker stops reading m_members; the names
    // in the source are still looked up there.
    m_mentions->setMembers(std::move(members));
}

void MarkdownEditor::setOnMemberTap(MemberTapCallback onMemberTap) {
    m_preview->setOnMemberTap(std::move(onMemberTap));
}

void MarkdownEditor::setPickerOwner(std::optional<std::string> ownerId) {
    m_mentions->setLastMemberId(std::move(ownerId));
}

void MarkdownEditor::setToolbarExtra(QWidget* extra) { m_toolbar->setExtra(extra); }

void MarkdownEditor::setError(bool error) {
    if (m_error == error) return;
    m_error = error;
    restyleSource();
}

void MarkdownEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // width() is already the new width here, so crossing the breakpoint in either direction
    // switches the split layout.
    relayout();
}

bool MarkdownEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_source &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        restyleSource();
    }
    // The event is passed on, not consumed, so the field still handles its own focus change.
    return QWidget::eventFilter(watched, event);
}

void MarkdownEditor::relayout() {
    const bool preview = m_mode == MarkdownEditorMode::Preview;
    const bool source = m_mode == MarkdownEditorMode::Source;
    m_toolbar->setVisible(!preview);
    m_source->setVisible(!preview);
    m_previewPane->setVisible(!source);
    // In the Split mode a width of 559 stacks the panes and 560 sets them side by side; the other
    // modes give false at any width.
    m_sideBySide = m_mode == MarkdownEditorMode::Split && width() >= kSideBySideBreakpoint;
    m_bodyLayout->setDirection(m_sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Equal stretch halves the width between the two. Stacked, both have fixed heights and there
    // is nothing to share out.
    m_bodyLayout->setStretchFactor(m_source, m_sideBySide ? 1 : 0);
    m_bodyLayout->setStretchFactor(m_previewPane, m_sideBySide ? 1 : 0);
    const bool stacked = m_mode == MarkdownEditorMode::Split && !m_sideBySide;
    // Stacked, the body needs 236 + 8 + 168 = 412 pixels; side by side both panes are 236 high.
    m_previewPane->setFixedHeight(stacked ? kStackedPreviewHeight : kEditorHeight);
    // Catches up on edits made while the pane was hidden. In the Source mode the mark stays set,
    // so the text is not rendered for nobody to see.
    if (!source && m_previewStale) refreshPreview();
}

void MarkdownEditor::refreshPreview() {
    m_previewStale = false;
    const QString text = m_mentionNames->storedText();
    // Trimming serves this test alone: a text of spaces and line breaks counts as blank, but any
    // other text is rendered with its outer white space. A blank one clears the view, so no old
    // content stays behind the label.
    const bool blank = text.trimmed().isEmpty();
    m_empty->setVisible(blank);
    m_previewScroll->setVisible(!blank);
    m_preview->setText(blank ? QString() : text);
}

void MarkdownEditor::restyleSource() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const bool focused = m_source->hasFocus();
    // An error outranks focus for the colour, and focus then shows by the width: 1.5 pixels in
    // place of 1.
    const shell::Argb border = m_error ? look.danger : (focused ? look.accent : look.border);
    const double width = m_error && focused ? 1.5 : 1.0;
    // The top corners are square because the toolbar sits directly above, with no spacing in the
    // column.
    m_source->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: %1px solid %2; border-top-left-radius: 0;"
                       " border-top-right-radius: 0; border-bottom-left-radius: 8px;"
                       " border-bottom-right-radius: 8px; }")
            .arg(width)
            .arg(widgets::cssColor(border)));
    QTextCharFormat base;
    // The font is sized in pixels, for which QFont::pointSizeF() returns -1; QFontInfo gives the
    // points of the font really in use.
    base.setFontPointSize(QFontInfo(m_source->font()).pointSizeF());
    // The text keeps its normal colour in the error state too; the border alone shows the error.
    m_controller->setBaseFormat(base, widgets::toQColor(look.textPrimary));
}

}  // namespace tambrel::richtext::ui
