/*
 * Builds the credits page, the privacy page and the small widgets they are made of. The credits
 * page puts its pieces into one scrolling column, and leaves two of them for later: the example
 * preview waits for the first show that finds a container, and the full credits list waits for the
 * first unfolding. Continue runs a detached coroutine that stores that the credits were seen and
 * then goes home, provided the page still exists by then. Timers and coroutines here can outlast
 * their widgets, so their callbacks check for that before touching any.
 */
#include "onboarding/ui/about_credits_page.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "core/async/task_helpers.h"
#include "core/ui/container_lookup.h"
#include "onboarding/credits_flag.h"
#include "onboarding/example_system.h"
#include "onboarding/ui/example_preview.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/build_info.h"
#include "shell/router.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {

namespace {

// A wrapped label that remembers the heights it gave for the last few widths. A column of
// wrapped labels is asked for each one's height many times over while the page is laid out, at
// a handful of widths, and a plain label shapes its whole text again for every question. The
// heights are kept only while everything they depend on stays as it was.
class WrappedText : public QLabel {
public:
    WrappedText(const QString& content, QWidget* parent) : QLabel(content, parent) {}

    // Compares the label's present state with the remembered one on every call, so no setter has
    // to announce a change. Const because layouts ask through a const interface, hence the mutable
    // cache.
    [[nodiscard]] int heightForWidth(int width) const override {
        const Shape now = shape();
        // Must come before the lookup, or a height worked out for the old text or font could be
        // returned. On the first call the list is empty, so even a match with the default Shape is
        // harmless.
        if (!(now == m_shape)) {
            m_shape = now;
            m_heights.clear();
        }
        for (const auto& [w, h] : m_heights) {
            if (w == width) return h;
        }
        const int height = QLabel::heightForWidth(width);
        // Drops the oldest entry, not the least recently used one, as a hit does not reorder the
        // list. With 300, 310, 320 and 330 kept, asking for 340 drops 300.
        if (m_heights.size() == kWidthsKept) m_heights.erase(m_heights.begin());
        m_heights.emplace_back(width, height);
        return height;
    }

private:
    static constexpr std::size_t kWidthsKept = 4;

    // Everything a label's height for a width depends on.
    struct Shape {
        // Another property that affects the height must be added here, in the comparison and in
        // shape(), or old heights survive a change to it.
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::AutoText;
        bool wordWrap = false;
        bool operator==(const Shape& o) const {
            return text == o.text && font == o.font && margins == o.margins && margin == o.margin &&
                   indent == o.indent && alignment == o.alignment && format == o.format &&
                   wordWrap == o.wordWrap;
        }
    };
    [[nodiscard]] Shape shape() const {
        // The values are matched to Shape's fields by position. `margin` and `indent` are both
        // int, so swapping them would still compile.
        return {QLabel::text(), font(),      contentsMargins(), margin(),
                indent(),       alignment(), textFormat(),      wordWrap()};
    }

    mutable Shape m_shape;
    mutable std::vector<std::pair<int, int>> m_heights;  // (width, height), the newest last
};

QLabel* text(const QString& content, QWidget* parent, shell::TextRole role,
             widgets::TextColorRole color, Qt::Alignment align = Qt::AlignCenter) {
    // The label gets a parent but no place in a layout; that is left to the caller.
    auto* label = new WrappedText(content, parent);
    label->setWordWrap(true);
    label->setAlignment(align);
    widgets::setTextStyle(label, role);
    widgets::setTextRole(label, color);
    return label;
}

// A scrolling column of at most 600 across, centred, as the first-run pages read.
QVBoxLayout* scrollingColumn(QWidget* page, QScrollArea** areaOut = nullptr) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(page);
    // Lets the holder follow the viewport's width; without it the holder would keep its own size
    // and the text would not wrap to the window.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(area);
    widgets::setSurfaceRole(body, widgets::SurfaceRole::Background);
    body->setMaximumWidth(600);
    auto* holder = new QWidget(area);
    auto* centring = new QHBoxLayout(holder);
    centring->addStretch(1);
    // With stretch 100 against 1 and 1, the body takes nearly all the width until it reaches its
    // maximum, and the side stretches share what is left. In a space of 1000 it gets 600 with
    // about 200 on each side; in a space of 400 it gets roughly 98 %.
    centring->addWidget(body, 100);
    centring->addStretch(1);
    area->setWidget(holder);
    outer->addWidget(area);
    if (areaOut) *areaOut = area;
    // The column belongs to `body`, not to the page. Widgets created with the page as parent are
    // moved under `body` when they are added to it.
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(32, 48, 32, 48);
    return column;
}

