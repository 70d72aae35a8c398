/*
 * Shows one tag as a page: its path, chip, description, counts, child tags and members, with
 * buttons to edit it and to add members. Once shown, the page finds its container and subscribes
 * to the tag, the tag list and three member lists. When one of them or the look changes, the whole
 * content is thrown away and built again: the lists are first worked into a plain view of the
 * data, and widgets are made from that. While hidden, a built page just notes that it is out of
 * date. Long member lists make rows for the part in sight and follow the scroll areas around them.
 */
#include "tags/ui/tag_detail_page.h"

#include <QtCore/QPointer>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "core/ui/screen_registry.h"
#include "fronts/member_queries.h"
#include "fronts/tag_providers.h"
#include "fronts/ui/chip_flow_layout.h"
#include "history/edit_gate.h"
#include "images/ui/tag_member_row.h"
#include "shell/color.h"
#include "shell/friendly_error.h"
#include "shell/route_table.h"
#include "tags/tag_service.h"
#include "tags/tag_tree.h"
#include "tags/ui/groups_page.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tag_editor_sheet.h"
#include "tags/ui/tag_sheet_parts.h"
#include "widgets/icon_action_button.h"
#include "widgets/keyboard_hints.h"
#include "widgets/look.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/readable_width_box.h"
#include "widgets/skeleton_view.h"
#include "widgets/small_pieces.h"
#include "widgets/snack_bar.h"
#include "widgets/tag_count_strip.h"

namespace tambrel::tags::ui {

namespace {

// A list that is still loading or failed without data counts as empty, so the page draws with what
// it has; the sections fill in on the rebuild that follows once the list arrives.
template <typename T>
T loadedOr(const state::AsyncValue<T>& value) {
    return value.hasData() ? value.value() : T{};
}

// Part of m_step, the distance from one row's top to the next: a row is m_step - kRowGap high, and
// the gap after the last row is taken off the list's height.
constexpr int kRowGap = 4;
constexpr int kSpareRows = 3;
// Rows made before the list knows where it stands: about a screenful.
constexpr int kFirstRows = 16;

// The members of one list, one row each, of which only those in sight (and a few either side)
// are widgets: a tag with thousands of members opens in the time of the rows a person can see.
// Every row is as high as the tallest a row can be, so the list keeps its height and each row
// its place however far it scrolls.
class MemberRowList final : public QWidget {
public:
    MemberRowList(std::vector<graph::Member> members, QWidget* parent)
        : QWidget(parent), m_members(std::move(members)) {
        if (!m_members.empty()) {
            // The first member is changed into one with pronouns and the archived mark; the added
            // "x" makes the pronouns non-empty whatever they were. The probe is measured and
            // dropped without being shown.
            graph::Member tallest = m_members.front();
            tallest.pronouns = tallest.pronouns.value_or("") + "x";
            tallest.archived = true;
            images::ui::TagMemberRow probe(tallest);
            m_step = probe.sizeHint().height() + kRowGap;
        }
        // With a step of 44, ten rows take 10 * 44 - 4 = 436. An empty list would give -4, hence
        // the floor at 0.
        setFixedHeight(std::max(0, count() * m_step - kRowGap));
        // Five members give the span 0 to 4; none gives 0 to -1, for which place() makes no rows.
        place({0, std::min(count(), kFirstRows) - 1});
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // The list moves inside the scroll areas and windows around it and is seen through
        // them: any of them scrolling or changing size changes what is in sight.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
                    // Showing the list again walks the same ancestors; the set keeps a bar from
                    // being connected twice and a widget from being filtered twice.
                    if (m_watched.insert(bar).second) {
                        connect(bar, &QScrollBar::valueChanged, this, [this] { placeInSight(); });
                    }
                }
            }
            if (m_watched.insert(w).second) w->installEventFilter(this);
            if (w->isWindow()) break;
        }
        placeInSight();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        placeInSight();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        placeInSight();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A scroll area scrolls by moving its content widget, so a Move counts as much as a
        // Resize. The event is looked at and passed on, not consumed.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move) placeInSight();
        return QWidget::eventFilter(watched, event);
    }

