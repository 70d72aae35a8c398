#include "members/ui/member_detail_screen.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/release_on_worker.h"
#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "fronts/custom_field_defs.h"
#include "fronts/front_queries.h"
#include "fronts/member_queries.h"
#include "fronts/roster_fronts.h"
#include "fronts/ui/member_front_totals.h"
#include "graph/front_event.h"
#include "graph/json_value.h"
#include "graph/member_lineage.h"
#include "graph/system_profile.h"
#include "history/edit_gate.h"
#include "images/ui/member_avatar.h"
#include "images/ui/member_banner_view.h"
#include "members/linked_snapshots.h"
#include "members/member_mutations.h"
#include "members/ui/member_field_editors.h"
#include "online/online_account_systems.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/color.h"
#include "shell/friendly_error.h"
#include "shell/location.h"
#include "shell/router.h"
#include "systems/graph_version.h"
#include "systems/pinned_view.h"
#include "systems/system_session.h"
#include "tags/tag_tree.h"
#include "tags/ui/tag_chips.h"
#include "widgets/editor_app_bar.h"
#include "widgets/emoji_aware_text.h"
#include "widgets/icons.h"
#include "widgets/json_tree_view.h"
#include "widgets/keyboard_hints.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/readable_width_box.h"
#include "widgets/setting_change.h"
#include "widgets/share_dialog_hooks.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::members::ui {

namespace {

using graph::LineageRelation;
using graph::Member;
using graph::MemberKind;

constexpr int kWideHeader = 600;
constexpr int kShareMargin = 16;

QString shownName(const Member& member) { return toQString(member.shownName()); }

// A heading of a profile section: the text in capitals, small and spaced.
QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text.toUpper(), parent);
    label->setObjectName(QStringLiteral("profileSectionHeading"));
    widgets::setTextStyle(label, shell::TextRole::LabelSmall, 11, 600, 2);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

// White header text with a thin dark outline, legible on any backdrop.
void outlined(QLabel* label) {
    label->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(3);
    shadow->setColor(QColor(0, 0, 0, 220));
    label->setGraphicsEffect(shadow);
}

QToolButton* headerButton(widgets::IconKind kind, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(widgets::icon(kind, QColor(Qt::white), 18));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(36, 36);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setStyleSheet(
        QStringLiteral("QToolButton { background: rgba(0,0,0,138); border: none; "
                       "border-radius: 18px; } QToolButton:focus { border: 2px solid #ffffff; }"));
    return button;
}

// The page's share action: a labelled pill floating over the lower right corner, above the
// scrolling profile, so it stays in reach wherever the profile is scrolled to.
QToolButton* shareAction(QWidget* page) {
    auto* button = new QToolButton(page);
    button->setObjectName(QStringLiteral("memberShareAction"));
    button->setText(QCoreApplication::translate("MemberDetailScreen", "Share profile"));
    button->setToolTip(button->text());
    button->setAccessibleName(button->text());
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(widgets::icon(widgets::IconKind::Link,
                                  widgets::toQColor(widgets::currentThemeData().scheme.onPrimary),
                                  18));
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    widgets::setButtonRole(button, widgets::ButtonRole::Filled);
    auto* shadow = new QGraphicsDropShadowEffect(button);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 90));
    button->setGraphicsEffect(shadow);
    return button;
}

// The header's scrim, over the banner: the names at the foot stay readable on any picture.
class HeaderScrim : public QWidget {
public:
    explicit HeaderScrim(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient scrim(rect().topLeft(), rect().bottomLeft());
        scrim.setColorAt(0.0, QColor(0, 0, 0, 0));
        scrim.setColorAt(0.45, QColor(0, 0, 0, 90));
        scrim.setColorAt(1.0, QColor(0, 0, 0, 242));
        p.fillRect(rect(), scrim);
    }
};

// The profile header: the member's banner (a stored banner picture, else the banner link's) or,
// without one, a diagonal gradient in the member's colour; a dark scrim over either, its bottom
// edge a line in the member's colour.
class ProfileHeader : public QWidget {
public:
    ProfileHeader(state::Container& container, const Member& member, QWidget* parent)
        : QWidget(parent),
          m_color(member.hasColor ? std::optional<shell::Argb>(member.color) : std::nullopt) {
        setObjectName(QStringLiteral("memberProfileHeader"));
        m_banner = new images::ui::MemberBannerView(container, member.id, member.bannerUrl, this);
        m_scrim = new HeaderScrim(this);
        m_scrim->lower();
        m_banner->lower();
        connect(m_banner, &images::ui::MemberBannerView::pictureChanged, this,
                [this] { update(); });
    }
    [[nodiscard]] images::ui::MemberBannerView* banner() const { return m_banner; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        m_banner->setGeometry(rect());
        m_scrim->setGeometry(rect());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& look = widgets::currentThemeLook();
        const shell::Argb base = m_color.value_or(look.surface);
        if (!m_banner->hasPicture()) {
            QLinearGradient diagonal(rect().topLeft(), rect().bottomRight());
            diagonal.setColorAt(0, widgets::toQColor(shell::lightenColor(base, 0.08)));
            diagonal.setColorAt(1, widgets::toQColor(shell::darkenColor(base, 0.18)));
            p.fillRect(rect(), diagonal);
        }
        QColor edge = widgets::toQColor(base);
        edge.setAlphaF(0.4F);
        p.fillRect(QRect(0, height() - 1, width(), 1), edge);
    }

private:
    std::optional<shell::Argb> m_color;
    images::ui::MemberBannerView* m_banner;
    HeaderScrim* m_scrim;
};

