/*
 * Edits one tag in a bottom sheet: its label, symbol, description, colour and parent, with a
 * second sheet to pick the parent and, for a stored tag, deletion and a matching PluralKit group.
 * A change in a field runs refresh(), which redraws the preview and tells the bar whether the
 * fields differ from m_saved, the text as last saved. Writes go through history::writeGraph, whose
 * empty result is reported as a read-only system. The write coroutines hold a QPointer to the
 * sheet and test it after waiting, because the sheet can close while a write runs.
 */
#include "tags/ui/tag_editor_sheet.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <deque>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/tag_providers.h"
#include "graph/json_value.h"
#include "history/edit_gate.h"
#include "pluralkit/pk_reconcile.h"
#include "pluralkit/pk_tokens.h"
#include "shell/color.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "shell/theme_editor.h"
#include "tags/tag_search.h"
#include "tags/tag_service.h"
#include "tags/ui/tag_chip_metrics.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tag_search_field.h"
#include "tags/ui/tag_sheet_parts.h"
#include "widgets/bottom_sheet.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/editor_app_bar.h"
#include "widgets/editor_bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::tags::ui {

namespace {

// Used by both sheets: the picker paints its background with it and the editor hands it to
// EditorBottomSheet.
constexpr double kTopRadius = 16;
// The limits count UTF-16 units, as QString does, so an emoji outside the basic plane takes two of
// a symbol's eight. QLineEdit enforces the first two; the description's is kept by hand in the
// editor's constructor, since QPlainTextEdit has no length limit.
constexpr int kLabelMax = 32;
constexpr int kSymbolMax = 8;
constexpr int kDescriptionMax = 500;
constexpr int kFieldHeight = 36;
// Equal to the first preset, so a new tag opens with that preset ringed.
constexpr const char* kNewTagColor = "#CDA84C";

// The tag's group as the linking left it.
struct LinkedGroup {
    // An unset `group.id` means that no group came out of the call. An id with an empty `pkId`
    // means that the group is here but has no PluralKit id stored, which createPkGroup() reports
    // differently.
    CreatedGroup group;
    std::string pkId;  // the group's PluralKit id as stored after the push
};

// The texts go through TagEditorSheet::tr() because a free function has no translation context of
// its own. The editor keeps this function in m_confirmDelete and asks through that.
QCoro::Task<bool> confirmTagDelete(QWidget* over) {
    // The delete is one step of the action history: Undo brings the tag and its links back.
    return widgets::askBeforeDelete(
        over,
        {QStringLiteral("tagDeleteDialog"), TagEditorSheet::tr("Delete tag?"),
         TagEditorSheet::tr("This will remove the tag from all members. Undo brings it back."),
         TagEditorSheet::tr("Cancel"), TagEditorSheet::tr("Delete")});
}

// HexArgb writes the fill as #AARRGGBB, so a style sheet keeps its alpha. `ring` is used only for
// a selected swatch, which is why refresh() can pass an empty colour for the one beside the hex
// field.
QString swatchStyle(const QColor& fill, bool selected, const QColor& ring) {
    return QStringLiteral("QPushButton { background: %1; border-radius: 10px; border: %2; }")
        .arg(fill.name(QColor::HexArgb), selected
                                             ? QStringLiteral("2.5px solid %1").arg(ring.name())
                                             : QStringLiteral("1px solid transparent"));
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The
// strings end up in object names, in the colour field and in comparisons with it, so an entry has
// to be a full hex code with its "#".
const std::vector<QString>& tagPresetColors() {
    static const std::vector<QString> kPresets = {
        QStringLiteral("#CDA84C"), QStringLiteral("#3DCFB0"), QStringLiteral("#E06C75"),
        QStringLiteral("#61AFEF"), QStringLiteral("#C678DD"), QStringLiteral("#98C379"),
        QStringLiteral("#E5C07B"), QStringLiteral("#D19A66"), QStringLiteral("#56B6C2"),
        QStringLiteral("#BE5046")};
    return kPresets;
}

// Symbol first, then the label, with a space only between two that are both there: "♠" and "hosts"
// give "♠ hosts", "hosts" alone gives "hosts", and two empty texts give the placeholder "tag".
QString tagPreviewText(const QString& label, const QString& symbol) {
    if (label.isEmpty() && symbol.isEmpty()) return TagEditorSheet::tr("tag");
    QString out;
    if (!symbol.isEmpty()) out = symbol;
    if (!label.isEmpty()) {
        if (!out.isEmpty()) out += QLatin1Char(' ');
        out += label;
    }
    return out;
}

// Collects the tags that cannot be the parent of `tagId`: the tag itself and its whole subtree,
// since nesting it under one of them would close a loop. The walk goes level by level: with c
// under t and g under c, "t" starts with {t}, then adds c, then g. A new tag has no id and nothing
// below it, so the set stays empty.
std::set<std::string> excludedParentIds(const std::optional<std::string>& tagId,
                                        const std::vector<graph::TagRecord>& all) {
    std::set<std::string> out;
    if (!tagId) return out;
    out.insert(*tagId);
    std::deque<std::string> level{*tagId};
    while (!level.empty()) {
        const std::string id = level.front();
        level.pop_front();
        for (const auto& t : all) {
            // insert().second is true only for an id not met before, so each tag is queued at most
            // once and the walk ends even if stored parents already form a loop.
            if (t.parentId == id && out.insert(t.id).second) level.push_back(t.id);
        }
    }
    return out;
}

// ---- TagParentField ---------------------------------------------------------------------------

TagParentField::TagParentField(state::Container& container, std::optional<std::string> tagId,
                               std::optional<std::string> parentId,
                               std::function<void(std::optional<std::string>)> onChanged,
                               QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_tagId(std::move(tagId)),
      m_parentId(std::move(parentId)),
      m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("tagParentField"));
    // Lets the field take focus by Tab as well as by click; without focus keyPressEvent() would
    // not be reached.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    // A QWidget subclass without its own painting draws a style sheet background only with this
    // attribute set.
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    m_symbol = new QLabel(this);
    row->addWidget(m_symbol);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("tagParentText"));
    // Ignoring the label's size hint keeps a long tag name from widening the sheet; the text gets
    // the width that the symbol and the chevron leave.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_text, 1);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(widgets::icon(widgets::IconKind::ExpandMore,
                                     widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                     18)
                           .pixmap(18, 18));
    row->addWidget(chevron);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(fronts::allTagsProvider,
                   [this](const state::AsyncValue<std::vector<graph::TagRecord>>& value) {
                       // A value without data empties the list, and the field then reads "None
                       // (root)". m_parentId is kept, so the parent's name comes back with the
                       // next list that holds it.
                       m_all = value.hasData() ? value.value() : std::vector<graph::TagRecord>{};
                       refresh();
                   });
}

