/*
 * Shows one portable document without changing it: its members, record lists and source, with ways
 * to stage, import, save or keep it. The page waits until it is shown, builds a child scope for
 * the system address in its request and puts the inspector on top of it. The inspector lays out
 * its sections once from the document's JSON; afterwards m_filter drives the chips and the member
 * grid, which are rebuilt whole. Records go from tiles and rows into a sheet, or through stage
 * into the side deck. Import, save and keep are detached coroutines that hold a guarded pointer
 * and test it before touching the widget after a wait, while m_busy keeps import and keep from
 * overlapping.
 */
#include "export/ui/portable_inspector.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/async/task_helpers.h"
#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/uri.h"
#include "core/shown_reason.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "deck/side_deck_store.h"
#include "export/kept_documents.h"
#include "export/ui/export_card.h"
#include "graph/graph_node.h"
#include "graph/member.h"
#include "headspace/headspace_layout.h"
#include "headspace/ui/headspace_scene.h"
#include "headspace/ui/headspace_screens.h"
#include "history/edit_gate.h"
#include "history/history_providers.h"
#include "images/image_store_providers.h"
#include "images/remote_image_cache.h"
#include "images/ui/remote_image_view.h"
#include "import/file_import_failure.h"
#include "import/portable_system_import.h"
#include "journal/journal_excerpt.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icon_action_button.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/raw_data_view.h"
#include "widgets/snack_bar.h"

namespace tambrel::exporting::ui {

namespace {

constexpr const char* kLogTag = "PortableInspector";
constexpr int kCardWidth = 150;
constexpr int kCardHeight = 230;  // width to height 0.65
constexpr int kCardSpacing = 12;
// The section of the system's groups, read from the graph extension: a key no top-level list of
// the format has.
constexpr const char* kGraphGroupsKey = "system_groups";

QString quoted(const std::string& text) { return QStringLiteral("\"%1\"").arg(toQString(text)); }

// A missing key and a value of another kind both read as an empty string, so a record with odd
// fields can be shown without an exception.
std::string textField(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "display_name", else "name".
std::string memberLabel(const Json& member) {
    // An empty display name counts as none: a record with "display_name" "" and "name" "Ash" is
    // labelled "Ash".
    std::string label = textField(member, "display_name");
    return label.empty() ? textField(member, "name") : label;
}

// Returns a reference and copies nothing. It points into document, which has to outlive its use,
// or to one shared empty array when the key is missing or is no list, so callers can loop without
// a check.
const Json& listOf(const Json& document, const char* key) {
    static const Json kEmpty = Json::array();
    const auto it = document.find(key);
    return it != document.end() && it->is_array() ? *it : kEmpty;
}

QLabel* accentLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextRole(label, widgets::TextColorRole::Accent);
    widgets::setTextStyle(label, shell::TextRole::TitleSmall);
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

// The https URL of an asset that has no bytes in the document, without user information.
std::optional<std::string> remoteAssetUrl(const PortableDocumentReader& document,
                                          const std::string& id) {
    // Whether the asset has bytes is not tested here: refreshMembers asks for those first and
    // comes here when there are none.
    for (const GmAsset& asset : document.envelope().assets) {
        if (asset.id != id || !asset.uri) continue;
        const std::optional<Uri> uri = Uri::parse(*asset.uri);
        // The first asset with this id and a uri decides. If its scheme is not exactly https, the
        // host is empty or it carries user information, the search ends with no URL and does not
        // try a later entry.
        if (uri && uri->scheme == "https" && !uri->host.empty() && !uri->hasUserInfo) {
            return *asset.uri;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A label of one line that shows as much of its text as fits, ending in "…" when it does not
// fit; the whole text is its tooltip and what it is named to assistive technology.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), m_full(text) {
        setToolTip(text);
        setAccessibleName(text);
        setMinimumWidth(0);
        // Ignored lets the layout shrink the label below its text's width, so a long name is cut
        // to the room there is and does not push the card or row wider.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        refresh();
    }
    [[nodiscard]] const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refresh();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // A new font changes how much text fits although the width stays the same, and no resize
        // need follow.
        if (event->type() == QEvent::FontChange) refresh();
    }

private:
    void refresh() {
        const int room = contentsRect().width();
        // With no width there is nothing to measure against, so the text stays whole until a
        // resize cuts it.
        setText(room > 0 ? fontMetrics().elidedText(m_full, Qt::ElideRight, room) : m_full);
    }

    // The text before cutting. text() may already be shortened, and eliding from that could not
    // bring the rest back when the label grows.
    QString m_full;
};

// One member of the browser: the avatar over the name and pronouns. A tap opens the record, a
// long press stages it.
class MemberTile : public QFrame {
public:
    MemberTile(const QString& name, const QString& pronouns, QWidget* avatar,
               std::function<void()> open, std::function<void()> stage, QWidget* parent)
        : QFrame(parent), m_open(std::move(open)), m_stage(std::move(stage)) {
        setObjectName(QStringLiteral("inspectorMemberCard"));
        setFrameShape(QFrame::StyledPanel);
        // gridColumns counts with the same two constants, so a card of another size would no
        // longer match the columns.
        setFixedSize(kCardWidth, kCardHeight);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(name);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(6, 6, 6, 6);
        // The avatar comes without a parent; from here on the card owns it.
        avatar->setParent(this);
        column->addWidget(avatar, 1);
        auto* title = new ElidedLabel(name, this);
        title->setObjectName(QStringLiteral("inspectorMemberName"));
        QFont bold = title->font();
        bold.setBold(true);
        bold.setPointSize(18);
        title->setFont(bold);
        column->addWidget(title);
        if (!pronouns.isEmpty()) column->addWidget(secondaryLabel(pronouns, this));
        m_press.setSingleShot(true);
        m_press.setInterval(kLongPressMs);
        // Runs when the button has been held for 600 ms. The flag is set before staging so that
        // the release which follows does not open the record as well.
        connect(&m_press, &QTimer::timeout, this, [this] {
            m_longPressed = true;
            if (m_stage) m_stage();
        });
    }

protected:
    static constexpr int kLongPressMs = 600;
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // Cleared at each press, or one long press would make the card ignore later taps.
            m_longPressed = false;
            m_press.start();
        }
        QFrame::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QFrame::mouseReleaseEvent(event);
        if (event->button() != Qt::LeftButton) return;
        // Stopping the timer turns a short press into a tap: a release after 200 ms opens the
        // record, while one after 800 ms finds m_longPressed set and does nothing more. A release
        // outside the card opens nothing.
        m_press.stop();
        if (!m_longPressed && rect().contains(event->position().toPoint()) && m_open) m_open();
    }

private:
    std::function<void()> m_open;
    std::function<void()> m_stage;
    QTimer m_press;
    bool m_longPressed = false;
};

// A row of a record list: its title and body, tapped to open, with a staging button.
class RecordRow : public QWidget {
public:
    RecordRow(const QString& title, const QString& body, std::function<void()> open,
              std::function<void()> stage, QWidget* parent)
        : QWidget(parent), m_open(std::move(open)) {
        setObjectName(QStringLiteral("inspectorRecordRow"));
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 4, 4, 4);
        auto* texts = new QVBoxLayout;
        auto* heading = new ElidedLabel(title, this);
        heading->setObjectName(QStringLiteral("inspectorRecordTitle"));
        texts->addWidget(heading);
        if (!body.isEmpty()) {
            auto* sub = secondaryLabel(body, this);
            // Room for three lines and two pixels to spare; what goes beyond is clipped, so a long
            // body cannot make one row dominate the list.
            sub->setMaximumHeight(sub->fontMetrics().lineSpacing() * 3 + 2);
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        auto* add =
            new widgets::IconActionButton(QObject::tr("Add to side deck"), widgets::IconKind::Add,
                                          std::move(stage), std::nullopt, this);
        add->setObjectName(QStringLiteral("inspectorRecordStage"));
        row->addWidget(add, 0, Qt::AlignVCenter);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QWidget::mouseReleaseEvent(event);
        // A release outside the row cancels the tap. Rows have no long press, since the button
        // beside the text does the staging.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            m_open) {
            m_open();
        }
    }

private:
    std::function<void()> m_open;
};