private:
    [[nodiscard]] int count() const { return static_cast<int>(m_members.size()); }

    // The part of the list its ancestors let through, in its own coordinates.
    [[nodiscard]] QRect inSight() const {
        // Starts with the whole list and cuts it by each ancestor up to the window, turned into
        // the list's coordinates. With the list at y = -500 in a viewport 400 high, offset is -500
        // and the viewport becomes 500 to 899 here.
        QRect seen = rect();
        QPoint offset(0, 0);  // the list's place in the widget reached so far
        const QWidget* w = this;
        while (!w->isWindow() && w->parentWidget()) {
            offset += w->pos();
            w = w->parentWidget();
            seen &= w->rect().translated(-offset);
        }
        return seen;
    }

    void placeInSight() {
        if (!isVisible()) return;
        const QRect seen = inSight();
        place(seen.isEmpty() ? RowSpan{}
                             : rowsInSight(seen.top(), seen.height(), m_step, count(), kSpareRows));
    }

    // Makes the rows held match the span, both ends included: rows outside are deleted, rows
    // inside are kept and given their place and width again, missing ones are made. Calling it
    // twice with one span makes nothing new.
    void place(RowSpan span) {
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            if (it->first < span.first || it->first > span.last) {
                delete it->second;
                it = m_rows.erase(it);
            } else {
                it->second->setGeometry(0, it->first * m_step, width(), m_step - kRowGap);
                ++it;
            }
        }
        for (int i = span.first; i <= span.last; ++i) {
            if (m_rows.contains(i)) continue;
            auto* row = new images::ui::TagMemberRow(m_members[static_cast<size_t>(i)], this);
            row->setGeometry(0, i * m_step, width(), m_step - kRowGap);
            // A child added to a visible widget stays hidden until shown; rows made earlier appear
            // together with the list.
            if (isVisible()) row->show();
            m_rows.emplace(i, row);
        }
    }

    std::vector<graph::Member> m_members;
    int m_step = 0;
    std::map<int, QWidget*> m_rows;  // by index: the rows in sight
    std::set<QObject*> m_watched;
};

}  // namespace

// Works the raw lists into what the page shows, without touching widgets. With direct A and
// archived B, subtree A and C, archived subtree B and D: directCount is 1, archivedIds is {B, D},
// viaDescendants is C and D, and subtreeCount is 2, since the whole subtree list is counted,
// directly tagged members included.
TagDetailView tagDetailView(const graph::TagRecord& tag, const std::vector<graph::TagRecord>& all,
                            std::vector<graph::Member> direct,
                            const std::vector<graph::Member>& subtree,
                            const std::vector<graph::Member>& archivedSubtree) {
    TagDetailView view;
    view.ancestors = ancestorPathOf(tag, all);
    for (const auto& t : all) {
        if (t.parentId == tag.id) view.children.push_back(t);
    }
    view.descendants = descendantTagsOf(tag, all);
    // Sorted before the views of its ids are taken below: sorting moves the strings and would
    // leave the views pointing at the wrong text.
    sortMembersByDisplayName(direct);
    for (const auto& m : direct) {
        if (m.archived) {
            view.archivedIds.insert(m.id);
        } else {
            ++view.directCount;
        }
    }
    // A set, so an archived member that is tagged directly and also in this list counts once.
    for (const auto& m : archivedSubtree) view.archivedIds.insert(m.id);
    if (!subtree.empty() || !archivedSubtree.empty()) {
        // Views of the ids of `direct`, whose buffer moves into the view unchanged.
        std::unordered_set<std::string_view> seen;
        seen.reserve(direct.size() + subtree.size() + archivedSubtree.size());
        for (const auto& m : direct) seen.insert(m.id);
        for (const auto* list : {&subtree, &archivedSubtree}) {
            for (const auto& m : *list) {
                // insert() tells whether the id is new, which drops members already shown as
                // direct and those met earlier in either list.
                if (seen.insert(m.id).second) view.viaDescendants.push_back(m);
            }
        }
    }
    sortMembersByDisplayName(view.viaDescendants);
    view.direct = std::move(direct);
    view.subtreeCount = static_cast<int64_t>(subtree.size());
    return view;
}