QString versionText() {
    const auto& info = shell::buildInfo();
    return QStringLiteral("v") + QString::fromStdString(info.version) + QStringLiteral(" · ") +
           QString::fromStdString(info.commit);
}

// The pill of CreditsContinueButton, with room around it for its glow.
class ContinuePill : public QWidget {
public:
    // The glow: the accent at 40 %, spread 2 and blurred over 20 (drawn as rings fading out).
    static constexpr int kGlowRoom = 12;
    // More rings make a smoother fade without a stronger glow, since the opacity is divided among
    // them.
    static constexpr int kGlowRings = 6;
    static constexpr double kGlowSpread = 2;
    static constexpr double kGlowOpacity = 0.4;
    static constexpr int kPadX = 28;
    static constexpr int kPadY = 16;
    static constexpr double kRadius = 32;

    ContinuePill(QString label, QWidget* parent) : QWidget(parent), m_text(std::move(label)) {
        setObjectName(QStringLiteral("creditsContinuePill"));
        widgets::setTextStyle(this, shell::TextRole::LabelLarge, -1, 700, 1.2);
        // A new look can change the font as well as the colours, so the size hint is announced as
        // stale in addition to the repaint. With `this` as context, the connection ends with the
        // pill.
        connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
            updateGeometry();
            update();
        });
    }
    [[nodiscard]] const QString& text() const { return m_text; }
    // The visible shape, which is smaller than the widget by the glow's margin on every side.
    // Painting and CreditsContinueButton::pillRect() both rely on it.
    [[nodiscard]] QRect pill() const {
        return rect().adjusted(kGlowRoom, kGlowRoom, -kGlowRoom, -kGlowRoom);
    }
    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // Adds 80 to the text's width and 56 to its height. A text of 90 x 20 gives a widget of
        // 170 x 76, in which pill() is 146 x 52.
        return {metrics.horizontalAdvance(m_text) + 2 * (kPadX + kGlowRoom),
                metrics.height() + 2 * (kPadY + kGlowRoom)};
    }
    // Keeps a layout from squeezing the pill below the size of its text.
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const shell::ThemeLook& look = widgets::currentThemeLook();
        const QRectF body(pill());
        // The radius cannot exceed half the height: a pill 52 high is drawn with 26 instead of 32,
        // which makes its ends full half circles.
        const double radius = std::min(kRadius, body.height() / 2);
        QColor glow = widgets::toQColor(look.accent);
        // The rings lie on top of each other, so each gets a sixth of the opacity, about 0.067.
        // Next to the pill all six overlap and add up to about 0.34; at the outer edge only one
        // remains.
        glow.setAlphaF(kGlowOpacity / kGlowRings);
        for (int ring = kGlowRings; ring >= 1; --ring) {
            // Ring 6 grows by 2 + 10 * 6 / 6 = 12, exactly the room kept around the pill, so
            // nothing is clipped; ring 1 grows by about 3.7. The radius grows by the same amount
            // to keep the outlines parallel.
            const double grow = kGlowSpread + (kGlowRoom - kGlowSpread) * ring / kGlowRings;
            p.setBrush(glow);
            p.drawRoundedRect(body.adjusted(-grow, -grow, grow, grow), radius + grow,
                              radius + grow);
        }
        // Drawn after the glow because each ring is a filled shape that also covers the pill's
        // area.
        p.setBrush(widgets::toQColor(look.accent));
        p.drawRoundedRect(body, radius, radius);
        p.setPen(widgets::toQColor(look.background));
        p.setFont(font());
        p.drawText(body, Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

}  // namespace

// ---- CreditsContinueButton --------------------------------------------------------------------

CreditsContinueButton::CreditsContinueButton(std::function<void()> onTap, QWidget* parent)
    : CreditsContinueButton(new ContinuePill(tr("Continue →"), nullptr), std::move(onTap), parent) {
}

// The public constructor makes the pill and delegates here, so that the same pointer can go both
// to the base class and to `m_pill`. The label passed on is "Continue" without the arrow that the
// pill shows.
CreditsContinueButton::CreditsContinueButton(QWidget* pill, std::function<void()> onTap,
                                             QWidget* parent)
    : LabeledTapSurface(tr("Continue"), pill, std::move(onTap), parent), m_pill(pill) {
    setObjectName(QStringLiteral("creditsContinue"));
    setRadius(ContinuePill::kRadius);
}

