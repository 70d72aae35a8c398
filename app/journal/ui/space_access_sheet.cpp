/*
 * Lets the user change who may enter a space by editing a draft and writing it on save. Controls
 * change m_draft and then call refresh(), which sets the radios and builds the sections below them
 * again from the draft, the sharing lists and the saving state. save() writes a copy of the draft
 * to the graph and then republishes it to friends if there is a sharing service; a failure in
 * either step keeps the sheet open with a message. The sheet can be destroyed while save() is
 * waiting, so its members are off limits after the waits until that has been checked.
 */
#include "journal/ui/space_access_sheet.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/shown_reason.h"
#include "core/text.h"
#include "history/edit_gate.h"
#include "shell/friendly_error.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/bottom_sheet.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::journal::ui {

namespace {

constexpr double kSheetRadius = 16;

struct VisibilityText {
    SpaceVisibility visibility;
    const char* title;
    const char* subtitle;
};
// The radios appear in this order. A visibility without an entry here would get no radio, and
// radio() would return null for it.
constexpr VisibilityText kVisibilities[] = {
    {SpaceVisibility::Local, QT_TRANSLATE_NOOP("SpaceAccessSheet", "Local"),
     QT_TRANSLATE_NOOP("SpaceAccessSheet", "Only this system. Nothing is shared online.")},
    {SpaceVisibility::Public, QT_TRANSLATE_NOOP("SpaceAccessSheet", "Public"),
     QT_TRANSLATE_NOOP("SpaceAccessSheet", "Friends in the selected buckets can join instantly.")},
    {SpaceVisibility::Hangout, QT_TRANSLATE_NOOP("SpaceAccessSheet", "Hangout"),
     QT_TRANSLATE_NOOP("SpaceAccessSheet",
                       "Visible to selected buckets. Friends knock; you approve entry.")},
    {SpaceVisibility::Private, QT_TRANSLATE_NOOP("SpaceAccessSheet", "Private"),
     QT_TRANSLATE_NOOP("SpaceAccessSheet", "Only invited friends can see or join it.")},
};

// Turns a failure into the sentence that ends the message in the sheet. An Error of kind Other
// gives its own reason; any other exception gets the general text for its kind.
QString reasonOf(const std::exception& error) {
    // A republish that failed carries its sentence already; other failures of our own say why
    // in their reason, without the lead that names their kind.
    if (const auto* own = dynamic_cast<const Error*>(&error);
        own && shell::failureKindOf(&error) == shell::FailureKind::Other) {
        return shownReason(*own);
    }
    return toQString(shell::failureReason(shell::failureKindOf(&error)));
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// Tells whether the system on view may be written. A writer that is not writable or a missing
// registry answers no at once. The address is the writer's target if it has one, else the active
// system, and without either the answer is no.
bool viewedSystemEditable(state::Container& container) {
    const history::ContainerWriter writer = container.read(history::containerWriterProvider);
    if (!writer.writable) return false;
    const auto registry = container.read(systems::systemRegistryProvider);
    if (!registry) return false;
    const std::optional<systems::WillowAddress> address =
        writer.targetAddress ? writer.targetAddress : registry->activeAddress();
    return address && history::isSystemEditable(*address, registry->entryFor(*address));
}

// The draft is made from m_space because the space parameter has been moved from. Initialisation
// follows the order of declaration, so m_space must be declared before m_draft, and m_otherSystem
// before m_sharing.
SpaceAccessSheet::SpaceAccessSheet(state::Container& container, Space space, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog),
      m_container(container),
      m_space(std::move(space)),
      m_draft(SpaceAccessDraft::fromSpace(m_space)),
      // Buckets and friends are those of the active system: a panel on another system gets
      // none of them to choose from, and its save republishes nothing of the active one.
      m_otherSystem(container.read(history::containerWriterProvider).targetAddress.has_value()),
      m_sharing(m_otherSystem ? nullptr : container.read(spaceSharingProvider)) {
    setObjectName(QStringLiteral("spaceAccessSheet"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The sheet deletes itself when it closes, so a caller that keeps a pointer to it needs one
    // that notices, such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 12, 0, 12);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent; setWidget() below hands it to the scroll area.
    auto* body = new QWidget();
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 8, 20, 8);
    column->setSpacing(6);

    auto* title = new QLabel(tr("Space access"), body);
    title->setObjectName(QStringLiteral("spaceAccessTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);

    for (const VisibilityText& v : kVisibilities) {
        auto* radio = new QRadioButton(tr(v.title), body);
        radio->setObjectName(QStringLiteral("spaceAccessRadio_") + toQString(nameOf(v.visibility)));
        // Set before the handler is connected, so showing the first choice does not count as a
        // change.
        radio->setChecked(m_draft.visibility == v.visibility);
        radio->setMinimumHeight(28);
        column->addWidget(radio);
        auto* subtitle = new QLabel(tr(v.subtitle), body);
        subtitle->setWordWrap(true);
        subtitle->setContentsMargins(26, 0, 0, 4);
        widgets::setTextRole(subtitle, widgets::TextColorRole::Secondary);
        column->addWidget(subtitle);
        const SpaceVisibility visibility = v.visibility;
        // Choosing one radio also unchecks another, and both emit toggled. The one switched off is
        // ignored, as is a choice the draft already holds, so one click leads to one refresh().
        connect(radio, &QRadioButton::toggled, this, [this, visibility](bool on) {
            if (!on || m_draft.visibility == visibility) return;
            m_draft.visibility = visibility;
            refresh();
        });
        m_radios[v.visibility] = radio;
    }

    m_unavailable = new QLabel(body);
    m_unavailable->setObjectName(QStringLiteral("spaceAccessUnavailable"));
    m_unavailable->setWordWrap(true);
    widgets::setTextRole(m_unavailable, widgets::TextColorRole::Secondary);
    column->addWidget(m_unavailable);

    // The changing sections have a widget of their own, so refresh() can clear them without
    // touching the radios or buttons, and section() can search there alone.
    auto* sections = new QWidget(body);
    m_sections = new QVBoxLayout(sections);
    m_sections->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sections);

    m_message = new QLabel(body);
    m_message->setObjectName(QStringLiteral("spaceAccessMessage"));
    m_message->setWordWrap(true);
    widgets::setTextRole(m_message, widgets::TextColorRole::Danger);
    column->addWidget(m_message);
    column->addStretch(1);

    m_save = new QPushButton(tr("Save space access"), body);
    m_save->setObjectName(QStringLiteral("spaceAccessSave"));
    widgets::setButtonRole(m_save, widgets::ButtonRole::Filled);
    connect(m_save, &QPushButton::clicked, this, [this] {
        // The lambda captures nothing and takes the sheet as an argument: arguments are copied
        // into the coroutine's frame, while captures would live in a lambda object that is gone
        // once this statement ends.
        startDetached(
            [](SpaceAccessSheet* s) -> QCoro::Task<void> {
                QPointer<SpaceAccessSheet> self(s);
                (void)co_await self->save();
            }(this),
            "journal", "save space access");
    });
    column->addWidget(m_save);
    m_cancel = new QPushButton(tr("Cancel"), body);
    m_cancel->setObjectName(QStringLiteral("spaceAccessCancel"));
    widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(m_cancel);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    // Must come last, as it writes to the radios, both labels, the sections and both buttons.
    refresh();
}

QRadioButton* SpaceAccessSheet::radio(SpaceVisibility visibility) const {
    const auto it = m_radios.find(visibility);
    return it == m_radios.end() ? nullptr : it->second;
}

QWidget* SpaceAccessSheet::section(const char* name) const {
    return m_sections->parentWidget()->findChild<QWidget*>(QString::fromLatin1(name));
}

// Adds a titled box at the end of the sections and returns it for the caller to fill. Its layout
// is a QVBoxLayout, and the knock and approval rows below rely on that in their casts.
QWidget* SpaceAccessSheet::heading(const QString& text, const char* name) {
    auto* box = new QWidget();
    box->setObjectName(QString::fromLatin1(name));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 8, 0, 0);
    rows->setSpacing(4);
    auto* label = new QLabel(text, box);
    widgets::setTextStyle(label, shell::TextRole::TitleSmall);
    rows->addWidget(label);
    m_sections->addWidget(box);
    return box;
}

// Brings the whole sheet in line with m_draft, m_saving and m_failure, so code that changes one of
// these calls it afterwards. The sharing lists are read again on each call.
void SpaceAccessSheet::refresh() {
    for (auto& [visibility, radio] : m_radios) {
        radio->setEnabled(!m_saving);
        // setChecked() would otherwise emit toggled and run the handler as if the user had
        // clicked. The earlier blocking state is put back, not simply switched off.
        const bool was = radio->blockSignals(true);
        radio->setChecked(m_draft.visibility == visibility);
        radio->blockSignals(was);
    }
    // The call often comes from a check box or button inside these sections, whose signal is still
    // being delivered, so it must not be destroyed on the spot.
    widgets::clearLayoutLater(m_sections);
    const SpaceAccessSections shown = accessSectionsFor(m_draft);
    // m_sharing is null for a panel on another system, and that counts as not available.
    bool available = m_sharing && m_sharing->available();
    std::vector<SharingFriend> friends;
    std::vector<SharingAudience> audiences;
    bool unreadable = false;
    if (available) {
        // A failed read must not take the sheet down. It is logged, and the sections are left out
        // as they are when there is no sharing; the draft keeps its ids, so saving does not drop
        // them.
        try {
            friends = m_sharing->activeFriends();
            audiences = m_sharing->privacyAudiences();
        } catch (const std::exception& error) {
            logError("journal", std::string("space access lists: ") + error.what());
            unreadable = true;
            available = false;
        }
    }
    // Without sharing the lists would be empty as if nobody were there: the notice says why.
    m_unavailable->setText(
        m_otherSystem
            ? tr("Privacy buckets and friends are chosen for the system that is open now, not "
                 "this one, so none are listed here. Open this system to choose them; the "
                 "visibility you pick is kept with the space.")
        : unreadable
            ? tr("Your friends and privacy buckets could not be read just now, so none are listed "
                 "here. What this space already allows is kept when you save; open this sheet "
                 "again to retry.")
            : tr("Sharing with friends is not available yet on this device, so there are no "
                 "privacy buckets or friends to choose here. The visibility you pick is kept "
                 "with the space."));
    // The other system is tested first in the text above: sharing is null there too, and the
    // notice would otherwise blame the device. The text is set even when the label stays hidden.
    m_unavailable->setVisible(!available);

    if (available && shown.buckets) {
        QWidget* box = heading(tr("Visible to these privacy buckets"), "spaceAccessBuckets");
        for (const SharingAudience& audience : audiences) {
            auto* check = new QCheckBox(toQString(audience.name), box);
            check->setMinimumHeight(28);
            check->setProperty("bucketId", toQString(audience.id));
            // Checked before the connection is made, so filling the list does not toggle the
            // draft.
            check->setChecked(contains(m_draft.bucketIds, audience.id));
            check->setEnabled(!m_saving);
            // The lists are local to this call while the handler runs later, so it needs its own
            // copy of the id.
            const std::string id = audience.id;
            connect(check, &QCheckBox::toggled, this, [this, id] {
                m_draft.toggleBucket(id);
                refresh();
            });
            box->layout()->addWidget(check);
        }
    }
    if (available && shown.invites) {
        QWidget* box = heading(tr("Invited friends can enter directly"), "spaceAccessInvites");
        for (const SharingFriend& f : friends) {
            auto* check = new QCheckBox(toQString(f.label), box);
            check->setMinimumHeight(28);
            check->setProperty("friendId", toQString(f.id));
            check->setChecked(contains(m_draft.invitedFriendIds, f.id));
            check->setEnabled(!m_saving);
            const std::string id = f.id;
            connect(check, &QCheckBox::toggled, this, [this, id] {
                // This changes the draft alone; nothing is written until save().
                m_draft.toggleInvite(id);
                refresh();
            });
            box->layout()->addWidget(check);
        }
    }
    if (available && shown.knocks) {
        QWidget* box = heading(tr("Knocks"), "spaceAccessKnocks");
        // The rows come from the friends list, which has the labels. A knock from an id that is
        // not in it gets no row and stays in the draft.
        for (const SharingFriend& f : friends) {
            if (!m_draft.knockRequests.contains(f.id)) continue;
            auto* row = new QHBoxLayout();
            row->addWidget(new QLabel(toQString(f.label), box), 1);
            auto* approve = new QPushButton(tr("Approve"), box);
            approve->setObjectName(QStringLiteral("spaceAccessApprove"));
            approve->setProperty("friendId", toQString(f.id));
            approve->setEnabled(!m_saving);
            auto* dismiss = new QPushButton(tr("Dismiss"), box);
            dismiss->setObjectName(QStringLiteral("spaceAccessDismiss"));
            dismiss->setProperty("friendId", toQString(f.id));
            dismiss->setEnabled(!m_saving);
            widgets::setButtonRole(dismiss, widgets::ButtonRole::Text);
            const std::string id = f.id;
            connect(approve, &QPushButton::clicked, this, [this, id] {
                m_draft.approveKnock(id);
                refresh();
            });
            connect(dismiss, &QPushButton::clicked, this, [this, id] {
                m_draft.dismissKnock(id);
                refresh();
            });
            row->addWidget(approve);
            row->addWidget(dismiss);
            // QLayout has no addLayout(), hence the cast to the type heading() installs.
            static_cast<QVBoxLayout*>(box->layout())->addLayout(row);
        }
    }
    if (available && shown.approved) {
        QWidget* box = heading(tr("Approved entry"), "spaceAccessApproved");
        for (const SharingFriend& f : friends) {
            // As with the knocks, the order is that of the friends list and not the order of
            // approval.
            if (!contains(m_draft.approvedFriendIds, f.id)) continue;
            auto* row = new QHBoxLayout();
            row->addWidget(new QLabel(toQString(f.label), box), 1);
            auto* remove = new QPushButton(tr("Remove access"), box);
            remove->setObjectName(QStringLiteral("spaceAccessRemove"));
            remove->setProperty("friendId", toQString(f.id));
            remove->setEnabled(!m_saving);
            widgets::setButtonRole(remove, widgets::ButtonRole::Text);
            const std::string id = f.id;
            connect(remove, &QPushButton::clicked, this, [this, id] {
                m_draft.removeApproval(id);
                refresh();
            });
            row->addWidget(remove);
            static_cast<QVBoxLayout*>(box->layout())->addLayout(row);
        }
    }
    // A message stays through later changes to the draft and goes when the next save starts.
    m_message->setVisible(m_failure.has_value());
    m_message->setText(m_failure.value_or(QString()));
    m_save->setText(m_saving ? tr("Saving…") : tr("Save space access"));
    m_save->setEnabled(!m_saving);
    m_cancel->setEnabled(!m_saving);
}

// Writes the draft and then republishes, and gives true only if neither step failed. A second call
// while one is running returns false and starts nothing. If the write fails, republishing is
// skipped. If only republishing fails, the space is already saved, but the sheet stays open with a
// message and the result is false.
QCoro::Task<bool> SpaceAccessSheet::save() {
    if (m_saving) co_return false;
    m_saving = true;
    m_failure.reset();
    refresh();
    // Taken before the first wait: it expires with the sheet, and that is how the code after the
    // waits learns that the sheet is gone.
    std::weak_ptr<bool> alive = m_alive;
    // What the later steps need is read or copied here, while the sheet is sure to exist. The
    // shared pointer also keeps the sharing service alive until republishing is done.
    const bool editable = viewedSystemEditable(m_container);
    const std::string spaceId = m_space.id;
    const SpaceAccessDraft draft = m_draft;
    std::shared_ptr<SpaceSharing> sharing = m_sharing;
    std::optional<QString> failure;
    try {
        auto writing = history::writeGraph<bool>(
            m_container,
            [editable, spaceId, draft](systems::SyncNotifier&,
                                       systems::SyncScope scope) -> QCoro::Task<bool> {
                auto saving = saveSpaceAccess(std::move(scope), editable, spaceId, draft);
                co_await std::move(saving);
                co_return true;
            });
        const std::optional<bool> written = co_await std::move(writing);
        // An empty result means the write was not carried out. Throwing sends it through the same
        // handler as a real failure, so it is logged and shown too.
        if (!written) throw SpaceAccessRefused();
    } catch (const std::exception& error) {
        logError("journal", std::string("save space access: ") + error.what());
        failure = tr("Couldn't save space access — ") + reasonOf(error);
    }
    // For a panel on another system sharing is null, so the save ends with the write.
    if (!failure && sharing) {
        try {
            auto publishing = sharing->republish();
            co_await std::move(publishing);
        } catch (const std::exception& error) {
            logError("journal", std::string("republish after space access: ") + error.what());
            failure = tr("Saved permissions may still need to reach friends: ") + reasonOf(error);
        }
    }
    // If the sheet was destroyed during a wait, the write and the republishing have still run to
    // their end. The outcome is returned without touching a member.
    if (!alive.lock()) co_return !failure;
    // Cleared before refresh(), which would otherwise leave the controls disabled and the button
    // on its saving text.
    m_saving = false;
    m_failure = failure;
    refresh();
    if (failure) co_return false;
    // The sheet goes: the window says that the change was kept.
    widgets::showAppSnackBar(parentWidget() ? parentWidget() : this, tr("Space access saved."));
    accept();
    co_return true;
}

void SpaceAccessSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kSheetRadius, widgets::currentThemeLook().surface);
}

void SpaceAccessSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    // The sheet takes 85 percent of the height of the parent's window, cut to whole pixels: 810
    // gives 688. Without a parent it is 520 high. This is worked out on each show, so a window
    // resized in between is taken into account.
    const int tall = host ? static_cast<int>(host->height() * 0.85) : 520;
    setFixedHeight(tall);
    widgets::placeAsBottomSheet(*this, tall);
}

}  // namespace tambrel::journal::ui
