/*
 * Builds the bottom sheet that shows how sync is doing, and two smaller pieces that other screens
 * can show as well. The constructor lays out the fixed frame and binds rebuild() to the registry.
 * rebuild() empties m_body, fills it from a new summary and notes in m_timed the labels whose
 * words depend on the clock. Between rebuilds a timer calls retime(), which rewrites those labels
 * alone. The wording comes from the sync status texts; tones, marks and layout are chosen here.
 */
#include "online/ui/sync_status_sheet.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "core/ui/provider_binding.h"
#include "online/sync_status.h"
#include "online/ui/sync_cloud_icon.h"
#include "online/ui/sync_servers_sheet.h"
#include "online/ui/sync_status_texts.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "widgets/bottom_sheet.h"
#include "widgets/cloud_backup_card.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/sync_ring_painter.h"

namespace tambrel::online::ui {

namespace {

constexpr double kTopRadius = 20;
constexpr double kMaxHeightShare = 0.85;

// Idle, pending and busy share the live tone, so a waiting row differs from a resting one by its
// words, not its colour.
QColor toneOf(SyncProviderHealth health) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    if (health == SyncProviderHealth::error) return widgets::toQColor(look.danger);
    if (health == SyncProviderHealth::offline) return widgets::toQColor(look.textTertiary);
    return widgets::toQColor(look.live);
}

// A filled circle in a tone, holding the sync cloud or an icon.
class ToneCircle : public QWidget {
public:
    ToneCircle(int size, QColor tone, std::optional<CloudGlyph> glyph, widgets::IconKind icon,
               QWidget* parent)
        : QWidget(parent), m_tone(tone), m_glyph(glyph), m_icon(icon) {
        setFixedSize(size, size);
        setObjectName(QStringLiteral("syncToneCircle"));
        // Which mark it draws, for the screen's checks (it is painted, not a child).
        if (glyph) {
            setProperty("tbGlyph", static_cast<int>(*glyph));
        } else {
            setProperty("tbIcon", static_cast<int>(icon));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_tone;
        fill.setAlphaF(0.16f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
        // A quarter of the size stays free on each side, so the mark takes the middle half: 38 px
        // in the header's 76 px circle, 18 px in a row's 36 px one.
        const QRectF inner = QRectF(rect()).adjusted(width() * 0.25, height() * 0.25,
                                                     -width() * 0.25, -height() * 0.25);
        if (m_glyph) {
            paintSyncCloud(painter, inner, *m_glyph, m_tone);
        } else {
            painter.drawPixmap(inner.topLeft(),
                               widgets::iconPixmap(m_icon, m_tone, static_cast<int>(inner.width()),
                                                   devicePixelRatioF()));
        }
    }

private:
    QColor m_tone;
    std::optional<CloudGlyph> m_glyph;
    widgets::IconKind m_icon;
};

// The rows do not draw the online and icloud answers, since providerRow gives those two a
// CloudGlyph. The return after the switch covers a value that matches no case.
widgets::IconKind iconFor(SyncProviderId id) {
    switch (id) {
        case SyncProviderId::online:
        case SyncProviderId::icloud:
            return widgets::IconKind::Cloud;
        case SyncProviderId::pluralkit:
            return widgets::IconKind::Sync;
        case SyncProviderId::cloudkit:
            return widgets::IconKind::Headphones;
        case SyncProviderId::imageUploads:
            return widgets::IconKind::Image;
        case SyncProviderId::tallowquill:
            return widgets::IconKind::Forum;
        case SyncProviderId::tallowQuillUpstream:
            return widgets::IconKind::Sparkle;
    }
    return widgets::IconKind::Cloud;
}

QLabel* text(const QString& value, QWidget* parent, widgets::TextColorRole role,
             shell::TextRole style) {
    auto* label = new QLabel(value, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    widgets::setTextStyle(label, style);
    return label;
}

// Builds one provider's card from a status that is read once, here; a change in the registry means
// a new row from rebuild(). An empty open leaves the button out.
QWidget* providerRow(const SyncProviderStatus& status, int64_t nowMs, QWidget* parent,
                     const std::function<void()>& open) {
    const SyncProviderDescriptor& descriptor = syncProviderDescriptor(status.provider);
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("syncProviderRow:") +
                       QString::fromStdString(toString(status.provider)));
    widgets::setSurfaceRole(row, widgets::SurfaceRole::Card);
    if (status.health == SyncProviderHealth::error) {
        row->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; }")
                               .arg(row->objectName(), toneOf(status.health).name()));
    }
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 10, 12, 10);
    line->setSpacing(12);
    // The two cloud services are drawn as clouds: the online service with its sync arrows.
    std::optional<CloudGlyph> cloud;
    if (status.provider == SyncProviderId::online) cloud = CloudGlyph::sync;
    if (status.provider == SyncProviderId::icloud) cloud = CloudGlyph::outline;
    line->addWidget(new ToneCircle(36, toneOf(status.health), cloud, iconFor(status.provider), row),
                    0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* titleLine = new QHBoxLayout();
    // The descriptors name each connection in English; the row reads them in the screen's
    // language.
    // One line, cut with an ellipsis: a long name leaves the badge its room.
    auto* title = new widgets::ElidedLabel(
        QCoreApplication::translate("SyncProviders", descriptor.title.c_str()), 1, row);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(title, shell::TextRole::TitleSmall);
    title->setObjectName(QStringLiteral("syncProviderTitle"));
    titleLine->addWidget(title, 1);
    // The badge needs both conditions: an outbound provider of another kind gets none.
    if (descriptor.kind == SyncProviderKind::pluralPlatform &&
        descriptor.direction == SyncDirection::outbound) {
        titleLine->addWidget(text(QObject::tr("ONE-WAY OUT"), row,
                                  widgets::TextColorRole::Secondary, shell::TextRole::LabelSmall));
    }
    column->addLayout(titleLine);
    auto* statusLine =
        text(providerStatusLine(status, nowMs), row,
             status.health == SyncProviderHealth::error ? widgets::TextColorRole::Primary
                                                        : widgets::TextColorRole::Secondary,
             shell::TextRole::BodySmall);
    statusLine->setObjectName(QStringLiteral("syncProviderStatus"));
    if (status.health == SyncProviderHealth::error) {
        QPalette palette = statusLine->palette();
        palette.setColor(QPalette::WindowText, toneOf(status.health));
        statusLine->setPalette(palette);
    }
    column->addWidget(statusLine);
    auto* description =
        text(QCoreApplication::translate("SyncProviders", descriptor.description.c_str()), row,
             widgets::TextColorRole::Tertiary, shell::TextRole::BodySmall);
    description->setObjectName(QStringLiteral("syncProviderDescription"));
    column->addWidget(description);
    // The way into the connection comes after what the row says about it.
    if (open) {
        auto* opener = new QPushButton(QObject::tr("Open"), row);
        opener->setObjectName(QStringLiteral("syncProviderOpen"));
        widgets::setButtonRole(opener, widgets::ButtonRole::Text);
        // row is the context object, so the connection ends when the row is deleted. open is
        // copied into the connection.
        QObject::connect(opener, &QPushButton::clicked, row, open);
        column->addWidget(opener, 0, Qt::AlignLeft);
    }
    line->addLayout(column, 1);
    return row;
}

}  // namespace