// Builds the page's body from the view. The result has no parent, so the caller takes ownership.
// The view comes by value because its member lists are moved out on the way.
QWidget* newTagDetailBody(const graph::TagRecord& tag, TagDetailView view,
                          std::function<void(const std::string&)> openChild) {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("tagDetailBody"));
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(8, 8, 8, 48);
    bodyColumn->setSpacing(14);
    if (!view.ancestors.empty()) bodyColumn->addWidget(new TagPath(view.ancestors, body));
    bodyColumn->addWidget(new TagChip(tag, false, 280.0, {}, body), 0, Qt::AlignLeft);
    // Trimmed first, so a description of blanks adds no empty label.
    const QString description = toQString(tag.description.value_or("")).trimmed();
    if (!description.isEmpty()) {
        auto* text = new QLabel(description, body);
        text->setObjectName(QStringLiteral("tagDescription"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        widgets::setTextRole(text, widgets::TextColorRole::Secondary);
        bodyColumn->addWidget(text);
    }
    bodyColumn->addWidget(new widgets::TagCountStrip(
        view.directCount, view.subtreeCount, static_cast<int64_t>(view.descendants.size()),
        static_cast<int64_t>(view.archivedIds.size()), body));

    if (!view.children.empty()) {
        auto* heading = new widgets::SectionLabel(TagDetailPage::tr("CHILD TAGS"), body);
        heading->setObjectName(QStringLiteral("tagChildrenHeading"));
        bodyColumn->addWidget(heading);
        auto* children = new QWidget(body);
        children->setObjectName(QStringLiteral("tagChildren"));
        auto* flow = new fronts::ui::ChipFlowLayout(children, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const auto& child : view.children) {
            // The lambda outlives the view, so it keeps its own copy of the id.
            const std::string id = child.id;
            flow->addWidget(new TagChip(
                child, false, 160.0, [openChild, id] { openChild(id); }, children));
        }
        bodyColumn->addWidget(children);
    }
    const auto memberList = [&](const QString& title, const QString& name,
                                std::vector<graph::Member>& members) {
        auto* heading = new widgets::SectionLabel(
            title + QString::number(static_cast<qulonglong>(members.size())), body);
        heading->setObjectName(name + QStringLiteral("Heading"));
        bodyColumn->addWidget(heading);
        auto* list = new MemberRowList(std::move(members), body);
        list->setObjectName(name);
        bodyColumn->addWidget(list);
    };
    // Asked before the lists are built, since building one empties the vector it came from.
    const bool noMembers = view.direct.empty() && view.viaDescendants.empty();
    if (!view.direct.empty()) {
        memberList(TagDetailPage::tr("DIRECTLY TAGGED · "), QStringLiteral("tagDirectMembers"),
                   view.direct);
    }
    if (!view.viaDescendants.empty()) {
        memberList(TagDetailPage::tr("VIA DESCENDANT TAGS · "),
                   QStringLiteral("tagDescendantMembers"), view.viaDescendants);
    }
    if (noMembers) {
        auto* none = new QLabel(TagDetailPage::tr("No members tagged with this tag yet."), body);
        none->setObjectName(QStringLiteral("tagNoMembers"));
        widgets::setTextRole(none, widgets::TextColorRole::Tertiary);
        bodyColumn->addWidget(none);
    }
    bodyColumn->addStretch(1);

    return body;
}

TagDetailPage::TagDetailPage(std::string tagId, QWidget* parent)
    : QWidget(parent), m_tagId(std::move(tagId)) {
    setObjectName(QStringLiteral("tagDetailPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The open key edits the tag, as the edit button's badge says.
    new widgets::OpenKeyListener(
        [this] {
            // Null while the tag is loading or not found; the key then does nothing.
            if (m_edit) m_edit->click();
        },
        this);
}

TagDetailPage::~TagDetailPage() {
    // What reads the container goes before the bindings do.
    delete m_content;
    delete m_binding;
}

void TagDetailPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // On a later show the container is known, and the one thing to catch up on is a rebuild put
    // off while hidden. The first show looks the container up, as that depends on where the page
    // sits, which the constructor cannot know; if there is none, the next show tries again.
    if (m_container) {
        if (m_stale) rebuild();
        return;
    }
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

void TagDetailPage::bind(state::Container& container) {
    if (m_container) return;
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { rebuild(); }, fronts::tagByIdProvider(m_tagId),
                         fronts::allTagsProvider, fronts::membersForTagProvider(m_tagId),
                         fronts::tagDescendantMembersProvider(m_tagId),
                         fronts::archivedTagDescendantMembersProvider(m_tagId));
    // The chips and the gradient take their colours from the look they were made in.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { rebuild(); });
}

void TagDetailPage::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_tag) return;
    QPainter p(this);
    QLinearGradient gradient(0, 0, 0, height() * 0.6);
    // The dark wash of the tag's colour would leave the muted texts of a light look unreadable
    // at the top of the page: a light look washes with a light tint of it instead.
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QColor top = widgets::toQColor(look.isDark() ? shell::darkenColor(m_tag->color, 0.55)
                                                 : shell::lightenColor(m_tag->color, 0.35));
    top.setAlpha(look.isDark() ? 140 : 110);
    gradient.setColorAt(0, top);
    // The wash ends in the look's own background, so no edge shows where it stops at 60% of the
    // height, 600 of 1000.
    gradient.setColorAt(1, widgets::toQColor(look.background));
    p.fillRect(QRectF(0, 0, width(), height() * 0.6), gradient);
}