// A record's body as the journal list shows an entry: one plain line without its markdown
// marks, mentions by the names the document gives them, cut with an ellipsis.
QString bodyPreview(const Json& record, const InspectorNames& names) {
    constexpr qsizetype kMaxChars = 240;
    const std::string body = textField(record, "body");
    if (body.empty()) return QString();
    QString plain = toQString(journal::plainJournalText(
        body, [&names](std::string_view id) { return names.nameOf(std::string(id)); }));
    // Cut at 240 UTF-16 units and then trimmed, so no space is left before the ellipsis. A text of
    // exactly 240 stays as it is.
    if (plain.size() > kMaxChars) plain = plain.left(kMaxChars).trimmed() + QStringLiteral("…");
    return plain;
}

// The document's member records as members, for the headspace map and the names of mentions.
std::vector<graph::Member> documentMembers(const Json& raw) {
    std::vector<graph::Member> members;
    for (const Json& record : listOf(raw, "members")) {
        if (!record.is_object()) continue;
        Json props = Json::object();
        // The name is set even when the record has none, as an empty string, whereas the fields
        // copied below are left out when absent.
        props["name"] = textField(record, "name");
        // Copies a field under the name a graph node uses, such as "display_name" to
        // "displayName". A null counts as absent; a value of a wrong kind is copied all the same
        // and left for memberFromNode to judge.
        const auto copy = [&](const char* from, const char* to) {
            const auto it = record.find(from);
            if (it != record.end() && !it->is_null()) props[to] = *it;
        };
        copy("display_name", "displayName");
        copy("description", "desc");
        copy("pronouns", "pronouns");
        copy("color", "color");
        copy("archived", "archived");
        // The try is inside the loop, so one bad record costs only itself and the members around
        // it are kept.
        try {
            members.push_back(graph::memberFromNode(
                graph::GraphNode(textField(record, "id"), graph::NodeType::Member, props)));
        } catch (const std::exception&) {
            // A record whose fields are of the wrong kinds names no member.
        }
    }
    return members;
}

// What a person reads of a failed save: a state error's own sentence, else the reason its kind
// gives (the system's words for a file name a path and a code; they go to the log).
QString saveFailureReason(const std::exception_ptr& error) {
    // Rethrown to sort the error by type. A StateError returns from its own handler; anything else
    // passes through the empty one to the wording by kind below.
    try {
        std::rethrow_exception(error);
    } catch (const StateError& e) {
        return shownReason(e);
    } catch (...) {
    }
    const std::string reason(shell::failureReason(shell::failureKindOf(error)));
    // The reason is looked up in the "FriendlyError" translation context, not in this class's,
    // because the sentence comes from there.
    return QCoreApplication::translate("FriendlyError", reason.c_str());
}

}  // namespace

// --- PortableDocumentInspector ---------------------------------------------------------------