// Whether a front event lists the member. For a member the facts kept beside the store say so,
// as every event's members are in them: a long history is not looked through again each time
// the page is built. An event can name a custom front as its custom front alone, which the facts
// do not tell apart, and facts that are not kept (or that an unreadable event spoils) would take
// reading every event anyway: then the events' member lists are looked through.
bool listedByFrontEvents(const graph::InMemoryGraphStore& store, const Member& member) {
    if (member.kind != MemberKind::CustomFront && fronts::rosterFrontsKept(store)) {
        try {
            return fronts::rosterFronts(store).lastFronted.contains(member.id);
        } catch (const std::exception&) {
            // Looked through below, where an event that does not read lists nobody.
        }
    }
    bool any = false;
    store.forEachNodeOfType(graph::NodeType::FrontEvent, [&](const graph::GraphNode& node) {
        if (any) return;
        const Json* ids = node.properties.find("memberIds");
        if (ids == nullptr || !ids->is_array()) return;
        for (const Json& id : *ids) {
            if (id.is_string() && id.get_ref<const std::string&>() == member.id) any = true;
        }
    });
    return any;
}

// One row of a lineage group: avatar, shown name and chevron; a tap opens the member.
QWidget* lineageRow(const Member& member, std::function<void()> open, QWidget* parent) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(8, 6, 8, 6);
    row->addWidget(new images::ui::MemberAvatar(member, 28, false, content));
    auto* name = new QLabel(shownName(member), content);
    widgets::setTextStyle(name, shell::TextRole::BodyMedium, 13);
    row->addWidget(name, 1);
    auto* chevron = new QLabel(content);
    chevron->setPixmap(widgets::icon(widgets::IconKind::ChevronRight,
                                     widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                     16)
                           .pixmap(16, 16));
    row->addWidget(chevron);
    auto* surface =
        new widgets::LabeledTapSurface(shownName(member), content, std::move(open), parent);
    surface->setObjectName(QStringLiteral("lineageRow"));
    surface->setProperty("memberId", toQString(member.id));
    surface->setRadius(8);
    return surface;
}

QLabel* italicNote(const QString& text, QWidget* parent) {
    auto* note = new QLabel(text, parent);
    note->setObjectName(QStringLiteral("lineageNote"));
    note->setWordWrap(true);
    widgets::setTextStyle(note, shell::TextRole::BodySmall, 11);
    QFont font = note->font();
    font.setItalic(true);
    note->setFont(font);
    widgets::setTextRole(note, widgets::TextColorRole::Secondary);
    return note;
}

// What a person reads for a field a linked service reported: the field's own name in words
// ("avatarUrl" is "Avatar link"), the label of a custom field ("customFields.<id>"), or the key
// split at its capitals when it is none of those.
QString snapshotKeyLabel(const std::string& key, const graph::InMemoryGraphStore* store) {
    struct Known {
        std::string_view key;
        const char* label;
    };
    static constexpr Known kKnown[] = {
        {"name", QT_TRANSLATE_NOOP("MemberDetailScreen", "Name")},
        {"username", QT_TRANSLATE_NOOP("MemberDetailScreen", "Name")},
        {"displayName", QT_TRANSLATE_NOOP("MemberDetailScreen", "Display name")},
        {"pronouns", QT_TRANSLATE_NOOP("MemberDetailScreen", "Pronouns")},
        {"color", QT_TRANSLATE_NOOP("MemberDetailScreen", "Colour")},
        {"colorHex", QT_TRANSLATE_NOOP("MemberDetailScreen", "Colour")},
        {"desc", QT_TRANSLATE_NOOP("MemberDetailScreen", "Description")},
        {"description", QT_TRANSLATE_NOOP("MemberDetailScreen", "Description")},
        {"avatarUrl", QT_TRANSLATE_NOOP("MemberDetailScreen", "Avatar link")},
        {"bannerUrl", QT_TRANSLATE_NOOP("MemberDetailScreen", "Banner link")},
        {"banner", QT_TRANSLATE_NOOP("MemberDetailScreen", "Banner link")},
        {"birthday", QT_TRANSLATE_NOOP("MemberDetailScreen", "Birthday")},
        {"archived", QT_TRANSLATE_NOOP("MemberDetailScreen", "Archived")},
        {"proxyTags", QT_TRANSLATE_NOOP("MemberDetailScreen", "Proxy tags")},
        {"keepProxy", QT_TRANSLATE_NOOP("MemberDetailScreen", "Keep proxy")},
        {"private", QT_TRANSLATE_NOOP("MemberDetailScreen", "Private")},
    };
    for (const Known& known : kKnown) {
        if (key == known.key) return QCoreApplication::translate("MemberDetailScreen", known.label);
    }
    std::string bare = key;
    constexpr std::string_view kCustom = "customFields.";
    if (key.starts_with(kCustom)) {
        bare = key.substr(kCustom.size());
        if (store != nullptr) {
            if (const auto node = store->nodeById(bare);
                node && node->type == graph::NodeType::CustomField) {
                try {
                    const fronts::CustomFieldDef def = fronts::customFieldDefFromNode(*node);
                    if (!toQString(def.label).trimmed().isEmpty()) return toQString(def.label);
                } catch (const std::exception&) {
                    // A definition that does not read falls back to its id in words.
                }
            }
        }
    }
    // A key in words already ("Linked ID", an instance name) stays as it is; "displayName"
    // reads "Display name", "cf_sp_spf1" reads "Cf sp spf1".
    if (bare.find(' ') != std::string::npos) return toQString(bare);
    QString words;
    for (const QChar c : toQString(bare)) {
        if (c == u'_' || c == u'.') {
            words += u' ';
        } else if (c.isUpper() && !words.isEmpty() && !words.endsWith(u' ')) {
            words += u' ';
            words += c.toLower();
        } else {
            words += c;
        }
    }
    words = words.simplified();
    if (!words.isEmpty()) words[0] = words[0].toUpper();
    return words.isEmpty() ? toQString(key) : words;
}

