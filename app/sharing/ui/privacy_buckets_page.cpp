#include "sharing/ui/privacy_buckets_page.h"

#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <map>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/shown_reason.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "core/ui/screen_registry.h"
#include "history/edit_gate.h"
#include "images/ui/member_avatar.h"
#include "members/member_order.h"
#include "sharing/friends_controller.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/settings_card.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_page.h"
#include "widgets/small_spinner.h"
#include "widgets/switch_toggle.h"

namespace tambrel::sharing::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

struct CategoryText {
    PrivacyBucket category;
    const char* title;
    const char* subtitle;
};

constexpr CategoryText kCategories[] = {
    {PrivacyBucket::profile, QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage", "Profile"),
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage",
                       "Your system name, avatar, pronouns and color.")},
    {PrivacyBucket::front,
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage", "Who is fronting"),
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage",
                       "Who is currently fronting, and recent front changes.")},
    {PrivacyBucket::member, QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage", "Members"),
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage",
                       "Only the members you have marked as friend-visible.")},
    {PrivacyBucket::space,
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage", "Shared spaces"),
     QT_TRANSLATE_NOOP("tambrel::sharing::ui::PrivacyBucketsPage",
                       "Spaces you have shared with this friend, and their messages.")},
};

QLabel* errorLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Danger);
    label->hide();
    return label;
}

void showError(QLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

EntryLookup entryLookupOf(state::Container* container) {
    return [container](const willow::WillowAddress& address) {
        const std::shared_ptr<systems::SystemRegistry> registry =
            container->read(systems::systemRegistryProvider);
        return registry ? registry->entryFor(address) : std::nullopt;
    };
}

// Writes through the edit gate of the container's viewed system, then pushes sharing to friends.
// `written` runs once the write is stored, before the push.
QCoro::Task<void> writeThenShare(
    state::Container* container,
    std::function<QCoro::Task<bool>(systems::SyncScope, EntryLookup)> write,
    std::function<void()> written = {}) {
    if (!container->read(history::containerWriterProvider).writable) {
        throw StateError(QCoreApplication::translate("tambrel::sharing::ui::PrivacyBucketsPage",
                                                     "Open an editable system of your own."));
    }
    EntryLookup entries = entryLookupOf(container);
    std::function<QCoro::Task<bool>(systems::SyncNotifier&, systems::SyncScope)> action =
        [write, entries](systems::SyncNotifier&, systems::SyncScope scope) {
            return write(std::move(scope), entries);
        };
    auto writing = history::writeGraph<bool>(*container, std::move(action));
    const std::optional<bool> stored = co_await std::move(writing);
    if (!stored) {
        throw StateError(QCoreApplication::translate("tambrel::sharing::ui::PrivacyBucketsPage",
                                                     "Open an editable system of your own."));
    }
    if (written) written();
    const std::shared_ptr<FriendsController> controller =
        container->read(friendsControllerProvider);
    auto sharing = controller->shareWithFriends();
    co_await std::move(sharing);
}

QPushButton* textButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    widgets::setButtonRole(button, widgets::ButtonRole::Text);
    return button;
}

}  // namespace

// ---- The member picker ------------------------------------------------------------------------