// Does not call m_onChanged. The editor sets the parent here from within its own change handler,
// and a call back would send the two round in a loop.
void TagParentField::setParentId(std::optional<std::string> parentId) {
    m_parentId = std::move(parentId);
    refresh();
}

QString TagParentField::shownText() const { return m_text->text(); }

// `parent` points into m_all and is used only within this call, because the next value from the
// provider replaces the list.
void TagParentField::refresh() {
    const graph::TagRecord* parent = nullptr;
    if (m_parentId) {
        const auto it = std::find_if(m_all.begin(), m_all.end(), [&](const graph::TagRecord& t) {
            return t.id == *m_parentId;
        });
        if (it != m_all.end()) parent = &*it;
    }
    if (parent && parent->symbol && !parent->symbol->empty()) {
        m_symbol->setText(toQString(*parent->symbol));
        // The parent's colour lightened, as the chips of a dark look draw it; a light or high
        // contrast look draws it in the text colour, which the lightened tone would not match.
        const shell::ThemeLook& look = widgets::currentThemeLook();
        const shell::Argb tone = look.isDark() && !look.highContrast
                                     ? shell::lightenColor(parent->color, 0.3)
                                     : look.textPrimary;
        m_symbol->setStyleSheet(QStringLiteral("color: %1;").arg(widgets::toQColor(tone).name()));
        m_symbol->show();
    } else {
        // Hidden rather than emptied, so the layout skips it and leaves no gap before the text.
        m_symbol->hide();
    }
    const QString text = parent ? toQString(parent->label) : tr("None (root)");
    m_text->setText(text);
    widgets::setTextRole(
        m_text, parent ? widgets::TextColorRole::Primary : widgets::TextColorRole::Tertiary);
    setAccessibleName(tr("Category"));
    setAccessibleDescription(text);
}

// Opens the picker without blocking; the choice arrives later through the callback. The sheet
// deletes itself on closing, so the returned pointer is good only while it is open.
TagParentPickerSheet* TagParentField::openPicker() {
    QPointer<TagParentField> self(this);
    auto* sheet = new TagParentPickerSheet(
        m_container, m_tagId, m_parentId,
        [self](std::optional<std::string> id) {
            if (!self) return;
            // Passes a copy, because the next line moves `id` away. The field thus shows the new
            // parent before its owner hears of it.
            self->setParentId(id);
            if (self->m_onChanged) self->m_onChanged(std::move(id));
        },
        this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    sheet->open();
    return sheet;
}

void TagParentField::mouseReleaseEvent(QMouseEvent* event) {
    // Pressing on the field and releasing outside it opens nothing, so a tap can still be taken
    // back.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos())) {
        openPicker();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TagParentField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        openPicker();
        return;
    }
    // The base class ignores the key, which lets it travel on to the parent widgets.
    QWidget::keyPressEvent(event);
}

// ---- TagParentPickerSheet ---------------------------------------------------------------------