// A linked group's name as shown: the services' own names stand as they are; the rest are
// translated.
QString shownGroupName(const LinkedSnapshotGroup& group) {
    return QCoreApplication::translate("LinkedSnapshot", group.name.c_str());
}

// One linked service's read-only page: its name, the note, then each entry not starting "_".
QWidget* snapshotPage(const LinkedSnapshotGroup& group, const graph::InMemoryGraphStore* store) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("linkedSnapshotPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 20);
    auto* title = new QLabel(shownGroupName(group), page);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, 16, 600);
    column->addWidget(title);
    auto* note = new QLabel(QObject::tr("Linked provider snapshot · read only"), page);
    widgets::setTextRole(note, widgets::TextColorRole::Secondary);
    column->addWidget(note);
    column->addSpacing(12);
    for (const auto& [key, value] : group.entries) {
        if (key.starts_with("_")) continue;
        auto* name = new QLabel(snapshotKeyLabel(key, store), page);
        name->setObjectName(QStringLiteral("snapshotKey"));
        name->setToolTip(toQString(key));
        widgets::setTextStyle(name, shell::TextRole::BodyMedium, 13, 700);
        column->addWidget(name);
        if (value.is_string()) {
            auto* shown = new QLabel(toQString(value.get<std::string>()), page);
            shown->setObjectName(QStringLiteral("snapshotValue"));
            shown->setWordWrap(true);
            shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(shown);
        } else {
            // Lists, objects, numbers and switches as the service sent them, as a tree.
            column->addWidget(new widgets::JsonTreeView(value, page));
        }
        column->addSpacing(8);
    }
    column->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    return scroll;
}

}  // namespace

std::string memberLocation(const std::string& memberId, bool edit,
                           const std::optional<willow::WillowAddress>& system,
                           const std::optional<willow::WillowAddress>& active) {
    std::string key;
    if (system && (!active || *system != *active)) key = system->key();
    return edit ? shell::memberEditLocation(memberId, key) : shell::memberLocation(memberId, key);
}

// ---- MemberProfileView ------------------------------------------------------------------------