PortableDocumentInspector::PortableDocumentInspector(state::Container& scope,
                                                     PortableDocumentReader document,
                                                     bool ownDocument, QWidget* parent)
    : QWidget(parent),
      m_scope(scope),
      m_document(std::move(document)),
      m_names(m_document.document()),
      m_own(ownDocument) {
    // m_names was built from the member m_document, since the parameter had been moved from by
    // then. That needs m_document to be declared before m_names in the class.
    setObjectName(QStringLiteral("portableInspector"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildTopBar(outer);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto* body = new QWidget(scroll);
    scroll->setWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);

    const Json& raw = m_document.document();
    // Members, with the archived switch in the section's menu.
    auto* menuButton = new QToolButton(body);
    menuButton->setObjectName(QStringLiteral("inspectorMembersMenu"));
    menuButton->setToolTip(tr("Section options"));
    menuButton->setIcon(
        widgets::lookIcon(widgets::IconKind::MoreVert, &shell::ThemeLook::textSecondary, 18));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setAutoRaise(true);
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(menuButton);
    m_archivedAction = menu->addAction(tr("Show archived members"));
    m_archivedAction->setObjectName(QStringLiteral("inspectorArchivedToggle"));
    connect(m_archivedAction, &QAction::triggered, this,
            [this] { setShowArchived(!m_filter.showArchived); });
    menuButton->setMenu(menu);
    // Counts the whole list, archived members included, so the subtitle stays the same while the
    // search or a filter narrows the grid.
    const size_t memberCount = listOf(raw, "members").size();
    column->addWidget(sectionTile(QStringLiteral("members"), tr("Members"),
                                  tr("%n cards", nullptr, static_cast<int>(memberCount)),
                                  buildMemberBrowser(body), body, menuButton));
    // m_sectionKeys lists the sections in the order their tiles stand on screen, so each tile
    // added is followed by its key.
    m_sectionKeys.push_back("members");

    // A document without a headspace gets no such section. visitHeadspace reads the layout again
    // when the button is clicked.
    if (documentHeadspace(raw)) {
        auto* host = new QWidget(body);
        auto* row = new QHBoxLayout(host);
        row->setContentsMargins(0, 0, 0, 0);
        m_visitHeadspace = new QPushButton(tr("Visit headspace"), host);
        m_visitHeadspace->setObjectName(QStringLiteral("visitHeadspaceButton"));
        widgets::setButtonRole(m_visitHeadspace, widgets::ButtonRole::Filled);
        connect(m_visitHeadspace, &QPushButton::clicked, this,
                &PortableDocumentInspector::visitHeadspace);
        row->addWidget(m_visitHeadspace);
        row->addStretch(1);
        column->addWidget(
            sectionTile(QStringLiteral("headspace"), tr("Headspace"), QString(), host, body));
        m_sectionKeys.push_back("headspace");
    }

    m_sections = inspectorRecordSections(raw);
    // Only the titles change. The keys stay the format's own, because stageSection finds a section
    // by its key and passes that key on to the side deck.
    for (InspectorSection& section : m_sections) {
        // The format's "groups" are the system's tags and its memberships their links: named
        // for what they hold, so they are not taken for the system's groups below.
        if (section.key == "groups") section.title = toUtf8(tr("tags"));
        if (section.key == "group_memberships") section.title = toUtf8(tr("tag memberships"));
    }
    // The system's groups travel only in the graph extension: a section of their own.
    std::vector<QString> groupMembers;
    if (const std::vector<InspectorGraphGroup> groups = documentGraphGroups(raw); !groups.empty()) {
        InspectorSection section;
        section.key = kGraphGroupsKey;
        section.title = toUtf8(tr("groups"));
        for (const InspectorGraphGroup& group : groups) {
            // The records and groupMembers grow together, one entry for each group, because
            // buildRecordList pairs them by index.
            section.records.push_back(group.node);
            QStringList names;
            // An id that the document has no name for is shown as the id itself, so the member is
            // not silently dropped from the line.
            for (const std::string& id : group.memberIds) names << toQString(m_names.nameOrId(id));
            groupMembers.push_back(names.isEmpty() ? tr("No members")
                                                   : names.join(QStringLiteral(", ")));
        }
        // Added before the loop below, so the groups get their tile from the same code as the
        // other record sections.
        m_sections.push_back(std::move(section));
    }
    for (const InspectorSection& section : m_sections) {
        // Only this section brings its own second lines. The others pass an empty list, and
        // buildRecordList then takes a preview of each record's body.
        const bool graphGroups = section.key == kGraphGroupsKey;
        column->addWidget(sectionTile(
            toQString(section.key), toQString(section.title),
            section.records.size() == 1 ? tr("1 record")
                                        : tr("%1 records").arg(section.records.size()),
            buildRecordList(section, body, graphGroups ? groupMembers : std::vector<QString>()),
            body));
        m_sectionKeys.push_back(section.key);
    }
    column->addWidget(sectionTile(QStringLiteral("extensions"), tr("Source document"), QString(),
                                  buildSourceDocument(body), body));
    m_sectionKeys.push_back("extensions");
    column->addStretch(1);

    // These come last because they use widgets made above: the chips, the grid and the top bar's
    // buttons. The width is not final yet, so resizeEvent corrects the number of columns later.
    refreshChips();
    refreshMembers();
    applyBusy();
}

PortableDocumentInspector::~PortableDocumentInspector() = default;

void PortableDocumentInspector::buildTopBar(QVBoxLayout* column) {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("inspectorTopBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    auto* back = new widgets::IconActionButton(
        tr("Back"), widgets::IconKind::Back, [this] { widgets::navigateBackOrHome(this); },
        std::nullopt, bar);
    back->setObjectName(QStringLiteral("inspectorBack"));
    back->setIconColorRole(&shell::ThemeLook::textPrimary);
    row->addWidget(back);
    m_title = new QLabel(toQString(m_document.displayName()), bar);
    m_title->setObjectName(QStringLiteral("inspectorTitle"));
    widgets::setTextStyle(m_title, shell::TextRole::TitleLarge);
    row->addWidget(m_title, 1);
    // Asked once, while the bar is built: the button is there for the inspector's whole life or
    // not at all. That is why applyBusy tests m_import but not m_keep.
    if (importOffered()) {
        m_import = new widgets::IconActionButton(
            tr("Import into this system"), widgets::IconKind::Input,
            [this] { importIntoThisSystem(); }, std::nullopt, bar);
        m_import->setObjectName(QStringLiteral("inspectorImport"));
        static_cast<widgets::IconActionButton*>(m_import)->setIconColorRole(
            &shell::ThemeLook::textPrimary);
        row->addWidget(m_import);
    }
    auto* save = new widgets::IconActionButton(
        tr("Save portable file"), widgets::IconKind::Download, [this] { savePortableFile(); },
        std::nullopt, bar);
    save->setObjectName(QStringLiteral("inspectorSave"));
    save->setIconColorRole(&shell::ThemeLook::textPrimary);
    m_save = save;
    row->addWidget(m_save);
    auto* keep = new widgets::IconActionButton(
        tr("Keep read-only snapshot"), widgets::IconKind::BookmarkAdd,
        [this] { keepReadOnlySnapshot(); }, std::nullopt, bar);
    keep->setObjectName(QStringLiteral("inspectorKeep"));
    keep->setIconColorRole(&shell::ThemeLook::textPrimary);
    m_keep = keep;
    row->addWidget(m_keep);
    column->addWidget(bar);
}

QWidget* PortableDocumentInspector::sectionTile(const QString& key, const QString& title,
                                                const QString& subtitle, QWidget* content,
                                                QWidget* parent, QToolButton* menu) {
    auto* tile = new QFrame(parent);
    // The key makes the tile findable by name: "members" gives inspectorSection_members.
    tile->setObjectName(QStringLiteral("inspectorSection_") + key);
    tile->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(12, 10, 12, 12);
    auto* head = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    QLabel* heading = accentLabel(title, tile);
    heading->setObjectName(QStringLiteral("inspectorSectionTitle"));
    texts->addWidget(heading);
    if (!subtitle.isEmpty()) texts->addWidget(secondaryLabel(subtitle, tile));
    head->addLayout(texts, 1);
    if (menu) {
        menu->setParent(tile);
        head->addWidget(menu, 0, Qt::AlignTop);
    }
    column->addLayout(head);
    // The content was built under another parent. It moves to the tile here, which then owns it,
    // as it does the menu button above.
    content->setParent(tile);
    column->addWidget(content);
    return tile;
}

QWidget* PortableDocumentInspector::buildMemberBrowser(QWidget* parent) {
    auto* host = new QWidget(parent);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    m_search = new QLineEdit(host);
    m_search->setObjectName(QStringLiteral("inspectorSearch"));
    m_search->setPlaceholderText(tr("Search portable members"));
    m_search->setAccessibleName(tr("Search portable members"));
    m_search->setMinimumHeight(32);  // room for the search icon
    m_search->addAction(
        widgets::lookIcon(widgets::IconKind::Search, &shell::ThemeLook::textSecondary, 18),
        QLineEdit::LeadingPosition);
    // Runs at each change of the text, so the grid is rebuilt as the person types.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filter.query = toUtf8(text);
        refreshMembers();
    });
    column->addWidget(m_search);

    // Many systems make a row wider than the page, so the chips scroll sideways in a strip of
    // limited height.
    auto* chipScroll = new QScrollArea(host);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setMaximumHeight(52);
    m_chips = new QWidget(chipScroll);
    m_chips->setObjectName(QStringLiteral("inspectorSystemChips"));
    // The constructor installs the layout on m_chips. refreshChips casts it back to QHBoxLayout,
    // so the two have to change together; m_grid and its QGridLayout are tied in the same way.
    new QHBoxLayout(m_chips);
    m_chips->layout()->setContentsMargins(0, 4, 0, 4);
    chipScroll->setWidget(m_chips);
    column->addWidget(chipScroll);

    m_grid = new QWidget(host);
    m_grid->setObjectName(QStringLiteral("inspectorMemberGrid"));
    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(kCardSpacing);
    column->addWidget(m_grid);
    return host;
}