TagParentPickerSheet::TagParentPickerSheet(
    state::Container& container, std::optional<std::string> tagId,
    std::optional<std::string> parentId, std::function<void(std::optional<std::string>)> onChanged,
    QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog),
      m_tagId(std::move(tagId)),
      m_parentId(std::move(parentId)),
      m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("tagParentPickerSheet"));
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    // The height of the list is worked out from the window that the sheet opens over; without a
    // parent, 800 is taken as that height.
    const QWidget* host = parent ? parent->window() : nullptr;
    const TagListSheetParts parts = buildTagListSheet(
        *this, tr("CATEGORY"), tr("Nest this tag under a parent to group it in the hierarchy."),
        QStringLiteral("tagParentList"), tagSheetListHeight(host ? host->height() : 800, 240, 0.5));
    m_search = parts.search;
    m_list = parts.list;
    m_rows = parts.rows;
    // Made once and kept through every rebuild. It has to exist before the search field is
    // connected and the provider is watched, because both lead to rebuild(), which reads it.
    m_empty = new QLabel(tr("No tags match."), m_list);
    m_empty->setObjectName(QStringLiteral("tagParentEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    connect(m_search, &TagSearchField::textChanged, this, [this] { rebuild(); });
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(fronts::allTagsProvider,
                   [this](const state::AsyncValue<std::vector<graph::TagRecord>>& value) {
                       m_all = value.hasData() ? value.value() : std::vector<graph::TagRecord>{};
                       rebuild();
                   });
}

// Clears the rows and lays them out anew for each change of the query or of the tags. takeAt()
// hands over only the layout item, so a row's widget is deleted separately. The closing stretch
// has no widget, and m_empty is spared for the next round.
void TagParentPickerSheet::rebuild() {
    while (m_rows->count() > 0) {
        QLayoutItem* item = m_rows->takeAt(0);
        if (item->widget() && item->widget() != m_empty) delete item->widget();
        delete item;
    }
    const std::set<std::string> excluded = excludedParentIds(m_tagId, m_all);
    std::vector<graph::TagRecord> allowed;
    for (const auto& t : m_all) {
        if (!excluded.contains(t.id)) allowed.push_back(t);
    }
    const std::string query = toUtf8(m_search->text().trimmed());
    const std::vector<graph::TagRecord> shown = filterTagsByQuery(allowed, query);
    // Counts against the tags that may be chosen, not against all of them: of 5 tags with 2
    // excluded and 1 matching the query, the field gets 1 and 3.
    m_search->setCounts(shown.size(), allowed.size());
    const QColor check = widgets::toQColor(widgets::currentThemeLook().accent);
    // Wraps `content` in a row that can be tapped. The content lets mouse events through,
    // otherwise the chip would catch the tap meant for the row. The id goes into the object name,
    // empty for "None (root)", and rowIds() and row() depend on that form.
    const auto addRow = [&](const std::optional<std::string>& id, QWidget* content, bool chosen,
                            const QString& name) {
        auto* row = new TagTapRow([this, id] { choose(id); }, true, m_list);
        row->setObjectName(QStringLiteral("tagParentRow:") + toQString(id.value_or("")));
        row->setAccessibleName(name);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 8, 6);
        content->setParent(row);
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(content);
        line->addStretch(1);
        if (chosen) {
            auto* mark = new QLabel(row);
            mark->setObjectName(QStringLiteral("tagParentChosen"));
            mark->setPixmap(widgets::icon(widgets::IconKind::Check, check, 18).pixmap(18, 18));
            line->addWidget(mark);
        }
        m_rows->addWidget(row);
    };
    // "None (root)" is not a tag a search could match, so it is offered only while the query is
    // empty. It carries the check mark when no parent is set.
    if (query.empty()) {
        auto* none = new QWidget;
        auto* noneRow = new QHBoxLayout(none);
        noneRow->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(none);
        icon->setPixmap(widgets::icon(widgets::IconKind::Close,
                                      widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                      16)
                            .pixmap(16, 16));
        noneRow->addWidget(icon);
        auto* noneText = new QLabel(tr("None (root)"), none);
        widgets::setTextRole(noneText, widgets::TextColorRole::Primary);
        noneRow->addWidget(noneText);
        addRow(std::nullopt, none, !m_parentId, tr("None (root)"));
    }
    for (const auto& t : shown) {
        addRow(t.id, new TagChip(t, false, 240.0 - 40), m_parentId == t.id,
               tagChipAccessibleName(t));
    }
    // Without a query the "None (root)" row is there even if no tag is, so the notice is kept for
    // a search that found nothing. Otherwise m_empty stays hidden and out of the layout.
    const bool nothing = !query.empty() && shown.empty();
    m_empty->setVisible(nothing);
    if (nothing) m_rows->addWidget(m_empty);
    // Takes up the spare height, so that a few rows stay together at the top.
    m_rows->addStretch(1);
}

// Reads the ids back from the layout in the order shown: "tagParentRow:c" gives "c" and the "None
// (root)" row gives an empty string. The notice has another name and the stretch has no widget, so
// both are passed over.
std::vector<std::string> TagParentPickerSheet::rowIds() const {
    std::vector<std::string> out;
    const QString prefix = QStringLiteral("tagParentRow:");
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget* w = m_rows->itemAt(i)->widget();
        if (w && w->objectName().startsWith(prefix)) {
            out.push_back(toUtf8(w->objectName().mid(prefix.size())));
        }
    }
    return out;
}

// An empty id finds the "None (root)" row. The result is null for an id without a row, such as a
// tag the query leaves out, and a rebuild deletes the widget it returned.
QWidget* TagParentPickerSheet::row(const std::string& id) const {
    return m_list->findChild<QWidget*>(QStringLiteral("tagParentRow:") + toQString(id));
}

// The callback is copied before accept(), because openPicker() sets the sheet to delete itself on
// closing; after accept() no member is read.
void TagParentPickerSheet::choose(const std::optional<std::string>& id) {
    auto onChanged = m_onChanged;
    accept();
    if (onChanged) onChanged(id);
}

void TagParentPickerSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void TagParentPickerSheet::showEvent(QShowEvent* event) {
    // QDialog may centre itself over its parent here, so the sheet is moved to the bottom only
    // afterwards.
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this);
    m_search->edit()->setFocus();
}

// ---- TagEditorSheet ---------------------------------------------------------------------------

