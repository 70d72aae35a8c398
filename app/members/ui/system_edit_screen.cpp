#include "members/ui/system_edit_screen.h"

#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtGui/QShowEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"
#include "graph/system_profile.h"
#include "history/edit_gate.h"
#include "members/system_node_provider.h"
#include "members/system_profile_service.h"
#include "members/ui/system_removal_dialog.h"
#include "shell/color.h"
#include "systems/pinned_view.h"
#include "systems/system_session.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/editor_app_bar.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/readable_width_box.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::members::ui {

namespace {

constexpr int kNameMaxLength = 40;
constexpr int kTagMaxLength = 79;
// Tall enough for a comfortable click target in every look.
constexpr int kFieldHeight = 36;

std::string trimmedUtf8(const QString& text) { return toUtf8(text.trimmed()); }

// The system word of the container's terminology; the plain word when none is loaded.
std::string systemWord(state::Container& container, bool upper) {
    try {
        const Terminology terms = container.read(terminologyProvider);
        return upper ? terms.systemWordUpper() : terms.systemWordLower();
    } catch (const std::exception&) {
        return upper ? "SYSTEM" : "system";
    }
}

}  // namespace

SystemEditScreen::SystemEditScreen(state::Container& container,
                                   std::optional<willow::WillowAddress> address, QWidget* parent)
    : QWidget(parent), m_container(container), m_address(std::move(address)) {
    setObjectName(QStringLiteral("systemEditScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto registry = m_container.read(systems::systemRegistryProvider);
    const auto entry = m_address ? registry->entryFor(*m_address) : std::nullopt;
    m_editable = m_address && history::isSystemEditable(*m_address, entry);
    if (entry) m_systemName = entry->name;
    if (m_systemName.empty() && m_address) m_systemName = m_address->namespace_hex().substr(0, 16);

    QPointer<SystemEditScreen> self(this);
    if (!m_editable) {
        m_bar = new widgets::EditorAppBar(
            toQString(systemWord(m_container, false)).left(1).toUpper() +
                toQString(systemWord(m_container, false)).mid(1) + tr(" details"),
            [] { return []() -> QCoro::Task<bool> { co_return false; }(); });
        column->addWidget(m_bar);
        auto* notice = new QLabel(tr("This system is read-only. Browse its cards from the table."));
        notice->setObjectName(QStringLiteral("systemReadOnlyNotice"));
        notice->setWordWrap(true);
        notice->setContentsMargins(16, 16, 16, 16);
        widgets::setTextRole(notice, widgets::TextColorRole::Secondary);
        column->addWidget(notice);
        column->addStretch(1);
        m_bar->saveButton()->hide();
        return;
    }
    m_bar = new widgets::EditorAppBar(tr("EDIT ") + toQString(systemWord(m_container, true)),
                                      [self]() -> QCoro::Task<bool> {
                                          if (!self) co_return false;
                                          co_return co_await self->requestSave();
                                      });
    column->addWidget(m_bar);
    buildForm();
    load();
}

SystemEditScreen::~SystemEditScreen() { *m_alive = false; }

void SystemEditScreen::buildForm() {
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("systemEditScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget();
    form->setObjectName(QStringLiteral("systemEditForm"));
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(16, 12, 16, 24);
    rows->setSpacing(6);

    const auto addLine = [&](Field field, const QString& label, const char* name, int maxLength,
                             const QString& hint) {
        rows->addWidget(widgets::sectionLabel(label.toUpper()));
        auto* edit = new QLineEdit();
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(label);
        edit->setMinimumHeight(kFieldHeight);
        if (maxLength > 0) edit->setMaxLength(maxLength);
        if (!hint.isEmpty()) edit->setPlaceholderText(hint);
        connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
        rows->addWidget(edit);
        m_fields[field] = edit;
        return edit;
    };
    const QString word = toQString(systemWord(m_container, false));
    addLine(Name, word.left(1).toUpper() + word.mid(1) + tr(" name"), "systemNameField",
            kNameMaxLength, tr("System"));
    addLine(Tag, tr("System tag"), "systemTagField", kTagMaxLength, {});
    addLine(Pronouns, tr("Pronouns"), "systemPronounsField", 0, {});

    rows->addWidget(widgets::sectionLabel(tr("DESCRIPTION")));
    auto* description = new QPlainTextEdit();
    description->setObjectName(QStringLiteral("systemDescriptionField"));
    description->setAccessibleName(tr("Description"));
    description->setFixedHeight(description->fontMetrics().lineSpacing() * 6 + 12);
    connect(description, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    rows->addWidget(description);
    m_fields[Description] = description;

    QLineEdit* color =
        addLine(Color, tr("Accent color"), "systemColorField", 0, QStringLiteral("#rrggbb"));
    // The field shares its row with a swatch of the parsed colour that opens the picker.
    rows->removeWidget(color);
    auto* colorRow = new QHBoxLayout();
    colorRow->addWidget(color, 1);
    m_swatch = new QToolButton();
    m_swatch->setObjectName(QStringLiteral("systemColorSwatch"));
    m_swatch->setAccessibleName(tr("System accent"));
    m_swatch->setFixedSize(44, 44);
    m_swatch->setIconSize(QSize(32, 32));
    colorRow->addWidget(m_swatch);
    rows->addLayout(colorRow);
    connect(m_swatch, &QToolButton::clicked, this, [this] {
        QPointer<SystemEditScreen> guard(this);
        widgets::showColorPickerDialog(
            this, tr("System accent"), parsedColor(), [guard](std::optional<shell::Argb> picked) {
                if (!guard || !picked) return;
                guard->setText(Color, toQString(shell::colorToHex(*picked)));
            });
    });
    addLine(AvatarUrl, tr("Avatar URL"), "systemAvatarUrlField", 0, QStringLiteral("https://..."));
    addLine(BannerUrl, tr("Banner URL"), "systemBannerUrlField", 0, QStringLiteral("https://..."));
    addLine(CardArtUrl, tr("Card art URL"), "systemCardArtUrlField", 0,
            QStringLiteral("https://..."));

    rows->addSpacing(8);
    QLineEdit* pkId = addLine(PkId, tr("PluralKit system ID"), "systemPkIdField", 0, {});
    pkId->setFont(QFont(QStringLiteral("Consolas"), 13));
    connect(pkId, &QLineEdit::textEdited, this, [this] {
        m_verifyMessage->clear();
        m_verifyMessage->hide();
    });
    auto* pkButtons = new QHBoxLayout();
    m_verify = new QPushButton(tr("VERIFY"));
    m_verify->setObjectName(QStringLiteral("systemPkVerify"));
    widgets::setButtonRole(m_verify, widgets::ButtonRole::Outlined);
    m_unlink = new QPushButton(tr("UNLINK"));
    m_unlink->setObjectName(QStringLiteral("systemPkUnlink"));
    widgets::setButtonRole(m_unlink, widgets::ButtonRole::Text);
    pkButtons->addWidget(m_verify);
    pkButtons->addWidget(m_unlink);
    pkButtons->addStretch(1);
    rows->addLayout(pkButtons);
    m_invalidId = new QLabel(tr("Invalid PK ID - use a 5-6 char short ID or a UUID"));
    m_invalidId->setObjectName(QStringLiteral("systemPkInvalid"));
    m_invalidId->setWordWrap(true);
    widgets::setTextRole(m_invalidId, widgets::TextColorRole::Danger);
    rows->addWidget(m_invalidId);
    m_verifyMessage = new QLabel();
    m_verifyMessage->setObjectName(QStringLiteral("systemPkVerifyMessage"));
    m_verifyMessage->setWordWrap(true);
    m_verifyMessage->hide();
    rows->addWidget(m_verifyMessage);
    QPointer<SystemEditScreen> self(this);
    connect(m_verify, &QPushButton::clicked, this, [self] {
        [](QPointer<SystemEditScreen> screen) -> QCoro::Task<void> {
            try {
                if (screen) co_await screen->verifyPkId();
            } catch (...) {
                log(LogLevel::Warning, "SystemEditScreen", "verify failed");
            }
        }(self);
    });
    connect(m_unlink, &QPushButton::clicked, this, [this] {
        setText(PkId, QString());
        m_verifyMessage->clear();
        m_verifyMessage->hide();
    });

    m_status = new QLabel();
    m_status->setObjectName(QStringLiteral("systemEditStatus"));
    m_status->setWordWrap(true);
    widgets::setTextRole(m_status, widgets::TextColorRole::Danger);
    m_status->hide();
    rows->addSpacing(8);
    rows->addWidget(m_status);

    rows->addSpacing(16);
    m_delete = new QPushButton(tr("Delete %1").arg(toQString(systemWord(m_container, false))));
    m_delete->setObjectName(QStringLiteral("systemDeleteButton"));
    widgets::setButtonRole(m_delete, widgets::ButtonRole::Danger);
    connect(m_delete, &QPushButton::clicked, this, [self] {
        [](QPointer<SystemEditScreen> screen) -> QCoro::Task<void> {
            try {
                if (screen) co_await screen->deleteSystem();
            } catch (...) {
                log(LogLevel::Warning, "SystemEditScreen", "removing the system failed");
            }
        }(self);
    });
    rows->addWidget(m_delete, 0, Qt::AlignLeft);
    rows->addStretch(1);

    scroll->setWidget(new widgets::ReadableWidthBox(form, 320, 720, 760));
    layout()->addWidget(scroll);
}

QString SystemEditScreen::text(Field field) const {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(m_fields[field])) return plain->toPlainText();
    if (auto* line = qobject_cast<QLineEdit*>(m_fields[field])) return line->text();
    return {};
}

void SystemEditScreen::setText(Field field, const QString& text) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(m_fields[field])) {
        plain->setPlainText(text);
    } else if (auto* line = qobject_cast<QLineEdit*>(m_fields[field])) {
        line->setText(text);
    }
}

void SystemEditScreen::load() {
    const std::optional<graph::SystemProfile> profile = m_container.read(systems::systemProvider);
    const std::optional<graph::GraphNode> node = m_container.read(systemNodeProvider);
    std::array<QString, kFieldCount> texts{};
    if (profile) {
        // A node without a name loads an empty field; "System" stays a hint, never a value.
        const auto stored =
            node ? graph::textAt(node->properties.json(), "username") : std::nullopt;
        texts[Name] = stored ? toQString(*stored) : QString();
        const auto q = [](const std::optional<std::string>& v) {
            return v ? toQString(*v) : QString();
        };
        texts[Description] = q(profile->description);
        texts[Tag] = q(profile->tag);
        texts[Pronouns] = q(profile->pronouns);
        texts[Color] = q(profile->color);
        texts[AvatarUrl] = q(profile->avatarUrl);
        texts[BannerUrl] = q(profile->bannerUrl);
        texts[CardArtUrl] = q(profile->cardArtUrl);
        texts[PkId] = q(profile->pkSystemId);
        m_privacy = profile->pkSystemPrivacy;
    }
    for (int i = 0; i < kFieldCount; ++i) {
        setText(static_cast<Field>(i), texts[i]);
        m_initial[i] = text(static_cast<Field>(i));
    }
    m_loaded = true;
    refresh();
}

bool SystemEditScreen::hasUnsavedChanges() const {
    if (!m_loaded || !m_editable) return false;
    for (int i = 0; i < kFieldCount; ++i) {
        if (text(static_cast<Field>(i)) != m_initial[i]) return true;
    }
    return false;
}

shell::Argb SystemEditScreen::parsedColor() const {
    const std::string typed = trimmedUtf8(text(Color));
    return shell::colorFromHex(typed.empty() ? std::nullopt
                                             : std::optional<std::string_view>(typed));
}

void SystemEditScreen::refresh() {
    if (!m_loaded) return;
    QPixmap swatch(32, 32);
    swatch.fill(widgets::toQColor(parsedColor()));
    m_swatch->setIcon(QIcon(swatch));
    m_bar->setHasChanges(hasUnsavedChanges());
    const QString id = text(PkId).trimmed();
    const bool parses = graph::pkIdParse(toUtf8(id)).has_value();
    m_invalidId->setVisible(!id.isEmpty() && !parses);
    m_verify->setEnabled(parses && !m_busy);
    m_unlink->setVisible(!id.isEmpty());
    m_delete->setEnabled(!m_busy);
}

QCoro::Task<bool> SystemEditScreen::requestSave() {
    if (!m_loaded || !m_editable || !m_address || m_busy) co_return false;
    SystemProfileUpdate update;
    const std::string name = trimmedUtf8(text(Name));
    if (!name.empty()) update.name = name;
    update.description = toUtf8(text(Description));
    update.tag = trimmedUtf8(text(Tag));
    update.pronouns = trimmedUtf8(text(Pronouns));
    update.color = trimmedUtf8(text(Color));
    update.avatarUrl = trimmedUtf8(text(AvatarUrl));
    update.bannerUrl = trimmedUtf8(text(BannerUrl));
    if (text(CardArtUrl) != m_initial[CardArtUrl])
        update.cardArtUrl = trimmedUtf8(text(CardArtUrl));
    const std::string typedId = trimmedUtf8(text(PkId));
    const auto parsedId = graph::pkIdParse(typedId);
    const bool idRefused = !typedId.empty() && !parsedId;
    update.pkSystemId = typedId.empty() ? std::string()
                        : parsedId      ? parsedId->value
                                        : toUtf8(QString::fromStdString(typedId).toLower());
    update.pkSystemPrivacy = m_privacy;

    m_busy = true;
    refresh();
    const std::shared_ptr<bool> alive = m_alive;
    SystemProfileWriteResult result;
    try {
        auto& notifier = m_container.notifier(systems::syncNotifierProvider);
        auto writing =
            notifier.service(systemProfileServiceSlot)->updateSystemProfile(*m_address, update);
        result = co_await std::move(writing);
    } catch (const Error& e) {
        if (!*alive) co_return false;
        m_busy = false;
        log(LogLevel::Warning, "SystemEditScreen", "save failed: " + toUtf8(e.reason()));
        m_status->setText(tr("Couldn't save: %1").arg(e.reason()));
        m_status->show();
        refresh();
        co_return false;
    }
    if (!*alive) co_return true;
    m_busy = false;
    for (int i = 0; i < kFieldCount; ++i) m_initial[i] = text(static_cast<Field>(i));
    if (idRefused) {
        m_status->setText(
            tr("Saved on this device. PluralKit was not updated: the PluralKit "
               "system ID is not a 5-6 char short ID or a UUID."));
    } else if (result.push == SystemProfileWriteResult::Push::Failed) {
        m_status->setText(tr("Saved on this device. PluralKit was not updated: %1")
                              .arg(toQString(result.pushFailure)));
    } else {
        m_status->clear();
    }
    m_status->setVisible(!m_status->text().isEmpty());
    refresh();
    co_return true;
}

QCoro::Task<void> SystemEditScreen::verifyPkId() {
    if (!m_address || m_busy) co_return;
    m_busy = true;
    m_verify->setText(tr("VERIFYING…"));
    m_verifyMessage->hide();
    refresh();
    const std::shared_ptr<bool> alive = m_alive;
    PkSystemVerification outcome{true, "Network error during verify", {}};
    try {
        auto& notifier = m_container.notifier(systems::syncNotifierProvider);
        auto asking = notifier.service(systemProfileServiceSlot)
                          ->verifyPkSystemLink(*m_address, toUtf8(text(PkId)));
        outcome = co_await std::move(asking);
    } catch (const Error& e) {
        // Only a missing profile service gets here; the check itself answers every failure.
        log(LogLevel::Warning, "SystemEditScreen", "verify failed: " + toUtf8(e.reason()));
    }
    if (!*alive) co_return;
    m_busy = false;
    m_verify->setText(tr("VERIFY"));
    if (!outcome.compactId.empty()) setText(PkId, toQString(outcome.compactId));
    m_verifyMessage->setText(tr(outcome.message.c_str()));
    widgets::setTextRole(m_verifyMessage, outcome.isError ? widgets::TextColorRole::Danger
                                                          : widgets::TextColorRole::Accent);
    m_verifyMessage->show();
    refresh();
}

QCoro::Task<void> SystemEditScreen::deleteSystem() {
    if (!m_address || m_busy) co_return;
    const QString label = m_delete->text();
    const std::shared_ptr<bool> alive = m_alive;
    QPointer<SystemEditScreen> self(this);
    std::exception_ptr failure;
    bool removed = false;
    try {
        auto asking =
            confirmAndForgetSystem(this, m_container, *m_address, toQString(m_systemName));
        // The dialog is open now; the control shows the removal as running once it is confirmed.
        m_busy = true;
        m_delete->setText(tr("Deleting…"));
        refresh();
        removed = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive || !self) co_return;
    m_busy = false;
    m_delete->setText(label);
    refresh();
    if (removed || failure) widgets::popOrGoHome(this);
    if (failure) std::rethrow_exception(failure);
}

SystemEditPage::SystemEditPage(std::optional<willow::WillowAddress> routeAddress, QWidget* parent)
    : QWidget(parent), m_routeAddress(std::move(routeAddress)) {
    setObjectName(QStringLiteral("systemEditPage"));
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
}

SystemEditPage::~SystemEditPage() {
    // The editor's subscriptions end before the container they read goes away.
    delete m_guard;
}

void SystemEditPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_child) return;
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

void SystemEditPage::bind(state::Container& root) {
    if (m_child) return;
    m_child = systems::pinnedViewContainer(root, m_routeAddress, m_pinned);
    m_screen = new SystemEditScreen(*m_child, m_pinned);
    tambrel::ui::setContainerOf(m_screen, m_child.get());
    QPointer<SystemEditScreen> screen(m_screen);
    m_guard =
        new widgets::UnsavedEditsGuard([screen] { return screen && screen->hasUnsavedChanges(); },
                                       [screen]() -> QCoro::Task<bool> {
                                           if (!screen) co_return false;
                                           co_return co_await screen->requestSave();
                                       },
                                       m_screen, {}, this);
    layout()->addWidget(m_guard);
}

}  // namespace tambrel::members::ui