void PortableDocumentInspector::refreshChips() {
    auto* row = static_cast<QHBoxLayout*>(m_chips->layout());
    // takeAt hands over the layout item but leaves its widget in place, so both have to be
    // disposed of. The stretch at the end of the row is an item without a widget.
    while (QLayoutItem* item = row->takeAt(0)) {
        // Hidden at once: the old cards would otherwise show under the new ones until the
        // event loop deletes them.
        if (QWidget* w = item->widget()) {
            w->hide();
            // Deleted later and not at once, because a widget may still be on the call stack or
            // have events waiting.
            w->deleteLater();
        }
        delete item;
    }
    const auto chip = [this, row](const QString& label, bool selected,
                                  std::optional<std::string> systemId) {
        auto* button = new QPushButton(label, m_chips);
        button->setObjectName(QStringLiteral("inspectorSystemChip"));
        button->setCheckable(true);
        button->setChecked(selected);
        widgets::setButtonRole(button, widgets::ButtonRole::Outlined);
        connect(button, &QPushButton::clicked, this, [this, systemId] {
            m_filter.systemId = systemId;
            // Rebuilt after the click has been handled: the button is one of those replaced.
            QTimer::singleShot(0, this, [this] { refreshChips(); });
            // The grid can be rebuilt within the click, unlike the chips, because the clicked
            // button is not part of it.
            refreshMembers();
        });
        row->addWidget(button);
    };
    // No system id means no filter by system, so this chip is the checked one until another is
    // chosen.
    chip(tr("All systems"), !m_filter.systemId, std::nullopt);
    for (const GmSystem& system : m_document.envelope().systems) {
        chip(toQString(system.name), m_filter.systemId == system.id, system.id);
    }
    const std::vector<GmGroup>& groups = m_document.envelope().groups;
    if (!groups.empty()) {
        m_groupButton = new QToolButton(m_chips);
        m_groupButton->setObjectName(QStringLiteral("inspectorGroupFilter"));
        // The format's groups are the system's tags.
        m_groupButton->setToolTip(tr("Filter by tag"));
        m_groupButton->setPopupMode(QToolButton::InstantPopup);
        m_groupButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Starts as the text for no filter. The loop below replaces it with the chosen tag's name
        // when it comes to that tag.
        QString shown = tr("All tags");
        auto* menu = new QMenu(m_groupButton);
        const auto item = [this, menu](const QString& label, std::optional<std::string> id) {
            QAction* action = menu->addAction(label);
            action->setData(toQString(id.value_or(std::string())));
            // The id is captured by value, since the group it came from is only a loop variable
            // here. An empty optional clears the filter.
            connect(action, &QAction::triggered, this, [this, id] {
                m_filter.groupId = id;
                QTimer::singleShot(0, this, [this] { refreshChips(); });
                refreshMembers();
            });
        };
        item(tr("All tags"), std::nullopt);
        for (const GmGroup& group : groups) {
            // A tag without a name is listed by what m_names gives for its id, so the menu has no
            // blank entry.
            const QString name =
                toQString(group.name.empty() ? m_names.nameOrId(group.id) : group.name);
            item(name, group.id);
            if (m_filter.groupId == group.id) shown = name;
        }
        m_groupButton->setText(shown);
        m_groupButton->setMenu(menu);
        row->addWidget(m_groupButton);
    } else {
        // The previous button, if there was one, has been given up for deletion above, so the
        // pointer must not keep its address.
        m_groupButton = nullptr;
    }
    row->addStretch(1);
}

void PortableDocumentInspector::refreshMembers() {
    auto* grid = static_cast<QGridLayout*>(m_grid->layout());
    while (QLayoutItem* item = grid->takeAt(0)) {
        // Hidden at once: the old cards would otherwise show under the new ones until the
        // event loop deletes them.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const Json& raw = m_document.document();
    const int columns = gridColumns();
    // Remembered so that resizeEvent can tell whether a new width changes the layout.
    m_columns = columns;
    // Fetched when the first remote picture needs it, so a document without one does not ask for
    // the cache.
    std::shared_ptr<images::RemoteImageCache> cache;
    int index = 0;
    for (const Json& member : listOf(raw, "members")) {
        // Entries that are not objects are skipped before the filter looks at their fields.
        if (!member.is_object() || !inspectorMemberMatches(member, m_filter, raw)) continue;
        // The sources are tried in order: bytes in the document, then an https URL, then a plain
        // icon. Bytes that cannot be decoded give the broken picture mark and do not fall through
        // to the URL.
        QWidget* avatar = nullptr;
        const std::string assetId = textField(member, "avatar_asset_id");
        const QColor tint = widgets::toQColor(widgets::currentThemeLook().textSecondary);
        // The label is made without a parent because its owner differs: the card takes it, or the
        // placeholder code below sets one. tint is captured by value, since the remote view may
        // call this long after refreshMembers has returned.
        const auto icon = [tint](widgets::IconKind kind) {
            auto* label = new QLabel;
            label->setAlignment(Qt::AlignCenter);
            label->setPixmap(widgets::iconPixmap(kind, tint, 64));
            return label;
        };
        if (!assetId.empty()) {
            if (const std::optional<std::string> bytes = m_document.assetBytes(assetId)) {
                QImage image;
                if (image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                                       static_cast<int>(bytes->size()))) {
                    auto* label = new QLabel;
                    label->setObjectName(QStringLiteral("inspectorAvatarPicture"));
                    label->setAlignment(Qt::AlignCenter);
                    // Scaling by expanding fills 138 by 150 and overflows on one side, which copy
                    // then cuts off from the right or the bottom. A picture of 300 by 600 becomes
                    // 138 by 276, and its top 150 rows are shown.
                    label->setPixmap(
                        QPixmap::fromImage(image.scaled(kCardWidth - 12, kCardHeight - 80,
                                                        Qt::KeepAspectRatioByExpanding,
                                                        Qt::SmoothTransformation))
                            .copy(0, 0, kCardWidth - 12, kCardHeight - 80));
                    avatar = label;
                } else {
                    avatar = icon(widgets::IconKind::BrokenImage);
                }
            } else if (const std::optional<std::string> url = remoteAssetUrl(m_document, assetId)) {
                if (!cache) cache = m_scope.read(images::avatarCacheManagerProvider);
                if (cache) {
                    auto* view = new images::ui::RemoteImageView(cache, *url, {});
                    view->setObjectName(QStringLiteral("inspectorAvatarRemote"));
                    view->setPlaceholder([icon](QWidget* parent) {
                        QLabel* label = icon(widgets::IconKind::People);
                        label->setParent(parent);
                        return label;
                    });
                    view->setErrorView([icon](QWidget* parent) {
                        QLabel* label = icon(widgets::IconKind::BrokenImage);
                        label->setParent(parent);
                        return label;
                    });
                    avatar = view;
                }
            }
        }
        // Reached when the member has no asset id, when the asset has neither bytes nor a usable
        // URL, or when there is no cache to load it with.
        if (!avatar) {
            avatar = icon(widgets::IconKind::People);
            avatar->setObjectName(QStringLiteral("inspectorAvatarIcon"));
        }
        // The card's callbacks run after this loop has ended, so they hold a copy of the record
        // and not the loop's reference.
        const Json record = member;
        auto* tile = new MemberTile(
            toQString(memberLabel(member)), toQString(textField(member, "pronouns")), avatar,
            [this, record] { openMember(record); },
            [this, record] { stageRecord("members", record); }, m_grid);
        // Cards fill the grid row by row: with three columns, index 4 goes to row 1, column 1.
        grid->addWidget(tile, index / columns, index % columns, Qt::AlignLeft | Qt::AlignTop);
        // Counts the cards placed and not the members read, so filtered members leave no gaps.
        ++index;
    }
    if (index == 0) {
        auto* none = secondaryLabel(tr("No members match."), m_grid);
        none->setObjectName(QStringLiteral("inspectorNoMembers"));
        grid->addWidget(none, 0, 0);
    }
    // The same layout is used again, so settings from an earlier width linger. Going from three
    // columns to four, column 3 was the stretching one and has to be set back to zero.
    for (int c = 0; c < columns; ++c) {
        grid->setColumnMinimumWidth(c, kCardWidth);
        grid->setColumnStretch(c, 0);
    }
    // The empty column after the last card takes the spare width, which keeps the cards together
    // on the left.
    grid->setColumnStretch(columns, 1);
}