TagEditorSheet::TagEditorSheet(state::Container& container, std::optional<graph::TagRecord> tag,
                               QWidget* parent)
    : widgets::EditorBottomSheet(kTopRadius, parent),
      m_container(container),
      m_record(std::move(tag)),
      m_confirmDelete(confirmTagDelete) {
    setObjectName(QStringLiteral("tagEditorSheet"));
    widgets::applyThemeData(*this, widgets::currentThemeData());

    // m_saved is filled first and the fields take their text from it, so an untouched sheet has no
    // changes. An unset symbol or description becomes an empty string, the same as an empty field
    // gives back. A new tag differs from a blank one only by its default colour.
    if (m_record) {
        m_saved.label = toQString(m_record->label);
        m_saved.symbol = toQString(m_record->symbol.value_or(""));
        m_saved.description = toQString(m_record->description.value_or(""));
        m_saved.color = toQString(shell::rgbToHex(m_record->color));
        m_saved.parent = m_record->parentId;
    } else {
        m_saved.color = QString::fromLatin1(kNewTagColor);
    }
    m_parent = m_saved.parent;

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 8, 20, 24);
    column->setSpacing(8);
    QPointer<TagEditorSheet> self(this);
    widgets::EditorAppBar* headerBar = newEditorBar(m_record ? tr("EDIT TAG") : tr("NEW TAG"));

    m_preview = new QLabel(content);
    m_preview->setObjectName(QStringLiteral("tagEditorPreview"));
    m_preview->setAlignment(Qt::AlignCenter);
    column->addWidget(m_preview, 0, Qt::AlignHCenter);

    const auto section = [&](const QString& title) {
        column->addSpacing(6);
        QLabel* heading = widgets::sectionLabel(title, content);
        // The deep accent does not read on the sheet's raised surface.
        widgets::setTextRole(heading, widgets::TextColorRole::Secondary);
        column->addWidget(heading);
    };
    section(tr("LABEL"));
    m_label = new QLineEdit(m_saved.label, content);
    m_label->setObjectName(QStringLiteral("tagLabelField"));
    m_label->setPlaceholderText(tr("e.g. hosts, protectors"));
    m_label->setAccessibleName(tr("Label"));
    m_label->setMaxLength(kLabelMax);
    m_label->setMinimumHeight(kFieldHeight);
    column->addWidget(m_label);
    section(tr("SYMBOL"));
    m_symbol = new QLineEdit(m_saved.symbol, content);
    m_symbol->setObjectName(QStringLiteral("tagSymbolField"));
    m_symbol->setPlaceholderText(QStringLiteral("♠"));
    m_symbol->setAccessibleName(tr("Symbol"));
    m_symbol->setMaxLength(kSymbolMax);
    m_symbol->setMinimumHeight(kFieldHeight);
    m_symbol->setFixedWidth(100);
    column->addWidget(m_symbol);
    section(tr("DESCRIPTION"));
    m_description = new QPlainTextEdit(m_saved.description, content);
    m_description->setObjectName(QStringLiteral("tagDescriptionField"));
    m_description->setPlaceholderText(tr("What is this tag for?"));
    m_description->setAccessibleName(tr("Description"));
    // Tab moves on to the next field instead of putting a tab character into the text.
    m_description->setTabChangesFocus(true);
    m_description->setFixedHeight(m_description->fontMetrics().lineSpacing() * 3 + 16);
    column->addWidget(m_description);

    section(tr("COLOR"));
    auto* colorRow = new QHBoxLayout;
    colorRow->setSpacing(10);
    m_swatch = new QPushButton(content);
    m_swatch->setObjectName(QStringLiteral("tagColorSwatch"));
    m_swatch->setFixedSize(44, 44);
    m_swatch->setAccessibleName(tr("Tag color"));
    m_swatch->setIconSize(QSize(20, 20));
    connect(m_swatch, &QPushButton::clicked, this, [this] { pickColor(); });
    colorRow->addWidget(m_swatch);
    m_color = new QLineEdit(m_saved.color, content);
    m_color->setObjectName(QStringLiteral("tagColorField"));
    m_color->setPlaceholderText(QString::fromLatin1(kNewTagColor));
    m_color->setAccessibleName(tr("Color hex code"));
    m_color->setFont(widgets::codeFont());
    m_color->setMinimumHeight(kFieldHeight);
    colorRow->addWidget(m_color, 1);
    column->addLayout(colorRow);
    auto* presetStrip = new QScrollArea(content);
    presetStrip->setObjectName(QStringLiteral("tagPresetStrip"));
    presetStrip->setFrameShape(QFrame::NoFrame);
    // The 48 is a 44 px button with the row's margin of 2 px above and below.
    presetStrip->setFixedHeight(48 + 14);
    presetStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    presetStrip->setWidgetResizable(true);
    auto* presets = new QWidget;
    auto* presetRow = new QHBoxLayout(presets);
    presetRow->setContentsMargins(2, 2, 2, 2);
    presetRow->setSpacing(10);
    for (const QString& hex : tagPresetColors()) {
        auto* button = new QPushButton(presets);
        button->setObjectName(QStringLiteral("tagPreset:") + hex);
        button->setFixedSize(44, 44);
        button->setAccessibleName(tr("Preset color ") + hex);
        button->setCheckable(true);
        // A preset only writes its code into the colour field. The field's textChanged then
        // updates the swatch, the rings and the preview, so typed, picked and preset colours all
        // take the same path.
        connect(button, &QPushButton::clicked, this, [this, hex] { m_color->setText(hex); });
        presetRow->addWidget(button);
        m_presets.push_back(button);
    }
    presetRow->addStretch(1);
    presetStrip->setWidget(presets);
    column->addWidget(presetStrip);

    section(tr("CATEGORY"));
    // A stored tag hands over its id, so that the picker can leave out the tag and its
    // descendants.
    m_parentField = new TagParentField(
        container, m_record ? std::optional<std::string>(m_record->id) : std::nullopt, m_parent,
        [self](std::optional<std::string> id) {
            if (self) self->setParentId(std::move(id));
        },
        content);
    column->addWidget(m_parentField);

    // Only for a stored tag, because createPkGroup() works from the id in m_record.
    if (m_record) buildPkGroupBlock(column, content);

    m_error = new QLabel(content);
    m_error->setObjectName(QStringLiteral("tagEditorError"));
    m_error->setWordWrap(true);
    widgets::setTextRole(m_error, widgets::TextColorRole::Danger);
    m_error->hide();
    column->addSpacing(6);
    column->addWidget(m_error);

    // The button exists only together with a record; deleteTag() tests m_record before it touches
    // m_delete.
    if (m_record) {
        m_delete = new QPushButton(tr("Delete"), content);
        m_delete->setObjectName(QStringLiteral("tagDeleteButton"));
        widgets::setButtonRole(m_delete, widgets::ButtonRole::Danger);
        m_delete->setMinimumHeight(44);
        connect(m_delete, &QPushButton::clicked, this, [this] { confirmAndDelete(); });
        column->addSpacing(10);
        column->addWidget(m_delete);
    }
    column->addStretch(1);

    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(content);
    // Has to follow setWidget(), which turns this fill on; the filled content would cover the
    // sheet's own surface.
    content->setAutoFillBackground(false);
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    // The bar stands above the scroller and not inside it, so it stays in view while the fields
    // scroll.
    bodyColumn->addWidget(headerBar);
    bodyColumn->addWidget(scroller, 1);
    guardBody(body, newSheetDragHandle(this), 8);

    // Connected after the fields have their first text, so building the sheet does not run
    // refresh() on widgets that are not there yet. The call after the connections draws the first
    // state.
    for (QLineEdit* field : {m_label, m_symbol, m_color}) {
        connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
    }
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_description->toPlainText();
        if (text.size() > kDescriptionMax) {
            // setPlainText() would raise textChanged from inside its own handler, so signals are
            // blocked for the cut. A paste that brings the text to 520 characters leaves the first
            // 500 and leads to the one refresh() below. The call also puts the cursor at the
            // start, hence the move to the end.
            const QSignalBlocker block(m_description);
            m_description->setPlainText(text.left(kDescriptionMax));
            m_description->moveCursor(QTextCursor::End);
        }
        refresh();
    });
    // The preview, swatch and ring colours are written into style sheets by refresh(), so a change
    // of look has to run it again.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { refresh(); });
    refresh();
    // The description sits in a scrolling column, where the toolkit's default text colour would
    // win over the look's: it names its colour itself. The line fields keep the look's own: a
    // colour named for them would also tint their hints, at half strength, too faint to read.
    widgets::setTextRole(m_description, widgets::TextColorRole::Primary);
    widgets::applyThemeData(*this, widgets::currentThemeData());
}