MemberProfileView::MemberProfileView(state::Container& container, const Member& member,
                                     bool editable, QWidget* trailingAction, QWidget* parent)
    : QWidget(parent), m_container(&container), m_member(member), m_editable(editable) {
    setObjectName(QStringLiteral("memberProfileView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const systems::StoreRef store = container.read(systems::viewStoreProvider);
    const Terminology words = container.read(terminologyProvider);
    bool fronting = false;
    if (store) {
        try {
            const auto ids = fronts::liveFrontMemberIds(*store);
            fronting = std::find(ids.begin(), ids.end(), member.id) != ids.end();
        } catch (const std::exception&) {
            // An unreadable front event leaves the badge off.
        }
    }

    // Header.
    const bool wide = parent != nullptr ? parent->width() >= kWideHeader : false;
    const int portrait = wide ? 208 : 128;
    auto* header = new ProfileHeader(*m_container, member, this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 16, 16, 20);
    auto* actions = new QHBoxLayout;
    auto* backButton = headerButton(widgets::IconKind::Back, tr("Back"), header);
    backButton->setObjectName(QStringLiteral("profileBack"));
    connect(backButton, &QToolButton::clicked, this, [this] {
        if (shell::Router* router = widgets::routerOf(this)) {
            if (router->canPop()) {
                router->maybePop();
            } else {
                router->go("/");
            }
        }
    });
    actions->addWidget(backButton);
    actions->addStretch(1);
    if (trailingAction != nullptr) {
        trailingAction->setParent(header);
        actions->addWidget(trailingAction);
    }
    headerColumn->addLayout(actions);
    headerColumn->addSpacing(std::max(0, 68 - 52));
    const bool showPortrait = !member.overrideBannerDisplay;
    auto* foot = new QHBoxLayout;
    foot->setSpacing(10);
    if (showPortrait) {
        auto* avatar = new images::ui::MemberAvatar(member, portrait, true, header);
        avatar->setObjectName(QStringLiteral("member-profile-portrait"));
        // The portrait is a rounded square, framed unless the member asked for no frame.
        avatar->setPortrait(!member.removeProfileFrame);
        foot->addWidget(avatar, 0, Qt::AlignBottom);
    }
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    names->addStretch(1);
    if (fronting) {
        // The dot in the live colour; the word in a lighter shade of it, which stays readable on
        // the dark foot of the header in every look.
        const shell::Argb live = widgets::currentThemeLook().live;
        auto* badgeRow = new QHBoxLayout;
        badgeRow->setSpacing(6);
        auto* dot = new QFrame(header);
        dot->setObjectName(QStringLiteral("frontingDot"));
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px; border: none;")
                               .arg(widgets::cssColor(live)));
        auto* glow = new QGraphicsDropShadowEffect(dot);
        glow->setOffset(0, 0);
        glow->setBlurRadius(8);
        glow->setColor(widgets::toQColor(live));
        dot->setGraphicsEffect(glow);
        badgeRow->addWidget(dot, 0, Qt::AlignVCenter);
        auto* badge = new QLabel(toQString(words.frontingVerbLower()), header);
        badge->setObjectName(QStringLiteral("frontingBadge"));
        widgets::setTextStyle(badge, shell::TextRole::LabelSmall, 11, 600, 1.5);
        badge->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                 .arg(widgets::cssColor(shell::lightenColor(live, 0.3))));
        badgeRow->addWidget(badge);
        badgeRow->addStretch(1);
        names->addLayout(badgeRow);
    }
    // White with a thin dark outline, emoji in their own colours; at most 4 lines.
    const shell::TextStyle& headline =
        widgets::currentThemeData().text.style(shell::TextRole::HeadlineMedium);
    widgets::EmojiAwareText::Style nameStyle;
    nameStyle.size = headline.size;
    nameStyle.weight = headline.weight;
    nameStyle.color = QColor(Qt::white);
    nameStyle.outline = true;
    nameStyle.maxLines = 4;
    auto* name = new widgets::EmojiAwareText(shownName(member), nameStyle, header);
    name->setObjectName(QStringLiteral("profileName"));
    widgets::setTextStyle(name, shell::TextRole::HeadlineMedium);
    names->addWidget(name);
    if (member.pronouns && !member.pronouns->empty()) {
        auto* pronouns = new QLabel(toQString(*member.pronouns), header);
        pronouns->setObjectName(QStringLiteral("profilePronouns"));
        widgets::setTextStyle(pronouns, shell::TextRole::BodyMedium, 13);
        QFont font = pronouns->font();
        font.setItalic(true);
        pronouns->setFont(font);
        outlined(pronouns);
        names->addWidget(pronouns);
    }
    auto* bar = new QFrame(header);
    bar->setFixedSize(40, 2);
    bar->setStyleSheet(
        QStringLiteral("background: %1; border: none;")
            .arg(widgets::cssColor(member.hasColor ? member.color
                                                   : widgets::currentThemeLook().accent)));
    // Held at the left: a fixed-width item without an alignment caps the whole column at its
    // width, and the name would wrap into a narrow strip far from the portrait.
    names->addWidget(bar, 0, Qt::AlignLeft);
    foot->addLayout(names, 1);
    headerColumn->addLayout(foot);
    const bool hasBanner = member.bannerUrl && !member.bannerUrl->empty();
    if (hasBanner || member.overrideBannerDisplay) header->setMinimumHeight(380);
    column->addWidget(header);

    // Body.
    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(20, 20, 20, 0);
    bodyColumn->setSpacing(0);
    addTags(bodyColumn);
    addLineage(bodyColumn);
    addAbout(bodyColumn);
    addCustomFields(bodyColumn);
    addRecentFronts(bodyColumn);
    // A card with nothing in any section says so, instead of an empty page under the header.
    if (bodyColumn->count() == 0) {
        const QString nothing = tr("Nothing on this card yet.");
        auto* empty =
            new QLabel(m_editable ? nothing + QLatin1Char(' ') +
                                        tr("Edit it to add a description, tags or custom fields.")
                                  : nothing,
                       body);
        empty->setObjectName(QStringLiteral("profileEmpty"));
        empty->setWordWrap(true);
        widgets::setTextRole(empty, widgets::TextColorRole::Secondary);
        bodyColumn->addWidget(empty);
    }
    if (member.pkId && !member.pkId->empty()) {
        bodyColumn->addSpacing(24);
        auto* pk = new QLabel(QStringLiteral("PK: ") + toQString(*member.pkId), body);
        pk->setObjectName(QStringLiteral("profilePkId"));
        QFont font = widgets::codeFont();
        font.setPixelSize(11);
        pk->setFont(font);
        pk->setTextInteractionFlags(Qt::TextSelectableByMouse);
        widgets::setTextRole(pk, widgets::TextColorRole::Secondary);
        bodyColumn->addWidget(pk);
    }
    bodyColumn->addSpacing(48);
    column->addWidget(body);
    // A short profile keeps its header at its own height; the rest of the page stays empty.
    column->addStretch(1);
}

void MemberProfileView::openLocation(const std::string& location) {
    if (shell::Router* router = widgets::routerOf(this)) router->push(location);
}

void MemberProfileView::openMember(const std::string& memberId) {
    const auto viewed = m_container->read(systems::viewAddressProvider);
    const auto active = m_container->read(systems::activeAddressProvider);
    openLocation(memberLocation(memberId, false,
                                viewed ? std::optional(viewed->address) : std::nullopt,
                                active ? std::optional(active->address) : std::nullopt));
}

void MemberProfileView::addTags(QVBoxLayout* column) {
    const std::vector<graph::TagRecord> list =
        m_container->read(tags::memberTagsProvider(m_member.id)).tags;
    if (list.empty()) return;
    int limit = 1;
    if (const systems::StoreRef store = m_container->read(systems::viewStoreProvider)) {
        if (const auto system = store->systemNode()) {
            try {
                limit = graph::systemProfileOf(*system).tagDisplayLimit;
            } catch (const std::exception&) {
                // An unreadable system node keeps the default limit.
            }
        }
    }
    tags::ui::TagStripSettings settings;
    settings.limit = std::max(limit, 0);
    settings.onTap = [this](const graph::TagRecord& tag) { openLocation("/tag/" + tag.id); };
    auto* strip = new tags::ui::TagChipStrip(list, std::move(settings), this);
    strip->setObjectName(QStringLiteral("memberTags"));
    column->addWidget(strip);
    column->addSpacing(16);
}