AudienceMemberPicker::AudienceMemberPicker(PrivacyAudience audience, QWidget* parent)
    : QWidget(parent), m_audience(std::move(audience)) {
    setObjectName(QStringLiteral("audienceMemberPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("pickerHeading"));
    m_heading->setWordWrap(true);
    widgets::setTextStyle(m_heading, shell::TextRole::TitleSmall);
    column->addWidget(m_heading);
    m_status = new QLabel(tr("Loading members…"), this);
    m_status->setObjectName(QStringLiteral("pickerStatus"));
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    m_search = new QLineEdit(m_body);
    m_search->setObjectName(QStringLiteral("findMembers"));
    m_search->setPlaceholderText(tr("Find members"));
    m_search->setAccessibleName(tr("Find members"));
    m_search->setMinimumHeight(32);  // room for the search icon
    m_search->addAction(
        widgets::lookIcon(widgets::IconKind::Search, &shell::ThemeLook::textSecondary, 18),
        QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildRows(); });
    body->addWidget(m_search);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    m_selectShown = textButton(tr("Select shown"), QStringLiteral("selectShown"), m_body);
    m_clearShown = textButton(tr("Clear shown"), QStringLiteral("clearShown"), m_body);
    m_save = new QPushButton(tr("Save member selection"), m_body);
    m_save->setObjectName(QStringLiteral("saveMemberSelection"));
    widgets::setButtonRole(m_save, widgets::ButtonRole::Filled);
    buttons->addWidget(m_selectShown);
    buttons->addWidget(m_clearShown);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    body->addLayout(buttons);
    connect(m_selectShown, &QPushButton::clicked, this, [this] {
        for (const graph::Member* m : shownMembers()) {
            if (!m->archived) m_selection.insert(m->id);
        }
        rebuildRows();
    });
    connect(m_clearShown, &QPushButton::clicked, this, [this] {
        for (const graph::Member* m : shownMembers()) m_selection.erase(m->id);
        rebuildRows();
    });
    connect(m_save, &QPushButton::clicked, this, [this] { saveSelection(); });
    m_count = new QLabel(m_body);
    m_count->setObjectName(QStringLiteral("selectedCount"));
    widgets::setTextRole(m_count, widgets::TextColorRole::Secondary);
    body->addWidget(m_count);
    m_error = errorLabel(QStringLiteral("pickerError"), m_body);
    body->addWidget(m_error);
    m_rows = new QVBoxLayout();
    m_rows->setSpacing(4);
    body->addLayout(m_rows);
    m_body->hide();
    column->addWidget(m_body);
    setAudienceName(m_audience.name);
}

void AudienceMemberPicker::setAudienceName(const std::string& name) {
    m_audience.name = name;
    m_heading->setText(tr("Members in %1").arg(qs(name)));
}

void AudienceMemberPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container == nullptr) {
        if (state::Container* c = tambrel::ui::containerOf(this)) bind(*c);
    }
}

void AudienceMemberPicker::bind(state::Container& container) {
    if (m_container != nullptr) return;
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->watch(members::membersProvider,
                     [this](const state::AsyncValue<std::vector<graph::Member>>& value) {
                         showMembers(value);
                     });
}

void AudienceMemberPicker::showMembers(const state::AsyncValue<std::vector<graph::Member>>& value) {
    if (value.hasError()) {
        m_status->setText(tr("Members could not load: %1")
                              .arg(qs(shownReason(value.error()))));
        m_status->show();
        m_body->hide();
        return;
    }
    if (!value.hasData()) {
        if (!m_members) {
            m_status->setText(tr("Loading members…"));
            m_status->show();
        }
        return;
    }
    m_members = value.value();
    if (!m_loaded) {
        m_loaded = true;
        for (const graph::Member& m : *m_members) {
            const std::vector<std::string> buckets = orderedBucketsOfMember(m);
            if (std::find(buckets.begin(), buckets.end(), m_audience.id) != buckets.end()) {
                m_selection.insert(m.id);
            }
        }
        m_saved = m_selection;
    }
    m_status->hide();
    m_body->show();
    rebuildRows();
}

std::vector<const graph::Member*> AudienceMemberPicker::shownMembers() const {
    std::vector<const graph::Member*> out;
    if (!m_members) return out;
    const QString query = m_search->text().toLower();
    for (const graph::Member& m : *m_members) {
        if (m.isTemplate) continue;
        if (!query.isEmpty() && !qs(m.shownName()).toLower().contains(query)) continue;
        out.push_back(&m);
    }
    return out;
}

