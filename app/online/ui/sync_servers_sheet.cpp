/*
 * Builds a frameless, translucent dialog with the server section above the LAN card in one
 * scrolling column, and paints its own surface behind them. The constructor fixes the layout once;
 * each show then sizes and places the dialog against the parent's window. showSyncServersSheet
 * adds modality and deletion on close.
 */
#include "online/ui/sync_servers_sheet.h"

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "online/ui/lan_sync_card.h"
#include "online/ui/sync_servers_section.h"
#include "systems/clock_provider.h"
#include "widgets/bottom_sheet.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::online::ui {

namespace {
constexpr double kTopRadius = 20;
constexpr double kMaxHeightShare = 0.9;
}  // namespace

SyncServersSheet::SyncServersSheet(state::Container& container, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("syncServersSheet"));
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 10, 20, 20);
    auto* scroller = new QScrollArea(this);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    // The sheet paints its own surface; the scroll area must not cover it.
    scroller->setAttribute(Qt::WA_TranslucentBackground);
    scroller->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroller);
    auto* column = new QVBoxLayout(body);
    column->setSpacing(12);
    m_servers = new SyncServersSection(container, body);
    column->addWidget(m_servers);
    m_lan = new LanSyncCard(container, body);
    column->addWidget(m_lan);
    // Takes up spare height, so the two cards stay together at the top instead of spreading out.
    column->addStretch(1);
    scroller->setWidget(body);
    body->setAutoFillBackground(false);  // setWidget turns it on
    outer->addWidget(scroller, 1);
    // Messages of the sheet show over it rather than under it.
    new widgets::SnackBarHost(this, *container.read(systems::clockProvider));
}

void SyncServersSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void SyncServersSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const int most = window != nullptr ? static_cast<int>(window->height() * kMaxHeightShare) : 640;
    widgets::placeAsBottomSheet(*this, most);
    // Trims an overlong sheet from the top, so its bottom edge stays put. With a window 800 high
    // the cap is 720: a sheet at y 100 and 900 high ends at 1000, and becomes y 280 and 720 high,
    // still ending at 1000.
    if (height() > most && window != nullptr) {
        setGeometry(x(), y() + height() - most, width(), most);
    }
}

SyncServersSheet* showSyncServersSheet(QWidget* context, state::Container& container) {
    auto* sheet = new SyncServersSheet(container, context != nullptr ? context->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    // open() returns at once, unlike exec(), so the caller gets a live sheet; the pointer stops
    // being valid once the sheet closes and is deleted.
    sheet->open();
    return sheet;
}

}  // namespace tambrel::online::ui