int PortableDocumentInspector::gridColumns() const {
    // The cards fill the section's width, less the page's and the section's margins.
    const int room = std::max(width(), kCardWidth + 56) - 56;
    // n cards have n - 1 gaps, so one gap is added before dividing. A width of 536 leaves 480, and
    // 492 / 162 gives 3 columns, which need 474.
    return std::max(1, (room + kCardSpacing) / (kCardWidth + kCardSpacing));
}

void PortableDocumentInspector::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A rebuild decodes and scales the pictures again, so a resize that keeps the number of
    // columns leaves the cards alone.
    if (gridColumns() != m_columns) refreshMembers();
}

QStringList PortableDocumentInspector::shownMemberNames() const {
    QStringList names;
    auto* grid = static_cast<QGridLayout*>(m_grid->layout());
    // Goes through the layout and not the children of m_grid: cards waiting for deletion are still
    // children but have left the layout. The name test leaves out the "No members match." label.
    for (int i = 0; i < grid->count(); ++i) {
        QWidget* w = grid->itemAt(i)->widget();
        if (w && w->objectName() == QLatin1String("inspectorMemberCard")) {
            names << w->accessibleName();
        }
    }
    return names;
}

void PortableDocumentInspector::setShowArchived(bool show) {
    m_filter.showArchived = show;
    // The menu entry names what the next click will do, so it changes together with the filter.
    m_archivedAction->setText(show ? tr("Hide archived members") : tr("Show archived members"));
    refreshMembers();
}

QWidget* PortableDocumentInspector::buildRecordList(const InspectorSection& section,
                                                    QWidget* parent,
                                                    const std::vector<QString>& subtitles) {
    auto* host = new QWidget(parent);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    auto* whole = new QPushButton(tr("Add this whole section"), host);
    whole->setObjectName(QStringLiteral("inspectorStageSection"));
    widgets::setButtonRole(whole, widgets::ButtonRole::Text);
    // The click keeps the key alone, and stageSection looks the section up again in m_sections.
    connect(whole, &QPushButton::clicked, this, [this, key = section.key] { stageSection(key); });
    column->addWidget(whole, 0, Qt::AlignLeft);
    for (size_t i = 0; i < section.records.size(); ++i) {
        // A reference into the section, which may be gone when the row is tapped. The callbacks
        // below capture it by value, so each has a copy of the record.
        const Json& record = section.records[i];
        const std::string title = inspectorRecordTitle(record, section.key, m_names);
        column->addWidget(new RecordRow(
            toQString(title), i < subtitles.size() ? subtitles[i] : bodyPreview(record, m_names),
            [this, record, key = section.key] {
                showRecordSheet(toQString(key), record,
                                [this, key, record] { stageRecord(key, record); });
            },
            [this, record, key = section.key] { stageRecord(key, record); }, host));
    }
    return host;
}

QWidget* PortableDocumentInspector::buildSourceDocument(QWidget* parent) {
    auto* host = new QWidget(parent);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    auto* whole = new QPushButton(tr("Add the whole document"), host);
    whole->setObjectName(QStringLiteral("inspectorStageDocument"));
    widgets::setButtonRole(whole, widgets::ButtonRole::Text);
    connect(whole, &QPushButton::clicked, this, &PortableDocumentInspector::stageWholeDocument);
    column->addWidget(whole, 0, Qt::AlignLeft);
    widgets::RawDataView::Options options;
    options.lazy = true;
    auto* view = new widgets::RawDataView(m_document.document(), options, host);
    view->setObjectName(QStringLiteral("inspectorSourceView"));
    view->setMinimumHeight(240);
    view->setMaximumHeight(420);
    column->addWidget(view);
    return host;
}

bool PortableDocumentInspector::containerWritable() const {
    return m_scope.read(history::containerWriterProvider).writable;
}

bool PortableDocumentInspector::importOffered() const {
    // Import is offered for a document that is not marked as the system's own and that holds
    // exactly one system. None or several would leave open what to import.
    if (m_own || m_document.envelope().systems.size() != 1) return false;
    const std::shared_ptr<const history::StoreMutator> mutator =
        m_scope.read(history::viewStoreMutatorProvider);
    // Both have to allow it: the mutator of the viewed store must exist and take writes, and the
    // container has to be writable.
    return mutator && !mutator->isReadOnly() && containerWritable();
}

// Has to follow each change of m_busy, since the buttons do not watch it. Saving only reads the
// document, so m_save stays enabled while an import or a keep is running.
void PortableDocumentInspector::applyBusy() {
    if (m_import) m_import->setEnabled(!m_busy);
    m_keep->setEnabled(!m_busy && !m_own && containerWritable());
}