const state::Provider<SyncRowOpeners> syncRowOpenersProvider{
    "syncRowOpenersProvider", [](state::Ref&) { return SyncRowOpeners(); }};

// The order matters near the end: rebuild() works on m_body and its layout, so both exist before
// the binding is set up.
SyncStatusSheet::SyncStatusSheet(state::Container& container, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog),
      m_container(container),
      m_clock(*container.read(systems::clockProvider)) {
    setObjectName(QStringLiteral("syncStatusSheet"));
    // Leaves the corners outside the rounded surface see-through; paintEvent draws the surface
    // itself.
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 10, 20, 24);
    auto* handle = new QFrame(this);
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                              .arg(widgets::toQColor(widgets::currentThemeLook().border).name()));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    auto* scroller = new QScrollArea(this);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setAttribute(Qt::WA_TranslucentBackground);
    m_body = new QWidget(scroller);
    // Installs itself as m_body's layout, so the pointer is not kept. rebuild() casts that layout
    // to QVBoxLayout without a check: change the two together.
    new QVBoxLayout(m_body);
    scroller->setWidget(m_body);
    // The sheet paints its own surface; neither the scroll area nor the body may cover it
    // (setWidget turns the body's fill on).
    scroller->viewport()->setAutoFillBackground(false);
    m_body->setAutoFillBackground(false);
    column->addWidget(scroller, 1);
    // Outside the body, which is rebuilt as the registry changes.
    auto* servers = new QPushButton(tr("Sync servers and LAN"), this);
    servers->setObjectName(QStringLiteral("openSyncServers"));
    servers->setIcon(widgets::icon(widgets::IconKind::Tune,
                                   widgets::toQColor(widgets::currentThemeLook().accent), 18));
    widgets::setButtonRole(servers, widgets::ButtonRole::Text);
    connect(servers, &QPushButton::clicked, this,
            [this] { showSyncServersSheet(this, m_container); });
    column->addWidget(servers, 0, Qt::AlignHCenter);

    // Names the registry alone. A change of the openers shows at the next rebuild, and the server
    // copy card follows the active system through a binding of its own.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, syncStatusRegistryProvider);
    armRetime();
}