// Builds both faces of the block, the create button with its spinner and the row that confirms the
// group; refreshPkGroupBlock() picks the one to show.
void TagEditorSheet::buildPkGroupBlock(QVBoxLayout* column, QWidget* content) {
    m_pkBlock = new QWidget(content);
    m_pkBlock->setObjectName(QStringLiteral("tagPkGroupBlock"));
    auto* blockColumn = new QVBoxLayout(m_pkBlock);
    blockColumn->setContentsMargins(0, 6, 0, 0);
    blockColumn->setSpacing(6);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    m_pkCreate = new QPushButton(m_pkBlock);
    m_pkCreate->setObjectName(QStringLiteral("tagPkGroupCreate"));
    widgets::setButtonRole(m_pkCreate, widgets::ButtonRole::Outlined);
    m_pkCreate->setMinimumHeight(44);
    QPointer<TagEditorSheet> self(this);
    connect(m_pkCreate, &QPushButton::clicked, this, [self] {
        if (!self) return;
        // Starts the work and returns to the event loop without waiting. A second click while it
        // runs ends at the m_pkBusy test in createPkGroup().
        startDetached(self->createPkGroup(), "tags", "create a matching PluralKit group");
    });
    buttonRow->addWidget(m_pkCreate, 1);
    m_pkSpinner = new widgets::SmallSpinner(18, m_pkBlock);
    m_pkSpinner->hide();
    buttonRow->addWidget(m_pkSpinner);
    blockColumn->addLayout(buttonRow);

    m_pkDone = new QFrame(m_pkBlock);
    m_pkDone->setObjectName(QStringLiteral("tagPkGroupDone"));
    widgets::setSurfaceRole(m_pkDone, widgets::SurfaceRole::Raised);
    auto* doneRow = new QHBoxLayout(m_pkDone);
    doneRow->setContentsMargins(12, 8, 8, 8);
    doneRow->setSpacing(10);
    auto* check = new QLabel(m_pkDone);
    check->setObjectName(QStringLiteral("tagPkGroupCheck"));
    doneRow->addWidget(check);
    auto* doneText = new QLabel(tr("Matching PluralKit group created; tag kept."), m_pkDone);
    doneText->setObjectName(QStringLiteral("tagPkGroupDoneText"));
    doneText->setWordWrap(true);
    widgets::setTextRole(doneText, widgets::TextColorRole::Primary);
    doneRow->addWidget(doneText, 1);
    m_pkOpen = new QPushButton(tr("OPEN"), m_pkDone);
    m_pkOpen->setObjectName(QStringLiteral("tagPkGroupOpen"));
    m_pkOpen->setAccessibleName(tr("Open the PluralKit group"));
    widgets::setButtonRole(m_pkOpen, widgets::ButtonRole::Text);
    connect(m_pkOpen, &QPushButton::clicked, this, [this] {
        if (!m_linkedGroup) return;
        // The path and the router are taken before closeAsDone(), since both are reached through
        // the sheet that is about to close. A group "g1" leads to "/group/g1/edit".
        const std::string location = "/group/" + *m_linkedGroup + "/edit";
        shell::Router* router = widgets::routerOf(this);
        closeAsDone();
        if (router) router->push(location);
    });
    doneRow->addWidget(m_pkOpen);
    blockColumn->addWidget(m_pkDone);
    column->addWidget(m_pkBlock);

    // The block follows the active system's PluralKit connection; while either is loading or
    // failed to load it stays hidden.
    auto* binding = new tambrel::ui::ProviderBinding(this, m_container);
    binding->rebuildOn(
        [this] {
            const auto writeBack = m_container.read(pluralkit::activePkWritebackEnabledProvider);
            m_pkConfigured = m_container.read(pluralkit::pkConfiguredProvider) &&
                             writeBack.hasData() && writeBack.value();
            refreshPkGroupBlock();
        },
        pluralkit::pkConfiguredProvider, pluralkit::activePkWritebackEnabledProvider);
    // Sets the first state here, whether or not the binding has already run its callback.
    refreshPkGroupBlock();
}

