/*
 * Builds the groups screen: a bar with back, pull and new buttons above a scrolled column that
 * holds one replaceable body widget. The page shows no groups until bind() stores a container;
 * from then on a change of the groups list remakes the body through rebuild(), and a change of the
 * installed pull updates the bar through refreshPull(). A pull runs as a detached coroutine that
 * can outlast the page, so it checks the page again after resuming. Rows take what they need from
 * their group at construction and push paths that addGroupScreens() registers.
 */
#include "tags/ui/groups_page.h"

#include <QtCore/QPointer>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShowEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "core/ui/screen_registry.h"
#include "fronts/group_record.h"
#include "images/image_download.h"
#include "images/remote_image_cache.h"
#include "images/ui/remote_image_view.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "tags/ui/group_edit_page.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/skeleton_view.h"
#include "widgets/small_pieces.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::tags::ui {

// The default is an empty std::function, which converts to false; refreshPull() and pull() both
// test for that before offering or calling it.
const state::Provider<PkGroupsPull> pkGroupsPullProvider{
    "pkGroupsPullProvider", [](state::Ref&) { return PkGroupsPull(); }};

namespace {

// The router is looked up from the widget at the moment of the tap; where none is found, the tap
// does nothing.
void openLocation(const QWidget* context, const std::string& location) {
    if (shell::Router* router = widgets::routerOf(context)) router->push(location);
}

// The round avatar of a group row: its colour, with the icon link's picture over it when it
// loads, else the label's first character in white.
class GroupAvatar : public QWidget {
public:
    // Colour and initial are set whatever becomes of the picture, so a group with no icon, a null
    // cache or a failed load still has something to paint.
    GroupAvatar(state::Container& container, const fronts::Group& group, QWidget* parent)
        : QWidget(parent),
          m_color(widgets::toQColor(group.color)),
          m_initial(groupInitial(toQString(group.shownName()))) {
        setObjectName(QStringLiteral("groupAvatar"));
        setFixedSize(40, 40);
        if (group.icon) {
            if (auto cache = container.read(images::avatarCacheManagerProvider)) {
                // This view serves as a loader. As a child it goes away with the avatar, and
                // paintEvent() takes its picture instead of letting it draw itself.
                m_remote = new images::ui::RemoteImageView(cache, *group.icon,
                                                           images::browserImageHeaders(), this);
                // Twice the fixed side of 40, which leaves spare detail for a screen drawn at
                // scale 2.
                m_remote->setDecodeWidth(80);
                // An explicit hide() keeps the child hidden when the row appears; otherwise it
                // would be shown along with its parent, on top of the painted circle.
                m_remote->hide();
                connect(m_remote, &images::ui::RemoteImageView::pictureChanged, this,
                        [this] { update(); });
            }
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        p.fillPath(circle, m_color);
        if (m_remote && !m_remote->picture().isNull()) {
            // Cover: the picture fills the circle from its middle, its proportions kept.
            const QImage& picture = m_remote->picture();
            // A 200x100 picture in the 40x40 avatar scales to 80x40 and is drawn at x = (40 - 80)
            // / 2 = -20, y = 0, so 20 is cut off on the left and on the right.
            const QSizeF cover =
                QSizeF(picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            // Set before drawing, because the scaled picture covers the whole square and would
            // otherwise paint the corners outside the circle.
            p.setClipPath(circle);
            p.drawImage(
                QRectF(QPointF((width() - cover.width()) / 2, (height() - cover.height()) / 2),
                       cover),
                picture);
            return;
        }
        QFont font = p.font();
        font.setPixelSize(17);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, m_initial);
    }

private:
    QColor m_color;
    QString m_initial;
    images::ui::RemoteImageView* m_remote = nullptr;
};

// One group: avatar, label, description on one line and a chevron; a tap opens its editor.
class GroupRow : public QFrame {
public:
    // A group id of "a1" gives "/group/a1/edit", the shape registered in addGroupScreens(); the
    // two must change together.
    GroupRow(state::Container& container, const fronts::Group& group, QWidget* parent)
        : QFrame(parent), m_location("/group/" + group.id + "/edit") {
        setObjectName(QStringLiteral("groupRow"));
        setCursor(Qt::PointingHandCursor);
        // A plain frame takes no keyboard focus by default; without this the row could not be
        // tabbed to and keyPressEvent() would not open it.
        setFocusPolicy(Qt::StrongFocus);
        const QString label = toQString(group.shownName());
        setAccessibleName(label);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 12, 10);
        row->setSpacing(14);
        row->addWidget(new GroupAvatar(container, group, this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(label, this);
        title->setObjectName(QStringLiteral("groupRowTitle"));
        widgets::setTextStyle(title, shell::TextRole::TitleSmall);
        texts->addWidget(title);
        if (group.desc) {
            // Left without text because its width is unknown before layout; resizeEvent() and
            // showEvent() fill it from m_full.
            m_subtitle = new QLabel(this);
            m_subtitle->setObjectName(QStringLiteral("groupRowSubtitle"));
            // Line breaks and runs of spaces collapse to single spaces, so a description written
            // over several lines still fits a one-line label.
            m_full = toQString(*group.desc).simplified();
            widgets::setTextRole(m_subtitle, widgets::TextColorRole::Secondary);
            texts->addWidget(m_subtitle);
        }
        row->addLayout(texts, 1);
        auto* chevron = new QLabel(this);
        chevron->setPixmap(widgets::iconPixmap(
            widgets::IconKind::ChevronRight,
            widgets::toQColor(widgets::currentThemeLook().textTertiary), 20, devicePixelRatioF()));
        row->addWidget(chevron);
    }
    [[nodiscard]] const std::string& location() const { return m_location; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        if (m_subtitle) {
            // Eliding starts from the full text each time, so a row that grows gets its words
            // back. The floor of 40 leaves some room while the label has little or no width.
            const int room = std::max(40, m_subtitle->width());
            m_subtitle->setText(m_subtitle->fontMetrics().elidedText(m_full, Qt::ElideRight, room));
        }
    }
    void showEvent(QShowEvent* event) override {
        QFrame::showEvent(event);
        // Covers a row shown while its label is still empty; text already set by a resize is left
        // alone.
        if (m_subtitle && m_subtitle->text().isEmpty()) {
            m_subtitle->setText(m_subtitle->fontMetrics().elidedText(
                m_full, Qt::ElideRight, std::max(40, m_subtitle->width())));
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release and inside the row, so dragging off before letting go cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->pos())) {
            openLocation(this, m_location);
            return;
        }
        QFrame::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
            event->key() == Qt::Key_Space) {
            openLocation(this, m_location);
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::string m_location;
    QLabel* m_subtitle = nullptr;
    QString m_full;
};

// The label comes back without a parent; the caller must add it to a layout, which hands it to the
// widget that layout belongs to.
QLabel* centredText(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(24, 24, 24, 24);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

}  // namespace

QString groupInitial(const QString& label) {
    if (label.isEmpty()) return QStringLiteral("?");
    // Works on graphemes because one visible character may take several code units: an "e"
    // followed by a combining acute accent has its boundary at 2, and both units are kept.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, label);
    const qsizetype end = finder.toNextBoundary();
    // toNextBoundary() answers -1 when it finds none, hence the fallback to one code unit.
    // Upper-casing can lengthen the result: "ß" becomes "SS".
    return label.left(end > 0 ? end : 1).toUpper();
}

GroupsPage::GroupsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("groupsPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(8);
    bar->addWidget(new widgets::RoundBackButton(this));
    bar->addSpacing(6);
    auto* title = new QLabel(tr("GROUPS"), this);
    title->setObjectName(QStringLiteral("groupsTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    bar->addWidget(title, 1);
    // Ring and button sit side by side in the bar, and refreshPull() shows at most one of them.
    m_ring = new widgets::SmallSpinner(18, this);
    m_ring->setObjectName(QStringLiteral("groupsPullRing"));
    m_ring->hide();
    bar->addWidget(m_ring);
    m_pull = new QToolButton(this);
    m_pull->setObjectName(QStringLiteral("groupsPull"));
    m_pull->setToolTip(tr("Pull from PluralKit"));
    m_pull->setAccessibleName(tr("Pull from PluralKit"));
    m_pull->setIcon(widgets::lookIcon(widgets::IconKind::Sync, &shell::ThemeLook::textPrimary, 22));
    m_pull->setIconSize(QSize(22, 22));
    // The click doesn't wait for the pull: the coroutine is started detached, and pull() reports
    // its own failures to the user.
    QPointer<GroupsPage> self(this);
    connect(m_pull, &QToolButton::clicked, this, [self] {
        if (self) startDetached(self->pull(), "tags", "pull groups from PluralKit");
    });
    bar->addWidget(m_pull);
    m_new = new QToolButton(this);
    m_new->setObjectName(QStringLiteral("groupsNew"));
    m_new->setToolTip(tr("New group"));
    m_new->setAccessibleName(tr("New group"));
    m_new->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::textPrimary, 22));
    m_new->setIconSize(QSize(22, 22));
    connect(m_new, &QToolButton::clicked, this, [this] { openLocation(this, "/group/new"); });
    bar->addWidget(m_new);
    layout->addLayout(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("groupsScroll"));
    // Lets the list follow the viewport's width, which is what resizes the rows and so elides
    // their descriptions again.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    m_column = new QVBoxLayout(list);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    // No container is bound yet, so this hides both the pull button and the ring.
    refreshPull();
}

// Deleted before the base destructor removes the child widgets, so no provider change can call
// rebuild() or refreshPull() on a page half taken down. The pointer is null if the page was never
// bound, which delete accepts.
GroupsPage::~GroupsPage() { delete m_binding; }

void GroupsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Later shows keep the first binding. If no container is found, m_container stays null and the
    // next show tries again.
    if (m_container) return;
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

void GroupsPage::bind(state::Container& container) {
    if (m_container) return;
    // Stored before the binding exists because rebuild() dereferences it unchecked. It is a bare
    // pointer, so the container must outlive the page.
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { rebuild(); }, fronts::groupsProvider);
    m_binding->rebuildOn([this] { refreshPull(); }, pkGroupsPullProvider);
}

void GroupsPage::refreshPull() {
    // Hidden until a pull is installed.
    const bool offered = m_container && static_cast<bool>(m_container->read(pkGroupsPullProvider));
    // Three outcomes: no pull installed hides both widgets, an idle page shows the button, a busy
    // one shows the ring in its place.
    m_pull->setVisible(offered && !m_busy);
    m_pull->setEnabled(!m_busy);
    m_ring->setVisible(offered && m_busy);
}

QCoro::Task<void> GroupsPage::pull() {
    // The busy test makes a second call during a running pull end at once instead of starting
    // another.
    if (!m_container || m_busy) co_return;
    // A copy held in the coroutine frame, so the function stays alive across the await even if the
    // provider's value is replaced meanwhile.
    const PkGroupsPull run = m_container->read(pkGroupsPullProvider);
    if (!run) co_return;
    QPointer<GroupsPage> self(this);
    // Set before the first suspension; set any later, another click could slip past the test
    // above.
    m_busy = true;
    refreshPull();
    QString message;
    try {
        auto pulling = run(*m_container);
        message = co_await std::move(pulling);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logError("tags", "Pulling groups failed: " + describeException(error));
        // The page may have been destroyed during the await, in which case the failure is just
        // logged.
        if (self) {
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(error, "reach PluralKit")));
        }
    }
    // Nothing of the page may be touched between the await and this check, since "this" may be
    // gone by now.
    if (!self) co_return;
    m_busy = false;
    refreshPull();
    // After a failure the message is still empty, so the failure snack bar isn't followed by a
    // second one.
    if (!message.isEmpty()) widgets::showAppSnackBar(this, message);
}