void PortableDocumentInspector::showMessage(const QString& text) {
    // An inspector that is not on screen says nothing, and m_lastMessage keeps its earlier text
    // too.
    if (!isVisible()) return;
    m_lastMessage = text;
    widgets::showAppSnackBar(this, text);
}

// --- staging -------------------------------------------------------------------------------

void PortableDocumentInspector::stage(deck::SideDeckItemKind kind, const std::string& label,
                                      Json payload, std::optional<std::string> sectionKey) {
    // An empty result means that the item was already in the side deck, which selects the second
    // message below.
    const std::optional<deck::SideDeckItem> added =
        m_scope.notifier(deck::sideDeckProvider)
            .addRecord(kind, label, std::move(payload), m_document.displayName(),
                       std::move(sectionKey));
    // Opened in both cases, so the person also sees the item when it had been staged before.
    m_scope.notifier(deck::sideDeckTrayOpenProvider).set(true);
    showMessage(added ? tr("Staged %1. Extract from the side deck to save it.").arg(quoted(label))
                      : tr("%1 is already in the side deck.").arg(quoted(label)));
}

void PortableDocumentInspector::stageWholeDocument() {
    stage(deck::SideDeckItemKind::Snapshot, m_document.displayName(), m_document.document(),
          std::nullopt);
}

void PortableDocumentInspector::stageSection(const std::string& key) {
    // A key that names no section stages nothing and says nothing.
    for (const InspectorSection& section : m_sections) {
        if (section.key != key) continue;
        Json payload = Json::object();
        // The records are wrapped in an object under "records", and the label carries their
        // number: a section titled "notes" with 12 records is staged as "notes (12)".
        payload["records"] = Json(section.records);
        stage(deck::SideDeckItemKind::Section,
              section.title + " (" + std::to_string(section.records.size()) + ")",
              std::move(payload), key);
        return;
    }
}

void PortableDocumentInspector::stageRecord(const std::string& sectionKey, const Json& record) {
    if (sectionKey == "members") {
        // The member as the document holds it.
        const std::string id = textField(record, "id");
        // The first member with the same id is staged in place of the record handed in, so the
        // side deck gets the document's own version.
        for (const Json& member : listOf(m_document.document(), "members")) {
            if (member.is_object() && textField(member, "id") == id) {
                stage(deck::SideDeckItemKind::Record, memberLabel(member), member, sectionKey);
                return;
            }
        }
        // No member has this id, so the record is staged as it came.
        stage(deck::SideDeckItemKind::Record, memberLabel(record), record, sectionKey);
        return;
    }
    stage(deck::SideDeckItemKind::Record, inspectorRecordTitle(record, sectionKey, m_names), record,
          sectionKey);
}

void PortableDocumentInspector::openMember(const Json& member) {
    // The capture holds its own copy of the member, since the sheet stays open after this call
    // returns.
    showRecordSheet(toQString(memberLabel(member)), member,
                    [this, member] { stageRecord("members", member); });
}

namespace {

// A record's sheet: it rests on the bottom of the window, starts at 0.85 of its height and is
// dragged by the grip at its top anywhere between a quarter of the window and all of it.
class RecordSheet : public QDialog {
public:
    static constexpr double kStartShare = 0.85;
    static constexpr double kLeastShare = 0.25;

    explicit RecordSheet(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
        setObjectName(QStringLiteral("inspectorRecordSheet"));
        // The sheet deletes itself when closed, so the code that opens one need not keep track of
        // it.
        setAttribute(Qt::WA_DeleteOnClose);
        // Without this the corners outside the painted rounded shape would be filled and not show
        // the window behind.
        setAttribute(Qt::WA_TranslucentBackground);
        setModal(true);
        m_grip = new QFrame(this);
        m_grip->setObjectName(QStringLiteral("inspectorSheetGrip"));
        m_grip->setFixedSize(36, 4);
        m_grip->setStyleSheet(QStringLiteral("background: palette(mid); border-radius: 2px;"));
        m_grip->setCursor(Qt::SizeVerCursor);
        // The grip is a plain frame with no mouse handling of its own, so the sheet watches its
        // events in eventFilter.
        m_grip->installEventFilter(this);
    }
    [[nodiscard]] QWidget* grip() const { return m_grip; }

protected:
    void paintEvent(QPaintEvent*) override {
        widgets::paintBottomSheet(*this, 16, widgets::currentThemeLook().surface);
    }
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        // Placed when shown and not in the constructor, so the host's height at that moment
        // counts.
        place(hostHeight() * kStartShare);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_grip) return QDialog::eventFilter(watched, event);
        auto* mouse = dynamic_cast<QMouseEvent*>(event);
        // Events such as paint or enter are no mouse events; false lets the grip handle them as
        // usual.
        if (mouse == nullptr) return false;
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            // Measured in global coordinates, because the grip moves with the sheet during the
            // drag and local positions would shift under the pointer.
            m_dragFrom = mouse->globalPosition().y();
            m_heightFrom = height();
            return true;
        }
        if (event->type() == QEvent::MouseMove && m_dragFrom) {
            // Screen y grows downwards, so dragging up adds height. Pressed at 700 with the sheet
            // 500 high and moved to 650, it asks for 550; place then limits that.
            place(m_heightFrom + (*m_dragFrom - mouse->globalPosition().y()));
            return true;
        }
        // Ends the drag, so later moves over the grip leave the sheet alone.
        if (event->type() == QEvent::MouseButtonRelease) m_dragFrom.reset();
        return false;
    }

private:
    [[nodiscard]] int hostHeight() const {
        const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
        return host ? host->height() : 700;
    }
    void place(double wanted) {
        const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
        // Without a host window there is nothing to rest on or to limit the height, so the sheet
        // gets a fixed width and the height asked for.
        if (host == nullptr) {
            resize(480, static_cast<int>(wanted));
            return;
        }
        const QRect area = host->geometry();
        const int least = static_cast<int>(std::lround(area.height() * kLeastShare));
        // In a window 800 high the sheet starts at 680 and can be dragged between 200 and 800.
        const int tall = std::clamp(static_cast<int>(std::lround(wanted)), least, area.height());
        // QRect::bottom is one less than top plus height, hence the + 1. With a top of 100, a
        // height of 800 and a sheet of 680, bottom is 899 and the sheet starts at 220, ending
        // level with the window.
        setGeometry(area.left(), area.bottom() + 1 - tall, area.width(), tall);
    }

    QFrame* m_grip = nullptr;
    std::optional<double> m_dragFrom;
    int m_heightFrom = 0;
};

}  // namespace