void AudienceMemberPicker::rebuildRows() {
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_toggles.clear();
    for (const graph::Member* m : shownMembers()) {
        auto* row = new QWidget(m_body);
        row->setObjectName(QStringLiteral("memberRow:") + qs(m->id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(12);
        line->addWidget(new images::ui::MemberAvatar(*m, 44, false, row));
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        auto* name = new QLabel(qs(m->shownName()), row);
        name->setObjectName(QStringLiteral("memberName"));
        texts->addWidget(name);
        if (m->archived) {
            auto* sub = new QLabel(tr("Archived · not shared"), row);
            sub->setObjectName(QStringLiteral("memberArchived"));
            widgets::setTextRole(sub, widgets::TextColorRole::Secondary);
            texts->addWidget(sub);
        }
        line->addLayout(texts, 1);
        auto* toggle = new widgets::SwitchToggle(row);
        toggle->setObjectName(QStringLiteral("memberToggle:") + qs(m->id));
        toggle->setAccessibleName(tr("Share %1 in this bucket").arg(qs(m->shownName())));
        toggle->setChecked(m_selection.contains(m->id));
        const std::string id = m->id;
        connect(toggle, &widgets::SwitchToggle::toggled, this, [this, id](bool on) {
            if (on) {
                m_selection.insert(id);
            } else {
                m_selection.erase(id);
            }
            refresh();
        });
        line->addWidget(toggle);
        m_toggles.push_back(toggle);
        m_rows->addWidget(row);
    }
    refresh();
}

void AudienceMemberPicker::refresh() {
    m_count->setText(tr("%1 selected").arg(m_selection.size()));
    m_save->setText(m_saving ? tr("Saving…") : tr("Save member selection"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_selectShown, m_clearShown, m_save}) {
        w->setEnabled(!m_saving);
    }
    for (widgets::SwitchToggle* t : m_toggles) t->setEnabled(!m_saving);
}

void AudienceMemberPicker::saveSelection() {
    if (m_container == nullptr || m_saving || !m_members) return;
    m_saving = true;
    showError(m_error, std::nullopt);
    refresh();
    std::map<std::string, std::vector<std::string>> lists;
    for (const graph::Member& m : *m_members) {
        if (m_saved.contains(m.id) == m_selection.contains(m.id)) continue;
        std::vector<std::string> buckets = orderedBucketsOfMember(m);
        buckets.erase(std::remove(buckets.begin(), buckets.end(), m_audience.id), buckets.end());
        if (m_selection.contains(m.id)) buckets.push_back(m_audience.id);
        lists[m.id] = std::move(buckets);
    }
    auto run = [](QPointer<AudienceMemberPicker> self, state::Container* container,
                  std::map<std::string, std::vector<std::string>> changed,
                  std::set<std::string> chosen) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            auto saving = writeThenShare(
                container,
                [changed](systems::SyncScope scope, EntryLookup entries) {
                    return writeMemberBuckets(std::move(scope), std::move(entries), changed);
                },
                [self, chosen] {
                    if (self) self->m_saved = chosen;
                });
            co_await std::move(saving);
        } catch (...) {
            failure = QString::fromStdString(shownReason(std::current_exception()));
        }
        if (!self) co_return;
        self->m_saving = false;
        showError(self->m_error, failure);
        self->refresh();
    };
    startDetached(run(QPointer<AudienceMemberPicker>(this), m_container, std::move(lists),
                      m_selection),
                  "sharing", "save the members of a privacy bucket");
}

// ---- The page ---------------------------------------------------------------------------------