SyncStatusSheet::~SyncStatusSheet() {
    // The timer's callback captures this, so a pending timer must not outlive the sheet. 0 means
    // that none is pending.
    if (m_retime != 0) m_clock.cancelTimer(m_retime);
}

// Only the lines that name a time are written again: the rows and their buttons stay, so the
// focus and the hover stay where they are.
void SyncStatusSheet::armRetime() {
    // Each run arms the next, so at most one timer is pending. The id is cleared first because
    // that timer has already fired and must not be cancelled later. With this 20 s step a line
    // turns to "1m ago" about 20 s late at worst.
    m_retime = m_clock.startTimer(kRetimeMs, [this] {
        m_retime = 0;
        retime();
        armRetime();
    });
}

void SyncStatusSheet::retime() {
    const int64_t now = m_clock.nowMs();
    for (const TimedLine& line : m_timed) {
        // The QPointer is null once its label has been deleted; such a line is skipped.
        if (line.label) line.label->setText(line.text(now));
    }
}

void SyncStatusSheet::rebuild() {
    auto* layout = static_cast<QVBoxLayout*>(m_body->layout());
    // The old rows go at once: their only buttons open a sheet over this one and return.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deleting a layout item does not delete the widget it holds, so widgets are deleted by
        // hand. The header is a nested layout whose labels belong to m_body, hence the inner loop.
        // That loop goes one level deep, so the header may hold widgets only: those of a layout
        // inside it would stay behind.
        delete item->widget();
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) {
                delete child->widget();
                delete child;
            }
        }
        delete item;
    }
    layout->setSpacing(8);
    // Their labels are gone by now; entries kept here would pile up with each rebuild.
    m_timed.clear();
    const SyncStatusSummary summary = summarize(m_container.read(syncStatusRegistryProvider));
    // One reading serves the whole rebuild, so the header and the rows count from the same moment.
    const int64_t now = m_clock.nowMs();

    auto* header = new QVBoxLayout();
    header->setSpacing(6);
    header->addWidget(new ToneCircle(76, toneOf(summary.overall), headerGlyph(summary.overall),
                                     widgets::IconKind::Cloud, m_body),
                      0, Qt::AlignHCenter);
    // No activity is passed, so a busy sheet is titled "Syncing now", without a direction or a
    // percentage.
    auto* title = text(syncStatusSentence(summary.overall, summary.errorCount, std::nullopt),
                       m_body, widgets::TextColorRole::Primary, shell::TextRole::TitleMedium);
    title->setObjectName(QStringLiteral("syncSheetTitle"));
    title->setAlignment(Qt::AlignHCenter);
    header->addWidget(title);
    auto* subtitle = text(sheetSubtitle(summary, now), m_body, widgets::TextColorRole::Secondary,
                          shell::TextRole::BodySmall);
    subtitle->setObjectName(QStringLiteral("syncSheetSubtitle"));
    subtitle->setAlignment(Qt::AlignHCenter);
    // summary is captured by copy, since the function runs after this call has returned. It keeps
    // the figures of this rebuild; only the time it is given moves on.
    m_timed.push_back({subtitle, [summary](int64_t at) { return sheetSubtitle(summary, at); }});
    header->addWidget(subtitle);
    layout->addLayout(header);

    if (summary.listed.empty()) {
        auto* empty = text(tr("Link a system and this fills in on its own."), m_body,
                           widgets::TextColorRole::Tertiary, shell::TextRole::BodySmall);
        empty->setObjectName(QStringLiteral("syncSheetEmpty"));
        empty->setAlignment(Qt::AlignHCenter);
        layout->addWidget(empty);
    }
    const SyncRowOpeners openers = m_container.read(syncRowOpenersProvider);
    for (const auto& status : sheetOrder(summary.listed)) {
        std::function<void()> open;
        // An entry may hold an empty function, and calling one throws std::bad_function_call, so
        // it counts as no opener. The opener is copied into open because openers is gone by the
        // time the button is pressed.
        if (const auto it = openers.byProvider.find(status.provider);
            it != openers.byProvider.end() && it->second) {
            // Opened over this sheet, never over the row (rows go when the registry changes).
            open = [this, opener = it->second] { opener(m_container, this); };
        }
        QWidget* row = providerRow(status, now, m_body, open);
        // Finds the label by the name providerRow gives it; if the two names part, the line is
        // still shown but its time stands still. status is copied because the ordered list lives
        // only as long as this loop.
        if (auto* line = row->findChild<QLabel*>(QStringLiteral("syncProviderStatus"))) {
            m_timed.push_back(
                {line, [status](int64_t at) { return providerStatusLine(status, at); }});
        }
        layout->addWidget(row);
    }
    // Where the active system's data lives; takes no space until its storage is reported.
    layout->addWidget(newServerCopyCard(m_container, m_body));
    layout->addWidget(widgets::newCloudBackupCard(false, m_body));
    if (!summary.listed.empty()) {
        auto* footnote = text(tr("Syncs automatically in response to your actions."), m_body,
                              widgets::TextColorRole::Tertiary, shell::TextRole::BodySmall);
        footnote->setObjectName(QStringLiteral("syncSheetFootnote"));
        footnote->setAlignment(Qt::AlignHCenter);
        layout->addWidget(footnote);
    }
    // Takes up the spare height, so a short list keeps to the top.
    layout->addStretch(1);
}

void SyncStatusSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void SyncStatusSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this);
    // At most 85 % of the window; the body scrolls beyond that.
    if (QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr) {
        const int most = static_cast<int>(window->height() * kMaxHeightShare);
        if (height() > most) {
            // Moves the top down by the height that is cut, so the bottom edge stays put. In an
            // 800 px window most is 680: a 740 px sheet at y 60 goes to y 120, its bottom still at
            // 800.
            setGeometry(x(), y() + height() - most, width(), most);
        }
    }
}

// open() returns at once, so the caller goes on while the sheet is up. The returned pointer is
// valid until the sheet closes and deletes itself. The parent is the whole window around context,
// the one whose height showEvent measures; a null context means no parent and no height cap.
SyncStatusSheet* showSyncStatusSheet(QWidget* context, state::Container& container) {
    auto* sheet = new SyncStatusSheet(container, context != nullptr ? context->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    sheet->open();
    return sheet;
}

// The card keeps itself current through its own binding, so it works outside the sheet too. The
// container is captured by reference and must outlive the card.
QWidget* newServerCopyCard(state::Container& container, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("serverCopyCard"));
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(12, 10, 12, 10);
    auto* icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("serverCopyMark"));
    auto* column = new QVBoxLayout();
    auto* title =
        text(QString(), card, widgets::TextColorRole::Primary, shell::TextRole::TitleSmall);
    auto* body =
        text(QString(), card, widgets::TextColorRole::Secondary, shell::TextRole::BodySmall);
    column->addWidget(title);
    column->addWidget(body);
    line->addWidget(icon, 0, Qt::AlignTop);
    line->addLayout(column, 1);
    // The binding is given card, not parent, because the labels it writes to go when the card
    // goes. They start empty and get their words in the function below.
    auto* binding = new tambrel::ui::ProviderBinding(card, container);
    binding->rebuildOn(
        [card, icon, title, body, &container] {
            const auto active = container.read(systems::activeAddressProvider);
            const SyncStatusState& state = container.read(syncStatusRegistryProvider);
            // No active system and a system the registry does not know both give end(), which
            // hides the card.
            const auto it =
                active ? state.systems.find(active->address.key()) : state.systems.end();
            // Comes before the early return, so a switch to an unknown system hides the card
            // instead of leaving the last system's words in view.
            card->setVisible(it != state.systems.end());
            if (it == state.systems.end()) return;
            const bool mirrored = it->second.mode == SyncSystemStorageMode::mirrored;
            const QColor color = widgets::toQColor(widgets::currentThemeLook().textSecondary);
            icon->setPixmap(widgets::iconPixmap(
                mirrored ? widgets::IconKind::CloudDone : widgets::IconKind::Phone, color, 20));
            title->setText(mirrored ? QObject::tr("Server copy") : QObject::tr("No server copy"));
            body->setText(mirrored ? QObject::tr("This system has an encrypted copy on the cloud.")
                                   : QObject::tr("This system lives only on this device."));
        },
        syncStatusRegistryProvider, systems::activeAddressProvider);
    return card;
}

QWidget* newConnectionsStorageLine(bool syncedThroughOnline, QWidget* parent) {
    auto* line = text(connectionsStorageText(syncedThroughOnline), parent,
                      widgets::TextColorRole::Tertiary, shell::TextRole::BodySmall);
    line->setObjectName(QStringLiteral("connectionsStorageLine"));
    // Has to follow text(), which sets the style. Changing a copy of the label's font keeps its
    // other traits and replaces the size alone.
    QFont small = line->font();
    small.setPointSizeF(11);
    line->setFont(small);
    return line;
}

}  // namespace tambrel::online::ui