void PortableDocumentInspector::showRecordSheet(const QString& title, const Json& record,
                                                std::function<void()> stageAction) {
    // The sheet belongs to the window and not to this inspector, so it covers the whole window and
    // may still be open when the inspector has gone.
    auto* sheet = new RecordSheet(window());
    sheet->setWindowTitle(title);
    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(20, 10, 20, 16);
    outer->addWidget(sheet->grip(), 0, Qt::AlignHCenter);
    auto* heading = new QLabel(title, sheet);
    heading->setObjectName(QStringLiteral("inspectorSheetTitle"));
    widgets::setTextStyle(heading, shell::TextRole::TitleMedium);
    outer->addWidget(heading);
    auto* add = new QPushButton(tr("Add to side deck"), sheet);
    add->setObjectName(QStringLiteral("inspectorSheetStage"));
    widgets::setButtonRole(add, widgets::ButtonRole::Text);
    // stageAction holds a bare pointer to the inspector, so it may run only while this guard is
    // still set.
    QPointer<PortableDocumentInspector> self(this);
    connect(add, &QPushButton::clicked, sheet, [sheet, self, stageAction] {
        // Deletion on close is deferred, so the captures can still be used after this line.
        sheet->close();
        if (self && stageAction) stageAction();
    });
    outer->addWidget(add, 0, Qt::AlignLeft);
    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* fields = new QWidget(scroll);
    auto* column = new QVBoxLayout(fields);
    // A record that is no object has no fields to list; its sheet shows just the title and the
    // button.
    if (record.is_object()) {
        for (const auto& [key, value] : record.items()) {
            QString name = toQString(key);
            // Turns a key such as "avatar_asset_id" into "avatar asset id".
            name.replace(QLatin1Char('_'), QLatin1Char(' '));
            auto* label = new QLabel(name, fields);
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
            column->addWidget(label);
            if (value.is_string() && (key == "body" || key == "description")) {
                // Written in markdown: shown as the app shows rich text, read-only, with
                // mentions named by the document's members.
                auto* text =
                    new richtext::ui::RichTextView(toQString(value.get<std::string>()), fields);
                text->setObjectName(QStringLiteral("inspectorSheetRichText"));
                text->setSelectable(true);
                text->setMembers(documentMembers(m_document.document()));
                // A tapped mention opens that member's sheet on top of this one. An id that the
                // document does not hold does nothing.
                text->setOnMemberTap([self](const std::string& id) {
                    if (!self) return;
                    for (const Json& m : listOf(self->m_document.document(), "members")) {
                        if (m.is_object() && textField(m, "id") == id) self->openMember(m);
                    }
                });
                column->addWidget(text);
            } else if (value.is_string()) {
                auto* text = new QLabel(toQString(value.get<std::string>()), fields);
                text->setObjectName(QStringLiteral("inspectorSheetText"));
                text->setWordWrap(true);
                text->setTextInteractionFlags(Qt::TextSelectableByMouse);
                column->addWidget(text);
            } else {
                // Numbers, booleans, nulls, lists and nested objects have no plain text form, so
                // they go to the raw data view.
                widgets::RawDataView::Options options;
                options.framed = false;
                column->addWidget(new widgets::RawDataView(value, options, fields));
            }
        }
    }
    column->addStretch(1);
    scroll->setWidget(fields);
    outer->addWidget(scroll, 1);
    // open returns at once and does not wait for the sheet to close, so the callbacks above hold
    // copies and not references to this call's parameters.
    sheet->open();
}

// --- headspace -----------------------------------------------------------------------------

void PortableDocumentInspector::visitHeadspace() {
    const Json& raw = m_document.document();
    const std::optional<Json> layout = documentHeadspace(raw);
    if (!layout) return;
    // The preview is built from the document and handed over whole, so the headspace screen shows
    // this document's layout and members and not those of the viewed system.
    headspace::ui::HeadspacePreview preview{headspace::parseHeadspaceLayout(*layout),
                                            documentMembers(raw)};
    if (shell::Router* router = widgets::routerOf(this)) {
        router->push(headspace::ui::kHeadspaceLocation, std::move(preview));
    }
}

// --- import, save, keep --------------------------------------------------------------------

void PortableDocumentInspector::importIntoThisSystem() {
    // The button reflects what held when it was built, so the conditions are tested again at the
    // click. m_busy also stops a second start while one is running.
    if (m_busy || !importOffered()) return;
    m_busy = true;
    applyBusy();
    startDetached(runImport(), kLogTag, "import into this system");
}

QCoro::Task<void> PortableDocumentInspector::runImport() {
    QPointer<PortableDocumentInspector> self(this);
    // Held in a local of its own, so reading the scope later does not go through the widget.
    state::Container* scope = &m_scope;
    // Run on each way out on which the widget still exists, after a failure too. Without it the
    // buttons would stay disabled and actionFinished would not be sent.
    const auto finish = [self] {
        if (!self) return;
        self->m_busy = false;
        self->applyBusy();
        emit self->actionFinished();
    };
    if (!containerWritable()) {
        finish();
        co_return;
    }
    try {
        auto encoding = m_document.encode();
        std::string text = co_await std::move(encoding);
        // The widget can be deleted while the coroutine is suspended, and showMessage and the
        // members below belong to it, so the guard is tested after each wait.
        if (!self) co_return;
        // The scope overrides this provider with the address from the page's request, so it names
        // the system the document was opened from.
        const std::optional<systems::SystemId> viewed = scope->read(systems::viewAddressProvider);
        if (!viewed) throw importing::SystemNotImportableError(importing::kNoSystemOpen);
        // Into the system this inspector views, also when another one is active.
        const systems::SyncScope target =
            scope->notifier(systems::syncNotifierProvider).scopeFor(viewed->address);
        auto images = scope->read(images::imageStoreRegistryProvider)
                          ->forKey(viewed->address.namespace_hex());
        const auto ids = scope->read(systems::deviceIdentityProvider);
        const Clock& clock = *scope->read(systems::clockProvider);
        auto importing = importing::importPortableIntoSystem(target, std::move(text),
                                                             std::move(images), *ids, clock);
        (void)co_await std::move(importing);
        if (!self) co_return;
        showMessage(
            tr("Members, groups, notes and front periods imported. Other source data is "
               "preserved in the system archive."));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The log gets the error's own text and is written even if the widget has gone. The person
        // sees a sentence worded for the failure instead.
        log(LogLevel::Warning, kLogTag, "import failed: " + errorMessage(error));
        if (self) {
            showMessage(tr("Could not import: %1").arg(importing::fileImportFailedSentence(error)));
        }
    }
    finish();
}

void PortableDocumentInspector::savePortableFile() {
    startDetached(runSave(), kLogTag, "save portable file");
}