// Draws the block from three values. It is hidden unless m_pkConfigured, shows the confirming row
// once m_linkedGroup is set, and otherwise shows the button, which is disabled, reworded and
// joined by the spinner while m_pkBusy. Code that changes one of the three has to call this
// afterwards.
void TagEditorSheet::refreshPkGroupBlock() {
    if (!m_pkBlock) return;
    m_pkBlock->setVisible(m_pkConfigured);
    const bool done = m_linkedGroup.has_value();
    m_pkDone->setVisible(done);
    m_pkCreate->setVisible(!done);
    m_pkSpinner->setVisible(!done && m_pkBusy);
    m_pkCreate->setEnabled(!m_pkBusy);
    m_pkCreate->setText(m_pkBusy ? tr("Creating PluralKit group…")
                                 : tr("Create matching PluralKit group"));
    const shell::ThemeLook& look = widgets::currentThemeLook();
    m_pkCreate->setIcon(
        widgets::icon(widgets::IconKind::People, widgets::toQColor(look.textPrimary), 18));
    if (auto* check = m_pkDone->findChild<QLabel*>(QStringLiteral("tagPkGroupCheck"))) {
        check->setPixmap(widgets::icon(widgets::IconKind::Check, widgets::toQColor(look.live), 20)
                             .pixmap(20, 20));
    }
}

// Saves pending edits, asks for the tag's group and shows how it went. The save comes first so
// that the group is made from the tag as the fields show it. m_pkBusy is set before the first wait
// and cleared on each way out that still has a sheet; left set, it would keep the button disabled.
QCoro::Task<void> TagEditorSheet::createPkGroup() {
    if (!m_record || !m_pkConfigured || m_pkBusy) co_return;
    QPointer<TagEditorSheet> self(this);
    m_pkBusy = true;
    setError({});
    refreshPkGroupBlock();
    std::optional<LinkedGroup> linked;
    try {
        if (hasChanges()) {
            auto saving = save();
            const bool saved = co_await std::move(saving);
            // save() has already shown why it failed, so only the busy state is undone here.
            if (!saved) {
                if (self) {
                    m_pkBusy = false;
                    refreshPkGroupBlock();
                }
                co_return;
            }
            if (!self) co_return;
        }
        // Copied out of the record because the write can go on after the sheet is gone. save()
        // updates m_saved and not m_record, but the id stays the same.
        const std::string tagId = m_record->id;
        try {
            auto written = history::writeGraph<LinkedGroup>(
                m_container,
                [tagId](systems::SyncNotifier& notifier,
                        systems::SyncScope scope) -> QCoro::Task<LinkedGroup> {
                    TagService service = tagServiceFor(notifier, scope);
                    auto ensuring = service.ensureLinkedGroup(tagId);
                    CreatedGroup group = co_await std::move(ensuring);
                    LinkedGroup out;
                    out.group = std::move(group);
                    const StoreRef store = scope.activeStore();
                    // Reads the PluralKit id from the stored node once ensureLinkedGroup() has
                    // finished, since the link counts as confirmed only if the id was stored. With
                    // no such node or property, `pkId` stays empty.
                    if (out.group.id && store) {
                        if (const auto node = store->nodeById(*out.group.id)) {
                            out.pkId = graph::textAt(node->properties.json(), "pkId").value_or("");
                        }
                    }
                    co_return out;
                });
            linked = co_await std::move(written);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            logError("tags",
                     "Creating a matching PluralKit group failed: " + describeException(error));
            if (self) {
                setError(
                    toQString(shell::friendlyErrorSentence(error, "create the PluralKit group")));
                m_pkBusy = false;
                refreshPkGroupBlock();
            }
            co_return;
        }
    } catch (...) {
        // Reached by an exception from outside the group write, such as one from the save step.
        // The block is made usable again and the error passes on to the task that startDetached()
        // runs.
        if (self) {
            m_pkBusy = false;
            refreshPkGroupBlock();
        }
        throw;
    }
    if (!self) co_return;
    // Four outcomes: no value, the read-only case; a value without a group id; a group with a
    // PluralKit id, the only one that sets m_linkedGroup and so swaps the button for the
    // confirming row; and a group without one, which keeps the button for another try.
    if (!linked) {
        setError(tr("This system is read-only here, so no PluralKit group was created."));
    } else if (!linked->group.id) {
        setError(tr("Could not create the PluralKit group."));
    } else if (!linked->pkId.empty()) {
        m_linkedGroup = linked->group.id;
    } else {
        setError(
            tr("Group created locally, but PluralKit did not confirm it. Check your token "
               "and try again."));
    }
    m_pkBusy = false;
    refreshPkGroupBlock();
}

// Compares the text exactly as typed, not the trimmed form that save() writes. A trailing space or
// "#cda84c" in place of "#CDA84C" counts as a change, and typing the old text back takes it away
// again.
bool TagEditorSheet::hasChanges() const {
    return m_label->text() != m_saved.label || m_symbol->text() != m_saved.symbol ||
           m_color->text() != m_saved.color ||
           m_description->toPlainText() != m_saved.description || m_parent != m_saved.parent;
}

// Sets the field as well as m_parent, so the two agree even when the call does not come from the
// field's own picker.
void TagEditorSheet::setParentId(std::optional<std::string> parentId) {
    m_parent = std::move(parentId);
    m_parentField->setParentId(m_parent);
    refresh();
}

// An empty text hides the line, so setError({}) is how an earlier message is cleared.
void TagEditorSheet::setError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