QRect CreditsContinueButton::pillRect() const {
    // The cast holds because the public constructor is the one caller of the private one and
    // passes a ContinuePill. Passing another widget there would break this and text().
    const auto* pill = static_cast<const ContinuePill*>(m_pill);
    // pill() is in the pill's own coordinates, so it is shifted by the pill's position: a 170 x 76
    // pill widget at (5, 0) gives a rectangle at (17, 12).
    return pill->pill().translated(pill->pos());
}

QString CreditsContinueButton::text() const { return static_cast<ContinuePill*>(m_pill)->text(); }

// ---- VersionCopyChip --------------------------------------------------------------------------

VersionCopyChip::VersionCopyChip(const QString& chipText, QWidget* parent, Clock& clock)
    : QWidget(parent), m_text(chipText), m_clock(clock) {
    setObjectName(QStringLiteral("versionCopyChip"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(m_text);
    m_label->setAlignment(Qt::AlignCenter);
    widgets::setTextStyle(m_label, shell::TextRole::LabelSmall, 11, -1, 2);
    widgets::setTextRole(m_label, widgets::TextColorRole::Tertiary);
    auto* surface = new widgets::LabeledTapSurface(
        tr("Copy version"), m_label, [this] { copy(); }, this);
    surface->setRadius(8);
    layout->addWidget(surface);
}

VersionCopyChip::~VersionCopyChip() {
    // Each reset removes its own id when it runs, so the ids left here are those still pending.
    for (const Clock::TimerId id : m_resets) m_clock.cancelTimer(id);
}

QString VersionCopyChip::shownText() const { return m_label->text(); }

void VersionCopyChip::copy() {
    // Takes the stored text, not the label's, which may read "Copied!" from an earlier tap.
    QGuiApplication::clipboard()->setText(m_text);
    m_copied = true;
    m_label->setText(tr("Copied!"));
    widgets::setTextRole(m_label, widgets::TextColorRole::Accent);
    QPointer<VersionCopyChip> self(this);
    // The delay must stay the same for all resets: the callback relies on them firing in the order
    // they were started. It also relies on startTimer returning, and its id being stored, before
    // the callback runs.
    m_resets.push_back(m_clock.startTimer(kCopiedMs, [self] {
        if (!self) return;
        // The first id is that of the timer now firing, as the earliest started is the first due.
        // It is removed before the check below, so that a reset with nothing to do still leaves
        // the list.
        self->m_resets.erase(self->m_resets.begin());
        // After taps at 0 and 1500 ms, the reset at 2000 restores the text and the one at 3500
        // stops here. With a further tap at 2500 the flag is set again, so the reset at 3500 ends
        // that display after one second.
        if (!self->m_copied) return;
        self->m_copied = false;
        self->m_label->setText(self->m_text);
        widgets::setTextRole(self->m_label, widgets::TextColorRole::Tertiary);
    }));
}

// ---- CreditsList ------------------------------------------------------------------------------

CreditsList::CreditsList(shell::Router* router, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("creditsList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The three helpers capture by reference and are used only while the constructor runs; none of
    // them is handed to a connection.
    auto heading = [&](const QString& title) {
        auto* label = text(title, this, shell::TextRole::TitleMedium,
                           widgets::TextColorRole::Accent, Qt::AlignLeft);
        // Comes on top of the column's own spacing of 8, so a heading stands further from the
        // section before it than rows stand from each other.
        column->addSpacing(8);
        column->addWidget(label);
    };
    auto small = [&](const QString& title) {
        auto* label = text(title, this, shell::TextRole::LabelSmall,
                           widgets::TextColorRole::Tertiary, Qt::AlignLeft);
        column->addSpacing(8);
        column->addWidget(label);
    };
    auto row = [&](const QString& title, const QString& subtitle) {
        column->addWidget(text(title, this, shell::TextRole::TitleSmall,
                               widgets::TextColorRole::Accent, Qt::AlignLeft));
        column->addWidget(text(subtitle, this, shell::TextRole::BodySmall,
                               widgets::TextColorRole::Tertiary, Qt::AlignLeft));
    };

    heading(tr("Tambrel contributors"));
    column->addWidget(text(tr("Tambrel is written and kept by its contributors, with thanks to "
                              "everyone who reports problems and suggests improvements."),
                           this, shell::TextRole::BodyMedium, widgets::TextColorRole::Secondary,
                           Qt::AlignLeft));

    small(tr("Libraries & protocols"));
    // Names given as QStringLiteral read the same in every language, while the descriptions go
    // through tr(). The Willow entry translates its name too, since it contains an ordinary "and".
    row(QStringLiteral("Qt 6"), tr("The windows, widgets and event loop of the application."));
    row(QStringLiteral("QCoro"), tr("Coroutines over Qt's asynchronous calls."));
    row(QStringLiteral("Boost.Asio & Boost.Beast"),
        tr("The local network sync server's sockets, HTTP and WebSocket."));
    row(QStringLiteral("OpenSSL"), tr("Hashes and signatures."));
    row(QStringLiteral("libsodium"), tr("Encryption of keys and credentials, guarded memory."));
    row(QStringLiteral("zlib"), tr("Compression of archives and snapshots."));
    row(QStringLiteral("nlohmann/json"), tr("Reading and writing JSON."));
    row(tr("Willow and Meadowcap"),
        tr("The data model and capabilities behind sync between devices."));

    small(tr("Policies"));
    auto* privacy = new QPushButton(tr("Privacy Policy"), this);
    privacy->setObjectName(QStringLiteral("privacyPolicyLink"));
    widgets::setButtonRole(privacy, widgets::ButtonRole::Text);
    privacy->setToolTip(tr("Read Tambrel's simple privacy policy"));
    // Without a router the button is still shown but has no click handler. The handler keeps the
    // bare pointer, so the router has to outlive this list.
    if (router) {
        connect(privacy, &QPushButton::clicked, this, [router] { router->push("/privacy"); });
    }
    column->addWidget(privacy, 0, Qt::AlignLeft);
    column->addWidget(text(tr("Read Tambrel's simple privacy policy"), this,
                           shell::TextRole::BodySmall, widgets::TextColorRole::Tertiary,
                           Qt::AlignLeft));
}

// ---- AboutCreditsPage -------------------------------------------------------------------------

AboutCreditsPage::AboutCreditsPage(shell::Router& router, QWidget* parent)
    : QWidget(parent), m_router(router) {
    setObjectName(QStringLiteral("aboutCreditsPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    QVBoxLayout* column = scrollingColumn(this);

    auto* title = text(QStringLiteral("TAMBREL"), this, shell::TextRole::DisplaySmall,
                       widgets::TextColorRole::Accent);
    widgets::setTextStyle(title, shell::TextRole::DisplaySmall, 40, -1, 8);
    title->setAccessibleName(QStringLiteral("TAMBREL"));
    column->addWidget(title);
    column->addSpacing(6);
    // The chip shows and copies this same string, so what is pasted matches what was on screen.
    column->addWidget(new VersionCopyChip(versionText(), this), 0, Qt::AlignCenter);
    column->addSpacing(32);

    m_continue = new CreditsContinueButton([this] { continueToHome(); }, this);
    column->addWidget(m_continue, 0, Qt::AlignCenter);
    column->addSpacing(24);
    // The example comes from the container of the window the page is shown in, so the preview
    // takes the place of this box on the first show.
    m_exampleHost = new QWidget(this);
    m_exampleHost->setObjectName(QStringLiteral("exampleHost"));
    // Keeps room for the preview before it exists. showEvent() lifts the minimum once there is a
    // preview; if none loads, the empty box keeps its 220.
    m_exampleHost->setMinimumHeight(220);
    auto* exampleColumn = new QVBoxLayout(m_exampleHost);
    exampleColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_exampleHost);
    column->addSpacing(48);

    column->addWidget(text(tr("Your story in the\npalm of your hand"), this,
                           shell::TextRole::HeadlineMedium, widgets::TextColorRole::Primary));
    column->addSpacing(20);
    column->addWidget(text(tr("Tambrel is an app for keeping track of a plural system: a "
                              "collection of members such as alters, made-up characters and "
                              "personalities, who is fronting and what happened."),
                           this, shell::TextRole::BodyLarge, widgets::TextColorRole::Secondary));
    column->addSpacing(12);
    column->addWidget(text(tr("It lives on your device, end-to-end encrypted, and syncs "
                              "everywhere you go. No server owns your data. No one can lock you "
                              "out."),
                           this, shell::TextRole::BodyLarge, widgets::TextColorRole::Secondary));
    column->addSpacing(32);

    auto* maker = new QFrame(this);
    widgets::setSurfaceRole(maker, widgets::SurfaceRole::Card);
    auto* makerColumn = new QVBoxLayout(maker);
    makerColumn->setContentsMargins(24, 24, 24, 24);
    auto* created = text(tr("CREATED BY"), maker, shell::TextRole::LabelSmall,
                         widgets::TextColorRole::Tertiary);
    widgets::setTextStyle(created, shell::TextRole::LabelSmall, 11, 600, 3);
    makerColumn->addWidget(created);
    makerColumn->addWidget(text(tr("The Tambrel contributors"), maker, shell::TextRole::TitleMedium,
                                widgets::TextColorRole::Primary));
    makerColumn->addWidget(text(tr("Free software: see the licence that comes with this copy of "
                                   "Tambrel."),
                                maker, shell::TextRole::BodySmall,
                                widgets::TextColorRole::Tertiary));
    column->addWidget(maker);
    column->addSpacing(24);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    widgets::setSurfaceRole(divider, widgets::SurfaceRole::Divider);
    column->addWidget(divider);
    column->addSpacing(12);

    m_toggle = new QPushButton(this);
    m_toggle->setObjectName(QStringLiteral("creditsToggle"));
    widgets::setButtonRole(m_toggle, widgets::ButtonRole::Text);
    m_toggle->setIconSize(QSize(18, 18));
    // A push button draws its icon before its text: the other direction puts it after.
    m_toggle->setLayoutDirection(QGuiApplication::isRightToLeft() ? Qt::LeftToRight
                                                                  : Qt::RightToLeft);
    connect(m_toggle, &QPushButton::clicked, this, [this] { toggleFullCredits(); });
    column->addWidget(m_toggle);
    column->addSpacing(12);

    // The card of the full credits is made folded and empty: its list (some twenty labels) is
    // built the first time the person unfolds it, so a start builds, styles and polishes none of
    // what it never shows.
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("fullCredits"));
    widgets::setSurfaceRole(box, widgets::SurfaceRole::Card);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(24, 24, 24, 24);
    m_credits = box;
    // Hides the box explicitly, which is the state fullCreditsShown() reads; the first toggle
    // therefore unfolds it.
    m_credits->setVisible(false);
    column->addWidget(box);
    column->addSpacing(32);
    // Takes up spare height at the end, so on a tall window the pieces above are not spread apart.
    column->addStretch(1);
    // The toggle has neither text nor icon until this call, which needs `m_toggle` to be set
    // already.
    setCreditsToggle(false);
}

// Asks whether the box itself was hidden. isVisible() would also be false while the page is not on
// screen, and an unfolded box would then count as folded.
bool AboutCreditsPage::fullCreditsShown() const { return !m_credits->isHidden(); }

void AboutCreditsPage::toggleFullCredits() {
    const bool show = !fullCreditsShown();
    // Later toggles only hide and show the same list. It joins the layout before the box is made
    // visible, so the box first appears with its content.
    if (show && m_creditsList == nullptr) {
        m_creditsList = new CreditsList(&m_router, m_credits);
        m_credits->layout()->addWidget(m_creditsList);
    }
    m_credits->setVisible(show);
    setCreditsToggle(show);
}

void AboutCreditsPage::setCreditsToggle(bool shown) {
    // The arrow is an icon after the words, so a screen reader reads only the words.
    m_toggle->setText(shown ? tr("Hide the full credits") : tr("Show the full credits"));
    m_toggle->setIcon(
        widgets::icon(shown ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
                      widgets::toQColor(widgets::currentThemeLook().textSecondary), 18));
}

void AboutCreditsPage::showEvent(QShowEvent* event) {
    // A page can be shown many times, but the preview is made once. When there is no container or
    // the example does not load, the pointer stays null and the next show tries again. The
    // constructor could not do this, as the container is looked up through the widget tree the
    // page is placed in.
    if (!m_examplePreview) {
        if (state::Container* container = tambrel::ui::containerOf(this)) {
            if (auto example = loadExampleSystem(*container)) {
                m_examplePreview = new ExamplePreview(*example, m_exampleHost);
                // From here the preview decides the height; keeping 220 would leave a gap under a
                // shorter one.
                m_exampleHost->setMinimumHeight(0);
                m_exampleHost->layout()->addWidget(m_examplePreview);
                // Shown with the page, not a turn of the event loop later (as a layout shows a
                // child added to a visible parent): a later show lays the page out once more and
                // moves everything below the preview after the page's first frame.
                m_examplePreview->show();
            }
        }
    }
    QWidget::showEvent(event);
}

void AboutCreditsPage::continueToHome() {
    // Ignores a second tap while the first is still storing, so one visit does not navigate twice.
    if (m_continuing) return;
    state::Container* container = tambrel::ui::containerOf(this);
    if (!container) return;
    // Set only after a container was found, so a call that returned early does not block the next
    // one. It stays set when the coroutine gets through, and is cleared only on an exception.
    m_continuing = true;
    // The page holds the one shared pointer to this flag as a member, so the weak pointer expires
    // when the page is destroyed.
    std::weak_ptr<bool> alive = m_alive;
    shell::Router* router = &m_router;
    QPointer<AboutCreditsPage> self(this);
    // The lambda captures nothing and gets everything as parameters, because these are copied into
    // the coroutine's frame, whereas captures would die with the temporary lambda while the
    // coroutine is suspended. The container is passed by reference and is not kept alive by this,
    // so it has to last until the storing is done.
    startDetached(
        [](state::Container& c, std::weak_ptr<bool> life, shell::Router* r,
           QPointer<AboutCreditsPage> page) -> QCoro::Task<void> {
            bool stored = false;
            try {
                auto marking = markCreditsSeen(c);
                stored = co_await std::move(marking);
            } catch (...) {
                // Lets the person tap Continue again after an exception. The page may have gone
                // during the wait, hence the check. Rethrowing passes the error on to
                // startDetached and skips the navigation.
                if (page) page->m_continuing = false;
                throw;
            }
            // If the page was closed during the wait, the person has already gone elsewhere and
            // must not be pulled home. This also covers the router pointer, which is only promised
            // to outlive the page.
            if (life.expired() || !page) co_return;
            // The window's snack bar outlives this page, so the sentence stays in view on the
            // page the person goes on to.
            if (!stored) widgets::showFailureSnackBar(page, widgets::settingNotSavedSentence());
            // Reached whether or not the flag was stored: true goes home silently, false goes home
            // with the notice, and only an exception stays on the page. The notice comes first
            // because it needs the page, which may not survive the navigation.
            r->replace("/");
        }(*container, alive, router, self),
        "onboarding", "credits continue");
}

// ---- PrivacyPolicyPage ------------------------------------------------------------------------

PrivacyPolicyPage::PrivacyPolicyPage(shell::Router& router, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("privacyPolicyPage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* bar = new QHBoxLayout();
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("privacyBack"));
    back->setText(QStringLiteral("←"));
    back->setToolTip(tr("Back"));
    // Capturing by reference refers to the router itself, not to the constructor's parameter, so
    // it stays valid for as long as the router lives.
    connect(back, &QToolButton::clicked, this, [&router] { router.maybePop(); });
    bar->addWidget(back);
    auto* title = new QLabel(tr("PRIVACY POLICY"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, 16, -1, 3);
    // The stretch gives the title all the remaining width, which keeps the back button at the
    // leading edge.
    bar->addWidget(title, 1);
    outer->addLayout(bar);

    auto* box = new QFrame(this);
    box->setMaximumWidth(760);
    widgets::setSurfaceRole(box, widgets::SurfaceRole::Card);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(24, 24, 24, 24);
    auto* policy = new richtext::ui::RichTextView(
        QStringLiteral("# Tambrel Privacy Policy\n\nWe do not collect any personal data from you."),
        this);
    policy->setObjectName(QStringLiteral("privacyPolicyText"));
    boxColumn->addWidget(policy);
    // Centred between two stretches rather than by alignment: an aligned widget gets its size
    // hint, which for wrapped text is narrow and too short for the text at that width.
    auto* centred = new QHBoxLayout();
    centred->addStretch(1);
    // Same scheme as in scrollingColumn(), here with a limit of 760. On a page 1000 wide, 968
    // remain inside the margins, so the box gets 760 and about 104 stay free on each side.
    centred->addWidget(box, 100);
    centred->addStretch(1);
    outer->addLayout(centred);
    // Takes the height left over, so the card stays under the title bar instead of stretching down
    // the page.
    outer->addStretch(1);
}

}  // namespace tambrel::onboarding::ui