void MemberProfileView::addLineage(QVBoxLayout* column) {
    const systems::StoreRef store = m_container->read(systems::viewStoreProvider);
    if (!store) return;
    const graph::LineageEdgeIndex index = m_container->read(fronts::lineageProvider);
    const Terminology words = m_container->read(terminologyProvider);
    const auto memberOf = [&](const std::string& id) -> std::optional<Member> {
        try {
            return fronts::memberById(*store, id, {});
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto addGroup = [&](const QString& title, const std::vector<std::string>& ids,
                              const QString& note, QWidget* action) {
        auto* group = new QWidget(this);
        group->setObjectName(QStringLiteral("lineageGroup"));
        group->setProperty("title", title);
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(2);
        groupColumn->addWidget(heading(title, group));
        for (const std::string& id : ids) {
            const auto member = memberOf(id);
            if (!member) continue;
            groupColumn->addWidget(lineageRow(
                *member, [this, id] { openMember(id); }, group));
        }
        if (!note.isEmpty()) groupColumn->addWidget(italicNote(note, group));
        if (action != nullptr) {
            action->setParent(group);
            groupColumn->addWidget(action, 0, Qt::AlignLeft);
        }
        column->addWidget(group);
        column->addSpacing(24);
    };
    const std::string& id = m_member.id;
    switch (m_member.kind) {
        case MemberKind::Form: {
            const auto of = index.related(id, LineageRelation::FormOf);
            if (!of.empty()) addGroup(tr("form of"), of, {}, nullptr);
            break;
        }
        case MemberKind::Fusion: {
            const auto active = index.related(id, LineageRelation::FusedFrom);
            std::vector<std::string> former;
            if (active.empty()) {
                for (const graph::LineageLink& link : index.links()) {
                    if (link.relation != LineageRelation::FusedFrom || link.from != id ||
                        link.active) {
                        continue;
                    }
                    if (std::find(former.begin(), former.end(), link.to) == former.end()) {
                        former.push_back(link.to);
                    }
                }
            }
            if (active.empty() && former.empty()) break;
            QToolButton* action = nullptr;
            if (m_editable && !active.empty()) {
                action = new QToolButton;
                action->setObjectName(QStringLiteral("unfuseButton"));
                action->setText(tr("Unfuse"));
                action->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
                action->setIcon(
                    widgets::icon(widgets::IconKind::CallSplit,
                                  widgets::toQColor(widgets::currentThemeLook().textPrimary), 16));
                widgets::setButtonRole(action, widgets::ButtonRole::Outlined);
                connect(action, &QToolButton::clicked, this, [this] { unfuse(); });
                m_unfuse = action;
            }
            addGroup(tr("fused from"), active.empty() ? former : active,
                     active.empty() ? tr("Unfused") : QString(), action);
            break;
        }
        case MemberKind::CustomFront: {
            const auto contains = index.related(id, LineageRelation::Contains);
            if (contains.empty()) break;
            const QString front = toQString(words.frontWordLower());
            addGroup(toQString(words.memberWordLower(true)), contains,
                     (m_member.leavesFront ? tr("Added to ") : tr("Not added to ")) + front +
                         tr(" with it."),
                     nullptr);
            break;
        }
        case MemberKind::Alter:
            break;
    }
    const auto split = index.related(id, LineageRelation::SplitFrom);
    if (!split.empty()) addGroup(tr("split from"), split, {}, nullptr);
}

const std::vector<graph::Member>& MemberProfileView::roster(
    const graph::InMemoryGraphStore& store) {
    if (!m_roster) m_roster = fronts::keptMemberRoster(store);
    return *m_roster;
}

void MemberProfileView::addAbout(QVBoxLayout* column) {
    if (!m_member.desc || m_member.desc->empty()) return;
    column->addWidget(heading(tr("about"), this));
    column->addSpacing(6);
    // The description in the device's flavour; member links show as chips by name.
    auto* text = new richtext::ui::RichTextView(toQString(*m_member.desc), this);
    text->setObjectName(QStringLiteral("profileAbout"));
    if (const systems::StoreRef store = m_container->read(systems::viewStoreProvider)) {
        try {
            (void)roster(*store);
            text->setMembers(m_roster);
        } catch (const std::exception& error) {
            log("MemberDetail", std::string("description chips unnamed: ") + error.what());
        }
    }
    column->addWidget(text);
    column->addSpacing(24);
}

void MemberProfileView::addCustomFields(QVBoxLayout* column) {
    const systems::StoreRef store = m_container->read(systems::viewStoreProvider);
    if (!store) return;
    std::vector<fronts::CustomFieldDef> defs;
    fronts::CustomFieldValues values;
    const std::vector<Member>* members = nullptr;
    try {
        defs = fronts::customFieldDefs(*store);
        values = fronts::memberCustomFields(*store, m_member.id);
        members = &roster(*store);
    } catch (const std::exception& error) {
        log("MemberDetail", std::string("custom fields not shown: ") + error.what());
        // The section says it could not be read rather than leaving the card looking empty.
        column->addWidget(heading(tr("custom fields"), this));
        column->addSpacing(6);
        auto* failed = new QLabel(tr("This member's custom fields could not be read, so they are "
                                     "not shown here. Nothing was changed."),
                                  this);
        failed->setObjectName(QStringLiteral("customFieldsUnreadable"));
        failed->setWordWrap(true);
        widgets::setTextRole(failed, widgets::TextColorRole::Secondary);
        column->addWidget(failed);
        column->addSpacing(24);
        return;
    }
    std::vector<std::pair<const fronts::CustomFieldDef*, QString>> kept;
    for (const fronts::CustomFieldDef& def : defs) {
        const auto it = std::find_if(values.begin(), values.end(),
                                     [&](const auto& entry) { return entry.first == def.id; });
        if (it == values.end()) continue;
        const QString value = toQString(it->second);
        if (value.trimmed().isEmpty()) continue;
        kept.emplace_back(&def, value);
    }
    if (kept.empty()) return;
    column->addWidget(heading(tr("custom fields"), this));
    column->addSpacing(6);
    for (const auto& [def, value] : kept) {
        auto* card = new QFrame(this);
        card->setObjectName(QStringLiteral("customFieldCard"));
        card->setProperty("fieldId", toQString(def->id));
        widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(12, 10, 12, 10);
        QString label = toQString(def->label) + QStringLiteral(":");
        if (def->symbol && !toQString(*def->symbol).trimmed().isEmpty()) {
            label = toQString(*def->symbol) + QLatin1Char(' ') + label;
        }
        auto* title = new QLabel(label, card);
        widgets::setTextStyle(title, shell::TextRole::BodyMedium, 13, 500);
        cardColumn->addWidget(title);
        QPointer<MemberProfileView> self(this);
        if (QWidget* view = newCustomFieldValueView(
                def->type, value, *members,
                [self](const std::string& id) {
                    if (self) self->openMember(id);
                },
                card)) {
            cardColumn->addWidget(view);
        }
        column->addWidget(card);
        column->addSpacing(8);
    }
    column->addSpacing(16);
}

void MemberProfileView::addRecentFronts(QVBoxLayout* column) {
    const systems::StoreRef store = m_container->read(systems::viewStoreProvider);
    if (!store || !listedByFrontEvents(*store, m_member)) return;
    const Terminology words = m_container->read(terminologyProvider);
    const bool collapsed = m_container->read(frontHistoryCollapsedProvider);
    const QString front = toQString(words.frontWordLower());
    auto* toggle = new QToolButton(this);
    toggle->setObjectName(QStringLiteral("recentFrontsHeading"));
    toggle->setText(
        (collapsed ? front + tr(" stats") : tr("recent ") + toQString(words.frontWordLower(true)))
            .toUpper());
    // The mark says what a tap does: unfold the list from the totals, or fold it back.
    toggle->setIcon(
        widgets::icon(collapsed ? widgets::IconKind::ExpandMore : widgets::IconKind::ExpandLess,
                      widgets::toQColor(widgets::currentThemeLook().textSecondary), 16));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    widgets::setButtonRole(toggle, widgets::ButtonRole::Text);
    connect(toggle, &QToolButton::clicked, this, [this, collapsed] {
        // The window, not this view: the new setting rebuilds the page before the file answers.
        widgets::startPreferenceWrite(
            window(), m_container->notifier(frontHistoryCollapsedProvider).set(!collapsed),
            "members", "switch the front history view");
    });
    column->addWidget(toggle, 0, Qt::AlignLeft);
    // The front totals card (collapsed) or the member's front event list (expanded); a tapped
    // event opens the front-event editor.
    m_recentFronts = new QWidget(this);
    m_recentFronts->setObjectName(QStringLiteral("memberRecentFrontsSlot"));
    m_recentFronts->setProperty("collapsed", collapsed);
    auto* slotColumn = new QVBoxLayout(m_recentFronts);
    slotColumn->setContentsMargins(0, 0, 0, 0);
    slotColumn->addWidget(new fronts::ui::MemberRecentFronts(
        *m_container, m_member.id, m_member.color, collapsed, m_recentFronts));
    column->addWidget(m_recentFronts);
    column->addSpacing(8);
}

void MemberProfileView::unfuse() {
    QPointer<MemberProfileView> self(this);
    state::Container* container = m_container;
    const std::string id = m_member.id;
    auto task = [](QPointer<MemberProfileView> view, state::Container* box,
                   std::string memberId) -> QCoro::Task<void> {
        try {
            auto written = history::writeGraph<bool>(
                *box,
                [memberId](systems::SyncNotifier& notifier,
                           systems::SyncScope scope) -> QCoro::Task<bool> {
                    auto run = unfuseFromProfile(notifier, std::move(scope), memberId);
                    co_await std::move(run);
                    co_return true;
                });
            (void)co_await std::move(written);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            logError("members", "Unfuse failed: " + describeException(error));
            if (view) {
                widgets::showFailureSnackBar(
                    view, toQString(shell::friendlyErrorSentence(error, "unfuse this member")));
            }
        }
    };
    startDetached(task(self, container, id), "members", "unfuse");
}

// ---- MemberDetailScreen -----------------------------------------------------------------------

MemberDetailScreen::MemberDetailScreen(std::string memberId,
                                       std::optional<willow::WillowAddress> routeAddress,
                                       QWidget* parent)
    : QWidget(parent), m_memberId(std::move(memberId)), m_routeAddress(std::move(routeAddress)) {
    setObjectName(QStringLiteral("memberDetailScreen"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The open key edits the member, as the edit button's badge says.
    new widgets::OpenKeyListener(
        [this] {
            if (m_edit) m_edit->click();
        },
        this);
}

MemberDetailScreen::~MemberDetailScreen() {
    // What reads the page's container goes before the container does.
    delete m_content;
    delete m_binding;
}

void MemberDetailScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_child) {
        if (m_stale) rebuild();
        return;
    }
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

void MemberDetailScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        back();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MemberDetailScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The portrait's size follows the width: rebuild when it crosses the breakpoint.
    const bool wide = width() >= kWideHeader;
    if (m_child && wide != m_wide) rebuild();
    placeShare();
}

void MemberDetailScreen::bind(state::Container& root) {
    if (m_child) return;
    m_child = systems::pinnedViewContainer(root, m_routeAddress, m_pinned);
    tambrel::ui::setContainerOf(this, m_child.get());
    m_binding = new tambrel::ui::ProviderBinding(this, *m_child);
    m_binding->rebuildOn([this] { rebuild(); }, systems::viewStoreProvider,
                         systems::graphVersionProvider, frontHistoryCollapsedProvider,
                         terminologyProvider, online::onlineAccountSystemsProvider);
}

bool MemberDetailScreen::editable() const {
    if (!m_pinned) return false;
    const auto entry = m_child->read(systems::systemRegistryProvider)->entryFor(*m_pinned);
    return history::isSystemEditable(*m_pinned, entry);
}

void MemberDetailScreen::showNotice(const QString& text) {
    auto* missing = new QWidget;
    missing->setObjectName(QStringLiteral("memberDetailNotice"));
    auto* column = new QVBoxLayout(missing);
    column->setContentsMargins(16, 16, 16, 16);
    auto* backButton = new QToolButton(missing);
    backButton->setObjectName(QStringLiteral("noticeBack"));
    backButton->setIcon(widgets::icon(
        widgets::IconKind::Back, widgets::toQColor(widgets::currentThemeLook().textPrimary), 22));
    backButton->setToolTip(tr("Back"));
    backButton->setAccessibleName(tr("Back"));
    widgets::setButtonRole(backButton, widgets::ButtonRole::Icon);
    connect(backButton, &QToolButton::clicked, this, [this] { back(); });
    column->addWidget(backButton, 0, Qt::AlignLeft);
    m_notice = new QLabel(text, missing);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    column->addWidget(m_notice, 1);
    m_content = missing;
}

void MemberDetailScreen::showReading() {
    auto* reading = new QWidget;
    reading->setObjectName(QStringLiteral("memberDetailReading"));
    auto* column = new QVBoxLayout(reading);
    column->addStretch(1);
    auto* spinner = new widgets::SmallSpinner(72, reading);
    spinner->setObjectName(QStringLiteral("memberDetailLoading"));
    spinner->setAccessibleName(tr("Loading"));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_content = reading;
    layout()->addWidget(m_content);
}

void MemberDetailScreen::back() {
    if (shell::Router* router = widgets::routerOf(this)) {
        if (router->canPop()) {
            router->maybePop();
        } else {
            router->go("/");
        }
    }
}

namespace {
// How many times running the page reads ahead for one store.
constexpr int kReadAheadRounds = 2;
}  // namespace

void MemberDetailScreen::prepareThenRebuild(std::shared_ptr<graph::InMemoryGraphStore> store) {
    if (m_preparing) return;
    m_preparing = true;
    const uint64_t startedAt = store->version();
    auto run = [](QPointer<MemberDetailScreen> self,
                  std::shared_ptr<graph::InMemoryGraphStore> read,
                  uint64_t readFrom) -> QCoro::Task<void> {
        try {
            auto atoms = prepareLinkedSnapshots(read);
            auto roster = fronts::prepareMemberRoster(read);
            co_await std::move(atoms);
            co_await std::move(roster);
        } catch (const std::exception& error) {
            // The page reads them itself then, and says so if that fails too.
            log("MemberDetail", std::string("profile not read ahead: ") + error.what());
        }
        if (self) {
            self->m_preparing = false;
            if (self->m_prepared.lock() != read) self->m_preparedRounds = 0;
            self->m_prepared = read;
            // Only a round that found the store as it left it counts: one overtaken by writes (an
            // undo or a merge still writing in steps) is read again on workers, however long the
            // writes go on, rather than on this thread.
            if (read->version() == readFrom) ++self->m_preparedRounds;
        }
        // A system replaced again meanwhile may have had its last hold here.
        if (read.use_count() == 1) releaseOnWorker(std::move(read));
        if (self) self->rebuild();
    };
    startDetached(run(QPointer<MemberDetailScreen>(this), std::move(store), startedAt), "members",
                  "reading a member's profile ahead");
}

void MemberDetailScreen::rebuild() {
    if (m_preparing) return;
    const systems::StoreRef store = m_child->read(systems::viewStoreProvider);
    // Workers read first what the page reads of every member, front event and atom when that
    // takes longer than a frame here (a large system): a page opened shows a spinner meanwhile,
    // and a page on show whose system was given other records wholesale (a merge, an undo) keeps
    // what it shows. What was written during the reads (a merge still writing) is caught up
    // with, or read ahead once more; a read that keeps failing leaves the page to read, and say
    // so, itself. Once nothing needs reading the count starts again: each later change of the
    // records (the next step of an undo) is read ahead as the first was.
    const bool needsReading =
        store && (linkedSnapshotsNeedReading(*store) || fronts::memberRosterNeedsReading(*store));
    if (!needsReading) {
        m_preparedRounds = 0;
    } else if (store != m_prepared.lock() || m_preparedRounds < kReadAheadRounds) {
        if (m_content == nullptr) showReading();
        prepareThenRebuild(store);
        return;
    }
    std::optional<Member> member;
    bool failed = false;
    if (store) {
        try {
            member = fronts::memberById(*store, m_memberId, {});
        } catch (const std::exception& error) {
            log("MemberDetail", std::string("member not read: ") + error.what());
            failed = true;
        }
    }
    // A profile covered by another page is built again only once it shows: a change made
    // meanwhile (each step of an undo, a merge writing in steps) costs the page nothing until
    // then. A member gone is told at once, as below.
    if (member && m_profile != nullptr && !isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    m_wide = width() >= kWideHeader;
    // Focus inside the old content would go with it; keep it on the page.
    const bool hadFocus = m_content != nullptr && m_content->isAncestorOf(focusWidget());
    delete m_content;
    m_content = nullptr;
    delete m_share;
    m_share = nullptr;
    m_profile = nullptr;
    m_tabs = nullptr;
    m_edit = nullptr;
    m_notice = nullptr;
    if (!member && store && !failed && m_seenMember && !m_closing) {
        // Deleted (or its creation undone) while shown: the page has nothing left to show. It
        // goes once the change that removed the member has been told to every listener, and
        // says why through the window it leaves.
        m_closing = true;
        QTimer::singleShot(0, this, [this] {
            widgets::showAppSnackBar(window(), tr("This member was deleted, so its page closed."));
            widgets::popOrGoHome(this);
        });
    }
    if (!member) {
        showNotice(failed         ? tr("Couldn't load this member.")
                   : m_seenMember ? tr("This member was deleted.")
                                  : tr("This member is not in this system."));
        layout()->addWidget(m_content);
        if (hadFocus) setFocus();
        return;
    }
    m_seenMember = true;

    QToolButton* edit = nullptr;
    widgets::HintedEditButton* hinted = nullptr;
    if (editable()) {
        const std::string id = m_memberId;
        hinted = new widgets::HintedEditButton(
            tr("Edit ") + shownName(*member),
            [this, id] {
                const auto active = m_child->read(systems::activeAddressProvider);
                if (shell::Router* router = widgets::routerOf(this)) {
                    router->push(
                        memberLocation(id, true, m_pinned,
                                       active ? std::optional(active->address) : std::nullopt));
                }
            },
            widgets::HintedEditButton::Style::OnPicture);
        edit = hinted->button();
        edit->setObjectName(QStringLiteral("memberEditAction"));
    }
    // A member of a system of our own can be shared as a public link, when the window offers
    // the share dialog and the system is on the Tambrel Online account that keeps the links.
    std::function<void(QWidget*, sharing::ShareSubject)> openShare =
        editable() && m_pinned && online::isOnOnlineAccount(*m_child, m_pinned->namespace_hex())
            ? widgets::shareDialogOpenerOf(this)
            : nullptr;
    if (openShare) {
        sharing::ShareSubject subject;
        subject.address = *m_pinned;
        subject.kind = "member";
        subject.name = member->shownName();
        subject.pronouns = member->pronouns;
        subject.description = member->desc;
        subject.avatarUrl = member->profileAvatarUrl ? member->profileAvatarUrl : member->avatarUrl;
        subject.bannerUrl = member->bannerUrl;
        subject.imageOwnerId = member->id;
        m_share = shareAction(this);
        connect(m_share, &QToolButton::clicked, this,
                [this, openShare, subject] { openShare(this, subject); });
    }
    QWidget* trailing = hinted;
    MemberProfileView* profile = nullptr;
    try {
        profile = new MemberProfileView(*m_child, *member, editable(), trailing, this);
    } catch (const std::exception& error) {
        // A section that cannot be read leaves the page with the notice, never half a profile.
        logError("members", std::string("member page not built: ") + error.what());
        delete trailing;
        delete m_share;
        m_share = nullptr;
        showNotice(tr("Couldn't load this member."));
        layout()->addWidget(m_content);
        return;
    }
    m_profile = profile;
    m_edit = edit;
    auto* box = new widgets::ReadableWidthBox(profile, 840, 960, 840);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("memberDetailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(box);

    const std::vector<LinkedSnapshotGroup> groups =
        store ? linkedSnapshotGroups(*store, *member) : std::vector<LinkedSnapshotGroup>{};
    if (groups.empty()) {
        m_content = scroll;
    } else {
        m_tabs = new QTabWidget;
        m_tabs->setObjectName(QStringLiteral("memberProviderTabs"));
        m_tabs->setUsesScrollButtons(true);
        m_tabs->addTab(scroll, QStringLiteral("Tambrel"));
        const QIcon link =
            widgets::icon(widgets::IconKind::Link,
                          widgets::toQColor(widgets::currentThemeLook().textSecondary), 16);
        for (const LinkedSnapshotGroup& group : groups) {
            m_tabs->addTab(snapshotPage(group, store ? &*store : nullptr), link,
                           shownGroupName(group));
        }
        m_content = m_tabs;
    }
    layout()->addWidget(m_content);
    if (m_share != nullptr) {
        m_share->show();
        m_share->raise();
        placeShare();
    }
    if (hadFocus) setFocus();
}

void MemberDetailScreen::placeShare() {
    if (m_share == nullptr) return;
    m_share->adjustSize();
    const QSize size = m_share->sizeHint();
    m_share->setGeometry(width() - kShareMargin - size.width(),
                         height() - kShareMargin - size.height(), size.width(), size.height());
}

}  // namespace tambrel::members::ui