// Redraws what depends on the fields or the look and reports hasChanges() to the bar. It never
// writes to a field, so it can run from their textChanged signals without setting itself off
// again.
void TagEditorSheet::refresh() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const std::string colorText = toUtf8(m_color->text().trimmed());
    const shell::Argb color = shell::colorFromHex(colorText);
    // The chip's colours for the current look, so the preview reads in a light look too.
    const TagChipColors colors = tagChipColors(color, look.isDark());
    const QColor fill = widgets::toQColor(colors.fill);
    const QColor border = widgets::toQColor(colors.outline);
    const QColor text = widgets::toQColor(colors.text);
    m_preview->setText(tagPreviewText(m_label->text(), m_symbol->text()));
    m_preview->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 10px;"
                       " color: %3; font-size: 20px; font-weight: 600; padding: 10px 18px; }")
            .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb), text.name()));
    m_swatch->setStyleSheet(swatchStyle(widgets::toQColor(color), false, {}));
    // The icon in whichever of near-black and white stands out more from the colour (by
    // lightness alone a mid green took a white icon at 1.8:1).
    constexpr shell::Argb kDarkInk = 0xFF0A0E1A;
    constexpr shell::Argb kLightInk = 0xFFFFFFFF;
    // On white the light ink scores 1:1 and the dark one wins; on black the light ink scores 21:1
    // and wins. Equal ratios go to the dark ink.
    const shell::Argb swatchInk =
        shell::contrastRatio(kDarkInk, color) >= shell::contrastRatio(kLightInk, color) ? kDarkInk
                                                                                        : kLightInk;
    m_swatch->setIcon(widgets::icon(widgets::IconKind::Palette, widgets::toQColor(swatchInk), 20));
    const QColor ring = widgets::toQColor(look.textPrimary);
    for (QPushButton* preset : m_presets) {
        // The button's colour is read back from its object name, so the prefix has to match the
        // one given in the constructor. Letter case is ignored: typing "#cda84c" rings the preset
        // "#CDA84C".
        const QString hex = preset->objectName().mid(QStringLiteral("tagPreset:").size());
        const bool selected = hex.compare(m_color->text(), Qt::CaseInsensitive) == 0;
        preset->setChecked(selected);
        preset->setStyleSheet(swatchStyle(QColor(hex), selected, ring));
    }
    bar()->setHasChanges(hasChanges());
}

// Writes the fields as a new tag or as an update, and returns whether they were stored. It shows
// its own messages but leaves closing the sheet to the caller. All that the write needs is read
// before the first wait, so later typing cannot get into it halfway.
QCoro::Task<bool> TagEditorSheet::save() {
    QPointer<TagEditorSheet> self(this);
    const QString label = m_label->text().trimmed();
    const QString symbol = m_symbol->text().trimmed();
    if (label.isEmpty() && symbol.isEmpty()) {
        setError(tr("Give the tag a label or a symbol to save it."));
        co_return false;
    }
    // Taken untrimmed and before the write. On success it becomes m_saved, so text typed while the
    // write was running still counts as unsaved.
    const Saved typed{m_label->text(), m_symbol->text(), m_color->text(),
                      m_description->toPlainText(), m_parent};
    const std::string color = toUtf8(m_color->text().trimmed());
    const std::string description = toUtf8(m_description->toPlainText().trimmed());
    // After the first save of a new tag, m_createdId holds its id. Saving again from the same
    // sheet then updates that tag and does not create a second one.
    const std::optional<std::string> tagId =
        m_record ? std::optional<std::string>(m_record->id) : m_createdId;
    const std::optional<std::string> parent = m_parent;
    // True only if the tag had a parent when last saved and has none now: going from "root" to
    // None gives true, staying at None gives false. It marks the empty parent of the update as a
    // deliberate removal.
    const bool clearParent = !parent && m_saved.parent.has_value();
    state::Container& container = m_container;

    enum class Outcome { Done, NoStore };
    // Stays empty when writeGraph returns no value, the read-only case. NoStore means that the
    // write did run but found no active store.
    std::optional<Outcome> outcome;
    // Filled by reference from within the write. It lives in this coroutine's frame, which waits
    // for the write to end, so the reference holds even if the sheet is gone.
    std::optional<std::string> createdId;
    try {
        auto written = history::writeGraph<Outcome>(
            container,
            [&createdId, tagId, label, symbol, color, description, parent, clearParent](
                systems::SyncNotifier& notifier, systems::SyncScope scope) -> QCoro::Task<Outcome> {
                if (!scope.activeStore()) co_return Outcome::NoStore;
                TagService service = tagServiceFor(notifier, scope);
                // A new tag leaves an empty description or symbol unset. An update hands over the
                // empty strings, so that a field the user has cleared reaches the service too.
                if (!tagId) {
                    NewTag fresh;
                    fresh.color = color;
                    if (!description.empty()) fresh.description = description;
                    fresh.label = toUtf8(label);
                    fresh.parentId = parent;
                    if (!symbol.isEmpty()) fresh.symbol = toUtf8(symbol);
                    auto creating = service.createTag(std::move(fresh));
                    createdId = co_await std::move(creating);
                } else {
                    TagUpdate update;
                    update.label = toUtf8(label);
                    update.color = color;
                    update.symbol = toUtf8(symbol);
                    update.description = description;
                    update.parentId = parent;
                    update.clearParent = clearParent;
                    auto updating = service.updateTag(*tagId, std::move(update));
                    co_await std::move(updating);
                }
                co_return Outcome::Done;
            });
        outcome = co_await std::move(written);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logError("tags", "Saving a tag failed: " + describeException(error));
        if (self) setError(toQString(shell::friendlyErrorSentence(error, "save this tag")));
        co_return false;
    }
    // With the sheet gone no member may be touched, but a caller still waiting learns how the
    // write ended. An empty outcome is not equal to Done and gives false.
    if (!self) co_return outcome == Outcome::Done;
    if (!outcome) {
        setError(tr("This system is read-only here, so the tag was not saved."));
        co_return false;
    }
    if (*outcome == Outcome::NoStore) {
        widgets::showAppSnackBar(this, tr("No active system to save this tag to."));
        co_return false;
    }
    // Only creating a tag fills `createdId`; an update must not wipe the id that an earlier save
    // left in m_createdId.
    if (createdId) m_createdId = createdId;
    m_saved = typed;
    setError({});
    refresh();
    co_return true;
}