// Makes the content anew for the current state: a skeleton while the tag loads, a notice when
// there is none, otherwise the buttons and body. A first build goes ahead even when hidden, as
// m_content is still null.
void TagDetailPage::rebuild() {
    // A page covered by another (the tag editor, a member's page, the action history while an
    // undo goes step by step) is built again only once it shows, before it paints: each change
    // meanwhile costs it nothing.
    if (m_content != nullptr && !isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    const auto tagValue = m_container->read(fronts::tagByIdProvider(m_tagId));
    // The pointers cleared next point into this content. m_tag goes as well, so the loading and
    // not found states paint no wash.
    delete m_content;
    m_content = nullptr;
    m_notice = nullptr;
    m_edit = nullptr;
    m_addMembers = nullptr;
    m_tag.reset();

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("tagDetailContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 0);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new widgets::RoundBackButton(content));
    bar->addStretch(1);
    column->addLayout(bar);
    // Stored before the early returns below, so the next rebuild finds this content and deletes
    // it.
    m_content = content;
    layout()->addWidget(content);

    // Covers a tag still loading, a failed read and an id with no tag; the last two share the
    // notice.
    if (!tagValue.hasData() || !tagValue.value()) {
        if (tagValue.isLoading()) {
            auto* loading = new widgets::SkeletonLines(4, 16, 12, 0.6, 0, content);
            loading->setAccessibleName(tr("Loading tag"));
            column->addWidget(loading, 1);
            update();
            return;
        }
        m_notice = new QLabel(tr("Tag not found"), content);
        m_notice->setObjectName(QStringLiteral("tagDetailNotice"));
        m_notice->setAlignment(Qt::AlignCenter);
        widgets::setTextRole(m_notice, widgets::TextColorRole::Tertiary);
        column->addWidget(m_notice, 1);
        update();
        return;
    }
    // A copy, as the edit action keeps it beyond this call: the editor opens with the record of
    // the latest rebuild.
    const graph::TagRecord tag = *tagValue.value();
    m_tag = tag;
    TagDetailView view = tagDetailView(
        tag, loadedOr(m_container->read(fronts::allTagsProvider)),
        loadedOr(m_container->read(fronts::membersForTagProvider(m_tagId))),
        loadedOr(m_container->read(fronts::tagDescendantMembersProvider(m_tagId))),
        loadedOr(m_container->read(fronts::archivedTagDescendantMembersProvider(m_tagId))));

    QPointer<TagDetailPage> self(this);
    auto* add = new widgets::IconActionButton(
        tr("Add members"), widgets::IconKind::PersonAdd,
        [self] {
            if (self) self->addMembers();
        },
        std::nullopt, content);
    add->setObjectName(QStringLiteral("tagAddMembers"));
    add->setAccessibleName(tr("Add members"));
    m_addMembers = add;
    bar->addWidget(add);
    auto* hinted = new widgets::HintedEditButton(
        tr("Edit tag"),
        [self, tag] {
            if (self && self->m_container) openTagEditor(self, *self->m_container, tag);
        },
        widgets::HintedEditButton::Style::Accent, content);
    QToolButton* edit = hinted->button();
    edit->setObjectName(QStringLiteral("tagEdit"));
    m_edit = edit;
    bar->addWidget(hinted, 0, Qt::AlignTop);

    QWidget* body = newTagDetailBody(tag, std::move(view), [self](const std::string& id) {
        if (self) openTagPage(self, id);
    });
    auto* box = new widgets::ReadableWidthBox(body, 600, 760, 600);
    auto* scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("tagDetailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    box->setAutoFillBackground(false);
    scroll->setWidget(box);
    column->addWidget(scroll, 1);
    update();
}

void TagDetailPage::addMembers() {
    if (!m_container) return;
    const auto direct = m_container->read(fronts::membersForTagProvider(m_tagId));
    std::set<std::string> tagged;
    if (direct.hasData()) {
        for (const auto& m : direct.value()) tagged.insert(m.id);
    }
    QPointer<TagDetailPage> self(this);
    // Held apart from the page, so a write under way does not need the page to stay open.
    state::Container* container = m_container;
    const std::string tagId = m_tagId;
    // Members that already carry the tag are not offered again: the operation would skip them.
    widgets::showMemberPickerSheet(
        this, std::move(tagged), std::nullopt, tr("Add"),
        [self, container, tagId](std::optional<std::set<std::string>> picked) {
            // No answer, an empty choice or a closed page writes nothing.
            if (!self || !picked || picked->empty()) return;
            std::vector<std::string> ids(picked->begin(), picked->end());
            // This lambda must capture nothing: a coroutine keeps its parameters in its frame,
            // while captures live in the lambda object, which is gone once this callback returns,
            // perhaps with the write still running.
            auto task = [](QPointer<TagDetailPage> page, state::Container* box, std::string tag,
                           std::vector<std::string> members) -> QCoro::Task<void> {
                try {
                    auto written = history::writeGraphOrDecline<bool>(
                        *box,
                        [tag, members](systems::SyncNotifier& notifier,
                                       systems::SyncScope scope) -> QCoro::Task<bool> {
                            TagService service = tagServiceFor(notifier, scope);
                            auto assigning = service.assignTagToMembers(tag, members);
                            co_await std::move(assigning);
                            co_return true;
                        });
                    // The page may close while this waits, hence the check of `page` before the
                    // snack bar; a failure is logged either way.
                    co_await std::move(written);
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    logError("tags", "Adding members to a tag failed: " + describeException(error));
                    if (page) {
                        widgets::showFailureSnackBar(page, toQString(shell::friendlyErrorSentence(
                                                               error, "add these members")));
                    }
                }
            };
            // The callback does not wait for the write, so the task handles its own failures.
            startDetached(task(self, container, tagId, std::move(ids)), "tags",
                          "add members to a tag");
        });
}

// Registers the tag page under the path that openTagPage() pushes, with the id taken from the
// path: "/tag/abc" opens tag "abc". The group screens come along, so one call adds both.
void addTagScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/tag/:id", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        return new TagDetailPage(request.match.param("id"));
    });
    addGroupScreens(screens);
}

}  // namespace tambrel::tags::ui