PrivacyBucketsPage::PrivacyBucketsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("privacyBucketsPage"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* intro = new QLabel(
        tr("Put friend systems in a bucket to give them its permissions. Choose which members "
           "belong to each bucket below or in their editors. A member can belong to several "
           "buckets."),
        content);
    intro->setObjectName(QStringLiteral("privacyBucketsIntro"));
    intro->setWordWrap(true);
    column->addWidget(intro);
    m_status = new QLabel(tr("Loading privacy buckets…"), content);
    m_status->setObjectName(QStringLiteral("privacyBucketsStatus"));
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    m_editor = new QWidget(content);
    auto* editor = new QVBoxLayout(m_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(10);
    auto* choiceLabel = new QLabel(tr("Privacy bucket"), m_editor);
    widgets::setTextRole(choiceLabel, widgets::TextColorRole::Secondary);
    editor->addWidget(choiceLabel);
    auto* choiceRow = new QHBoxLayout();
    m_choice = new QComboBox(m_editor);
    m_choice->setObjectName(QStringLiteral("privacyBucketChoice"));
    m_choice->setAccessibleName(tr("Privacy bucket"));
    choiceLabel->setBuddy(m_choice);
    choiceRow->addWidget(m_choice, 1);
    m_newBucket = textButton(tr("New bucket"), QStringLiteral("newPrivacyBucket"), m_editor);
    m_newBucket->setIcon(
        widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 18));
    choiceRow->addWidget(m_newBucket);
    editor->addLayout(choiceRow);
    connect(m_choice, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(m_audiences.size())) return;
        m_selectedId = m_audiences[static_cast<size_t>(index)].id;
        applyEdited();
    });
    connect(m_newBucket, &QPushButton::clicked, this, [this] { createAudience(); });

    for (const CategoryText& c : kCategories) {
        auto* row = new QWidget(m_editor);
        row->setObjectName(QStringLiteral("categoryRow:") + QLatin1String(nameOf(c.category).data()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* title = new QLabel(tr(c.title), row);
        auto* subtitle = new QLabel(tr(c.subtitle), row);
        subtitle->setWordWrap(true);
        widgets::setTextRole(subtitle, widgets::TextColorRole::Secondary);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        auto* toggle = new widgets::SwitchToggle(row);
        toggle->setObjectName(QStringLiteral("categorySwitch:") +
                              QLatin1String(nameOf(c.category).data()));
        toggle->setAccessibleName(tr(c.title));
        line->addWidget(toggle);
        const PrivacyBucket category = c.category;
        connect(toggle, &widgets::SwitchToggle::clicked, this, [this, category](bool on) {
            const PrivacyAudience* current = edited();
            if (current == nullptr || m_busy) return;
            PrivacyAudience changed = *current;
            if (on) {
                changed.categories.insert(category);
            } else {
                changed.categories.erase(category);
            }
            saveAudience(std::move(changed), std::nullopt);
        });
        m_switches.emplace_back(c.category, toggle);
        editor->addWidget(row);
    }
    m_error = errorLabel(QStringLiteral("privacyBucketsError"), m_editor);
    editor->addWidget(m_error);
    auto* divider = new QFrame(m_editor);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("pickerDivider"));
    editor->addWidget(divider);
    m_pickerSlot = new QVBoxLayout();
    m_pickerSlot->setContentsMargins(0, 0, 0, 0);
    editor->addLayout(m_pickerSlot);
    m_editor->hide();
    column->addWidget(m_editor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new widgets::SettingsPage(
        tr("PRIVACY BUCKETS"),
        {new widgets::SettingsHeader(tr("PERMISSION LISTS")),
         widgets::settingsInset(new widgets::SettingsCard({content}))},
        false, this);
    layout->addWidget(m_page);
}

void PrivacyBucketsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container == nullptr) {
        if (state::Container* c = tambrel::ui::containerOf(this)) bind(*c);
    }
}

void PrivacyBucketsPage::bind(state::Container& container) {
    if (m_container != nullptr) return;
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->watch(privacyAudiencesProvider,
                     [this](const state::AsyncValue<std::vector<PrivacyAudience>>& value) {
                         showAudiences(value);
                     });
}

void PrivacyBucketsPage::showAudiences(
    const state::AsyncValue<std::vector<PrivacyAudience>>& value) {
    if (value.hasError()) {
        m_status->setText(
            tr("Privacy buckets could not load: %1").arg(qs(shownReason(value.error()))));
        m_status->show();
        m_editor->hide();
        return;
    }
    if (!value.hasData()) {
        if (m_audiences.empty()) m_status->show();
        return;
    }
    m_audiences = value.value();
    m_status->hide();
    m_editor->show();
    applyEdited();
}

const PrivacyAudience* PrivacyBucketsPage::edited() const {
    for (const PrivacyAudience& a : m_audiences) {
        if (a.id == m_selectedId) return &a;
    }
    return m_audiences.empty() ? nullptr : &m_audiences.front();
}