QCoro::Task<void> PortableDocumentInspector::runSave() {
    QPointer<PortableDocumentInspector> self(this);
    state::Container* scope = &m_scope;
    try {
        auto encoding = m_document.encode();
        std::string text = co_await std::move(encoding);
        if (!self) co_return;
        const ExportPathChooser choose = scope->read(exportPathChooserProvider);
        auto choosing =
            choose(self, tr("Save portable system"), QStringLiteral("system.ferrywick.json"));
        const std::optional<QString> path = co_await std::move(choosing);
        // No path means that none was chosen: nothing is written and no message appears, but
        // actionFinished is still sent below.
        if (path) {
            // The writing uses only the path and the text, so it goes ahead even if the inspector
            // was closed while the path was being chosen.
            auto writing = writeBytesAtomically(*path, std::move(text));
            co_await std::move(writing);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log(LogLevel::Warning, kLogTag, "save failed: " + errorMessage(error));
        if (self) showMessage(tr("Could not save file: %1").arg(saveFailureReason(error)));
    }
    if (self) emit self->actionFinished();
}

void PortableDocumentInspector::keepReadOnlySnapshot() {
    if (m_busy || m_own) return;
    const systems::StoreRef store = m_scope.read(systems::viewStoreProvider);
    const std::shared_ptr<const history::StoreMutator> mutator =
        m_scope.read(history::viewStoreMutatorProvider);
    // Keeping needs an open store with a system record and a mutator that takes writes. If one is
    // missing the click has no effect, and m_busy is not yet set, so nothing has to be undone.
    if (!store || !systemNodeOf(*store) || !mutator || mutator->isReadOnly() ||
        !containerWritable()) {
        return;
    }
    m_busy = true;
    applyBusy();
    startDetached(runKeep(), kLogTag, "keep read-only snapshot");
}

QCoro::Task<void> PortableDocumentInspector::runKeep() {
    QPointer<PortableDocumentInspector> self(this);
    state::Container* scope = &m_scope;
    // A reason of this screen's own, already worded; a failure of any other kind is worded by its
    // kind, since its own text is for the log.
    std::optional<QString> refused;
    try {
        const systems::StoreRef store = scope->read(systems::viewStoreProvider);
        const std::shared_ptr<const history::StoreMutator> mutator =
            scope->read(history::viewStoreMutatorProvider);
        // Read again here, since the coroutine relies on its own copies of the store and the
        // mutator during the waits below.
        if (!store || !mutator) {
            log(LogLevel::Warning, kLogTag, "keep found no viewed system");
            refused = tr("the system to keep it in is no longer open. Open it and try again.");
        } else {
            auto encoding = m_document.encode();
            std::string text = co_await std::move(encoding);
            if (!self) co_return;
            // The time and the title are taken on this thread, so the worker gets plain values and
            // touches neither the scope nor the widget.
            const int64_t now = scope->read(systems::clockProvider)->nowMs();
            // Compressing and hashing a large document is worker work.
            auto making = QtConcurrent::run(
                [text = std::move(text), title = m_document.displayName(), now]() mutable {
                    return createKeptDocument(std::move(text), std::move(title), now);
                });
            KeptDocument kept = co_await std::move(making);
            if (!self) co_return;
            // The list is read right before it is written, so a change made meanwhile is kept.
            std::vector<KeptDocument> list = keptDocumentsOf(*store);
            const std::optional<graph::GraphNode> node = systemNodeOf(*store);
            // Only the digests are compared, so the same content counts as kept already even if
            // its title or time differs.
            if (std::any_of(list.begin(), list.end(), [&](const KeptDocument& d) {
                    return d.record.digest == kept.record.digest;
                })) {
                // A duplicate is not a refusal: it gets its own message, leaves refused empty and
                // goes on to the common end.
                showMessage(tr("You already keep this exact snapshot."));
            } else if (node) {
                list.push_back(std::move(kept));
                Json fields = Json::object();
                // The field is patched as one value, so the whole list is written back, the
                // earlier snapshots together with the new one.
                fields[kPortableDocumentsKey] = keptDocumentsToJson(list);
                auto patching =
                    mutator->patchNode(node->id, "Keep portable system", std::move(fields));
                const bool written = co_await std::move(patching);
                // The mutator can decline without throwing, so the result has to be tested as well
                // as the exception caught below.
                if (!written) {
                    refused = tr("This system does not take writes.");
                } else if (self) {
                    showMessage(tr("Snapshot saved to your portable systems."));
                }
            } else {
                // The system's own record went while the snapshot was made.
                log(LogLevel::Warning, kLogTag, "keep found no system record");
                refused = tr("the system to keep it in is no longer open. Open it and try again.");
            }
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log(LogLevel::Warning, kLogTag, "keep failed: " + errorMessage(error));
        // Only the kind of the error reaches the person here, while its own text has gone to the
        // log.
        const std::string reason(shell::failureReason(shell::failureKindOf(error)));
        refused = QCoreApplication::translate("FriendlyError", reason.c_str());
    }
    // Success, duplicate, refusal and error all meet here. The guard is tested first because
    // everything below touches the widget; if it has gone, there are no buttons to enable.
    if (!self) co_return;
    if (refused) showMessage(tr("Could not save snapshot: %1").arg(*refused));
    m_busy = false;
    applyBusy();
    emit actionFinished();
}

// --- PortableInspectorPage ---------------------------------------------------------------

PortableInspectorPage::PortableInspectorPage(std::optional<PortableInspectorRequest> request,
                                             QWidget* parent)
    : QWidget(parent), m_request(std::move(request)) {
    setObjectName(QStringLiteral("portableInspectorPage"));
    // The layout stays empty until the page is shown, and showEvent uses that to tell whether it
    // has filled the page.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
}

// A class's members are destroyed before QWidget's destructor deletes the child widgets, so
// without this delete the inspector would outlive m_scope, which it refers to. If no inspector was
// built, data is null and the delete does nothing.
PortableInspectorPage::~PortableInspectorPage() {
    // The inspector reads the page's scope: it goes first.
    delete m_inspector.data();
}

void PortableInspectorPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page can be shown many times but is filled once: either the scope exists, or the notice is
    // already in the layout.
    if (m_scope || layout()->count() > 0) return;
    // Looked up here and not in the constructor, because a page may be created without a parent
    // and gets its place among the widgets later.
    state::Container* container = tambrel::ui::containerOf(this);
    if (!m_request || !container) {
        auto* none = new QLabel(tr("No portable document is open. Open one from the Portable "
                                   "systems view of the home table."),
                                this);
        none->setObjectName(QStringLiteral("inspectorNothingOpen"));
        none->setWordWrap(true);
        none->setAlignment(Qt::AlignCenter);
        layout()->addWidget(none);
        return;
    }
    // A child scope in which the viewed address is the request's. Import and keep read their
    // target from it, so they act on that system whatever the rest of the app is viewing.
    m_scope = std::make_unique<state::Container>(
        *container, std::vector<state::Override>{
                        systems::viewAddressProvider.overrideWithValue(m_request->viewAddress)});
    // The document is copied out of the request, and the inspector keeps a reference to the scope,
    // so the scope has to be made first.
    m_inspector =
        new PortableDocumentInspector(*m_scope, m_request->document, m_request->ownDocument, this);
    layout()->addWidget(m_inspector);
}

}  // namespace tambrel::exporting::ui
