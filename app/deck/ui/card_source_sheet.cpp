/*
 * Shows where a system's cards came from and decides, for two top-bar actions, whether that sheet,
 * the editor route or the settings open. Both actions find the container through the widget they
 * are given and look up a registry entry: openSystemEdit for the viewed system,
 * openSettingsOrSystemSheet for the active one. When the sheet is chosen, the seed code is read
 * first and handed to the constructor, which builds the whole content once.
 */
#include "deck/ui/card_source_sheet.h"

#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "deck/ui/rarity_distribution.h"
#include "graph/graph_node.h"
#include "graph/json_value.h"
#include "members/system_node_provider.h"
#include "members/ui/system_profile_editor_sections.h"
#include "shell/router.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/bottom_sheet.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::deck::ui {

namespace {

constexpr double kTopRadius = 20;

class SheetHandle : public QWidget {
public:
    explicit SheetHandle(QWidget* parent) : QWidget(parent) { setFixedSize(40, 4); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(widgets::toQColor(widgets::currentThemeLook().textTertiary));
        // A corner radius of 2 on a height of 4 rounds the ends of the bar into half circles.
        painter.drawRoundedRect(rect(), 2, 2);
    }
};

bool ownKind(graph::SystemKind kind) {
    return kind == graph::SystemKind::UserOwned || kind == graph::SystemKind::UserLockedPrivate;
}

void pushRoute(const QWidget* context, const std::string& route) {
    // A context without a router makes this a no-op.
    if (shell::Router* router = widgets::routerOf(context)) router->push(route);
}

void openCardSourceSheet(QWidget* context, state::Container& container,
                         const systems::SystemRegistryEntry& entry) {
    std::optional<std::string> code;
    // The code stays empty when there is no system node or it has no such text property. The text
    // is copied into a string because the node is gone by the time the sheet is built.
    if (const std::optional<graph::GraphNode> node = container.read(members::systemNodeProvider)) {
        if (auto text = graph::textAt(node->properties.json(), "seedFullCode"))
            code = std::string(*text);
    }
    // context is dereferenced here, so it must not be null. The sheet is a child of its window and
    // deletes itself on closing.
    auto* sheet = new CardSourceSheet(entry, code, container, context->window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    sheet->open();
}

}  // namespace

CardSourceSheet::CardSourceSheet(const systems::SystemRegistryEntry& entry,
                                 const std::optional<std::string>& seedCode,
                                 state::Container& container, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("cardSourceSheet"));
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    setAccessibleName(tr("Card source"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(12);
    column->addWidget(new SheetHandle(this), 0, Qt::AlignHCenter);

    auto* title = new QLabel(toQString(entry.name), this);
    title->setObjectName(QStringLiteral("cardSourceTitle"));
    title->setWordWrap(true);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);

    // The kind label is looked up at run time in the SystemKind translation context, since tr()
    // would search this class's own context.
    const QString kind =
        QCoreApplication::translate("SystemKind", graph::systemKindLabelText(entry.kind));
    // %n is replaced by the member count, which also lets a translation pick the plural form.
    auto* source = new QLabel(
        kind + QStringLiteral(" \u00b7 ") + tr("%n cards", nullptr, int(entry.memberCount)), this);
    source->setObjectName(QStringLiteral("cardSourceKind"));
    widgets::setTextRole(source, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(source, shell::TextRole::BodyMedium);
    column->addWidget(source);

    auto* note = new QLabel(tr("These cards were generated and stay as they were made: there is "
                               "no profile to edit. Browse them from the table."),
                            this);
    note->setObjectName(QStringLiteral("cardSourceNote"));
    note->setWordWrap(true);
    widgets::setTextRole(note, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(note, shell::TextRole::BodyMedium);
    column->addWidget(note);

    column->addWidget(new members::ui::SystemSeedPanel(entry.cutePhrase, seedCode, this));
    column->addWidget(new RollDistributionTile(container, this));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("cardSourceClose"));
    widgets::setButtonRole(close, widgets::ButtonRole::Text);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    column->addLayout(buttons);
}

void CardSourceSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void CardSourceSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this);
}

void openSystemEdit(QWidget* context) {
    state::Container* container = ::tambrel::ui::containerOf(context);
    if (!container) return;
    const std::shared_ptr<systems::SystemRegistry> registry =
        container->read(systems::systemRegistryProvider);
    const std::optional<graph::SystemId> viewed = container->read(systems::viewAddressProvider);
    std::optional<systems::SystemRegistryEntry> entry;
    // Both the registry and the viewed address are needed for a lookup; if either is missing,
    // entry stays empty and the editor route is taken.
    if (registry && viewed) entry = registry->entryFor(viewed->address);
    // Collectathon mode outweighs the kind: a UserOwned system in that mode gets the sheet, while
    // in another mode it goes to the editor. Kinds other than the two own ones and RemoteSocial
    // get the sheet in either case.
    if (!entry || (entry->mode != graph::SystemMode::Collectathon &&
                   (ownKind(entry->kind) || entry->kind == graph::SystemKind::RemoteSocial))) {
        // The editor edits the system this deck shows: one viewed in a panel beside the active
        // one is named in the route, as a member's page is.
        std::string route = "/system/edit";
        const std::optional<graph::SystemId> active =
            container->read(systems::activeAddressProvider);
        // The parameter is left out when the viewed system is the active one, giving plain
        // /system/edit. Percent-encoding keeps characters such as & in a key from ending the
        // parameter early: a key of a&b gives ?sys=a%26b.
        if (viewed && (!active || active->address != viewed->address)) {
            route += "?sys=" +
                     QUrl::toPercentEncoding(QString::fromStdString(viewed->address.key()), "!*'()")
                         .toStdString();
        }
        pushRoute(context, route);
        return;
    }
    openCardSourceSheet(context, *container, *entry);
}

void openSettingsOrSystemSheet(QWidget* context) {
    state::Container* container = ::tambrel::ui::containerOf(context);
    if (!container) return;
    const std::shared_ptr<systems::SystemRegistry> registry =
        container->read(systems::systemRegistryProvider);
    std::optional<systems::SystemRegistryEntry> entry;
    if (registry && registry->activeAddress())
        entry = registry->entryFor(*registry->activeAddress());
    // Without a registry, an active address or a listed entry there is nothing to call generated,
    // so the settings open.
    if (!entry || !graph::isGeneratedSystem(entry->kind, entry->mode)) {
        widgets::openSettings(context);
        return;
    }
    openSystemEdit(context);
}

}  // namespace tambrel::deck::ui