void PrivacyBucketsPage::applyEdited() {
    const PrivacyAudience* current = edited();
    {
        const QSignalBlocker quiet(m_choice);
        m_choice->clear();
        for (const PrivacyAudience& a : m_audiences) m_choice->addItem(qs(a.name));
        if (current != nullptr) {
            m_choice->setCurrentIndex(static_cast<int>(current - m_audiences.data()));
        }
    }
    for (auto& [category, toggle] : m_switches) {
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(current != nullptr && current->categories.contains(category));
    }
    if (current == nullptr) return;
    if (m_picker != nullptr && m_picker->audienceId() == current->id) {
        m_picker->setAudienceName(current->name);
    } else {
        if (m_picker != nullptr) {
            m_picker->hide();
            m_picker->deleteLater();
        }
        m_picker = new AudienceMemberPicker(*current, m_editor);
        m_pickerSlot->addWidget(m_picker);
        if (m_container != nullptr) m_picker->bind(*m_container);
    }
    refreshEnabled();
}

void PrivacyBucketsPage::refreshEnabled() {
    m_choice->setEnabled(!m_busy);
    m_newBucket->setEnabled(!m_busy);
    for (auto& [category, toggle] : m_switches) toggle->setEnabled(!m_busy);
}

void PrivacyBucketsPage::saveAudience(PrivacyAudience audience,
                                      std::optional<std::string> selectAfter) {
    if (m_container == nullptr) return;
    m_busy = true;
    showError(m_error, std::nullopt);
    refreshEnabled();
    auto run = [](QPointer<PrivacyBucketsPage> self, state::Container* container,
                  PrivacyAudience saved,
                  std::optional<std::string> chosenAfter) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            auto saving = writeThenShare(
                container, [saved](systems::SyncScope scope, EntryLookup entries) {
                    return writeAudienceNode(std::move(scope), std::move(entries), saved);
                });
            co_await std::move(saving);
        } catch (...) {
            failure = QString::fromStdString(shownReason(std::current_exception()));
        }
        if (!self) co_return;
        self->m_busy = false;
        if (chosenAfter) self->m_selectedId = *chosenAfter;
        showError(self->m_error, failure);
        // The switches show what is stored: the new state once saved, the old one otherwise.
        self->applyEdited();
    };
    startDetached(run(QPointer<PrivacyBucketsPage>(this), m_container, std::move(audience),
                      std::move(selectAfter)),
                  "sharing", "save a privacy bucket");
}

void PrivacyBucketsPage::createAudience() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("newPrivacyBucketDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("New privacy bucket"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr("New privacy bucket"), dialog);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    auto* nameLabel = new QLabel(tr("Name"), dialog);
    column->addWidget(nameLabel);
    auto* name = new QLineEdit(dialog);
    name->setObjectName(QStringLiteral("privacyBucketName"));
    name->setMaxLength(80);
    name->setAccessibleName(tr("Name"));
    nameLabel->setBuddy(name);
    column->addWidget(name);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = textButton(tr("Cancel"), QStringLiteral("cancelButton"), dialog);
    auto* create = new QPushButton(tr("Create"), dialog);
    create->setObjectName(QStringLiteral("createButton"));
    widgets::setButtonRole(create, widgets::ButtonRole::Filled);
    buttons->addWidget(cancel);
    buttons->addWidget(create);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<PrivacyBucketsPage> self(this);
    auto submit = [self, dialog, name] {
        const std::string text = name->text().trimmed().toStdString();
        if (text.empty()) return;
        dialog->accept();
        if (!self) return;
        PrivacyAudience audience{newAudienceId(),
                                 text,
                                 {PrivacyBucket::profile, PrivacyBucket::front,
                                  PrivacyBucket::member},
                                 {}};
        const std::string id = audience.id;
        self->saveAudience(std::move(audience), id);
    };
    connect(create, &QPushButton::clicked, dialog, submit);
    connect(name, &QLineEdit::returnPressed, dialog, submit);
    dialog->open();
}

void addPrivacyBucketScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/settings/privacy-buckets", [](const tambrel::ui::ScreenRequest&) -> QWidget* {
        return new PrivacyBucketsPage();
    });
}

}  // namespace tambrel::sharing::ui