void GroupsPage::rebuild() {
    // Deleting at once also takes the old body out of the column. Pointers obtained from body() or
    // to its rows don't survive a rebuild.
    delete m_body;
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("groupsBody"));
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto groups = m_container->read(fronts::groupsProvider);
    // The order matters: value() is read in the branches reached when the list is neither loading
    // nor failed.
    if (groups.isLoading()) {
        auto* loading = new widgets::SkeletonRowList(7, 12, 32, true, tr("Loading"));
        loading->setContentsMargins(16, 0, 16, 0);
        column->addWidget(loading);
        column->addStretch(1);
    } else if (groups.hasError()) {
        column->addWidget(
            centredText(toQString(shell::friendlyErrorSentence(groups.error(), "load your groups")),
                        "groupsError"));
        column->addStretch(1);
    } else if (groups.value().empty()) {
        column->addWidget(centredText(tr("No groups yet. Tap + to create one."), "groupsEmpty"));
        column->addStretch(1);
    } else {
        // Puts dividers between rows but not before the first: three groups get two dividers.
        bool first = true;
        for (const fronts::Group& group : groups.value()) {
            if (!first) {
                auto* divider = new QFrame(m_body);
                divider->setObjectName(QStringLiteral("groupsDivider"));
                divider->setFixedHeight(1);
                widgets::setSurfaceRole(divider, widgets::SurfaceRole::Divider);
                column->addWidget(divider);
            }
            first = false;
            column->addWidget(new GroupRow(*m_container, group, m_body));
        }
        column->addStretch(1);
    }
    // Added once it is filled; this gives the body its parent, which owns it from here on.
    m_column->addWidget(m_body);
}

void addGroupScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/groups", [](const tambrel::ui::ScreenRequest&) { return new GroupsPage(); });
    screens.add("/group/new", [](const tambrel::ui::ScreenRequest&) -> QWidget* {
        return new GroupEditPage(std::nullopt);
    });
    // The id taken from the path picks the group to edit, while "/group/new" passes nullopt
    // because there is no group yet.
    screens.add("/group/:id/edit", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        return new GroupEditPage(request.match.param("id"));
    });
}

}  // namespace tambrel::tags::ui