// Deletes without asking; confirmAndDelete() asks first. m_busy is set before the wait, so a
// second call during the write returns false and starts nothing. The result is true only if the
// delete was carried out.
QCoro::Task<bool> TagEditorSheet::deleteTag() {
    if (!m_record || m_busy) co_return false;
    QPointer<TagEditorSheet> self(this);
    m_busy = true;
    m_delete->setEnabled(false);
    const std::string id = m_record->id;
    bool done = false;
    try {
        auto written = history::writeGraph<bool>(
            m_container,
            [id](systems::SyncNotifier& notifier, systems::SyncScope scope) -> QCoro::Task<bool> {
                TagService service = tagServiceFor(notifier, scope);
                auto removing = service.deleteTag(id);
                co_await std::move(removing);
                co_return true;
            });
        // The write returns true whenever it finishes, so false here stands for its empty result,
        // the read-only case. An exception leaves `done` at false as well, but shows its own
        // message.
        done = (co_await std::move(written)).value_or(false);
        if (self && !done) {
            setError(tr("This system is read-only here, so the tag was not deleted."));
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logError("tags", "Deleting a tag failed: " + describeException(error));
        if (self) setError(toQString(shell::friendlyErrorSentence(error, "delete this tag")));
    }
    if (!self) co_return done;
    // A failed delete arrives here too, so the button works again for another try. The sheet is
    // closed last, after its state has been restored.
    m_busy = false;
    m_delete->setEnabled(true);
    if (done) {
        closeAsDone();
    }
    co_return done;
}

// The coroutine takes the sheet as a parameter and not as a capture: parameters are copied into
// its frame, while captures would go with the temporary lambda as soon as this function returns.
void TagEditorSheet::confirmAndDelete() {
    QPointer<TagEditorSheet> self(this);
    startDetached(
        [](QPointer<TagEditorSheet> sheet) -> QCoro::Task<void> {
            auto asking = sheet->m_confirmDelete(sheet);
            const bool confirmed = co_await std::move(asking);
            // The sheet may have closed while the question was open, so the pointer is tested
            // again before the delete starts.
            if (!sheet || !confirmed) co_return;
            auto removing = sheet->deleteTag();
            (void)co_await std::move(removing);
        }(self),
        "tags", "delete a tag");
}

// Starts the dialog from the colour in the field and writes the pick back into the field, whose
// textChanged redraws the rest. Without a pick the field stays as it was, and a pick that comes
// after the sheet has gone is dropped.
void TagEditorSheet::pickColor() {
    QPointer<TagEditorSheet> self(this);
    widgets::showColorPickerDialog(
        this, tr("Tag color"), shell::colorFromHex(toUtf8(m_color->text().trimmed())),
        [self](std::optional<shell::Argb> picked) {
            if (!self || !picked) return;
            self->m_color->setText(toQString(shell::colorToHex(*picked)));
        });
}

void TagEditorSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    // Nine tenths of the window's height: 720 px of 800. Without a parent window the sheet takes
    // 640.
    const int most = host ? static_cast<int>(host->height() * 0.9) : 640;
    widgets::placeAsBottomSheet(*this, most);
    // Stretches the sheet to the full height `most` and sets it on the window's lower edge.
    // QRect::bottom() is the last row inside, hence the + 1: a window from y 100 with 800 rows has
    // its bottom at 899, and 899 + 1 - 720 puts the sheet's top at 180.
    if (host) setGeometry(x(), host->geometry().bottom() + 1 - most, width(), most);
}

// Without a record the sheet makes a new tag. open() returns at once and the sheet deletes itself
// when closed, so a caller that keeps the pointer has to guard it.
TagEditorSheet* openTagEditor(QWidget* context, state::Container& container,
                              std::optional<graph::TagRecord> tag) {
    auto* sheet = new TagEditorSheet(container, std::move(tag), context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

TagEditorSheet* openNewTagEditor(QWidget* context, state::Container& container,
                                 const QString& label,
                                 std::function<void(const std::string& tagId)> created) {
    TagEditorSheet* sheet = openTagEditor(context, container, std::nullopt);
    // Set after the sheet was built with an empty saved label, so the prefilled name already
    // counts as an unsaved change.
    if (!label.trimmed().isEmpty()) sheet->labelField()->setText(label.trimmed());
    sheet->labelField()->setFocus();
    // The sheet is sender and context at once, so the connection and `created` go away with it.
    // `created` runs when the sheet finishes, not at the save, and only if createdTagId() holds an
    // id by then.
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, created = std::move(created)] {
        if (created && sheet->createdTagId()) created(*sheet->createdTagId());
    });
    return sheet;
}

// Only builds the button; the caller connects its click and decides where the new tag goes.
QPushButton* newCreateTagButton(QWidget* parent) {
    auto* button = new QPushButton(TagEditorSheet::tr("New tag"), parent);
    button->setObjectName(QStringLiteral("createTagButton"));
    button->setIcon(widgets::icon(widgets::IconKind::Add,
                                  widgets::toQColor(widgets::currentThemeLook().accent), 18));
    widgets::setButtonRole(button, widgets::ButtonRole::Text);
    button->setMinimumHeight(40);
    return button;
}

}  // namespace tambrel::tags::ui
