/*
 * Assembles the about page from ready-made widgets: aboutEntries makes the headers, the version
 * block and the link tile, and the page's constructor passes them straight to its base class. The
 * texts about the build come from shell::buildInfo(), both those on the rows and the one that goes
 * to the clipboard. The block's two rows form a single tap target that leads to copyVersion, while
 * the credits button below them drives the visibility of the list under it and takes no part in
 * copying.
 */
#include "onboarding/ui/about_settings_page.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "onboarding/ui/about_credits_page.h"
#include "shell/build_info.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_link_tile.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {

namespace {

// The title row and copiedText both take the version from here, so the two cannot differ in form:
// version 1.4.0 gives "v1.4.0".
QString appVersion() {
    return QStringLiteral("v") + QString::fromStdString(shell::buildInfo().version);
}

QLabel* small(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextStyle(label, shell::TextRole::LabelSmall, 11);
    widgets::setTextRole(label, widgets::TextColorRole::Tertiary);
    return label;
}

}  // namespace

VersionBlock::VersionBlock(shell::Router* router, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("versionBlock"));
    const auto& info = shell::buildInfo();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QFrame(this);
    widgets::setSurfaceRole(box, widgets::SurfaceRole::Card);
    outer->addWidget(box);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 12, 16, 12);

    // Both text rows sit in one widget of their own so that the tap surface below can take them as
    // a whole; the divider and the credits stay outside it, and a click there copies nothing.
    auto* rows = new QWidget(box);
    auto* rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout();
    auto* name = new QLabel(QStringLiteral("TAMBREL"), rows);
    widgets::setTextStyle(name, shell::TextRole::TitleSmall, -1, 700, 3);
    widgets::setTextRole(name, widgets::TextColorRole::Accent);
    top->addWidget(name);
    top->addStretch(1);
    top->addWidget(new QLabel(appVersion(), rows));
    auto* copyIcon = new QLabel(rows);
    copyIcon->setObjectName(QStringLiteral("versionCopyIcon"));
    copyIcon->setPixmap(widgets::iconPixmap(widgets::IconKind::Copy,
                                            widgets::toQColor(widgets::currentThemeLook().textTertiary),
                                            11, devicePixelRatioF()));
    top->addWidget(copyIcon);
    rowsColumn->addLayout(top);
    auto* second = new QHBoxLayout();
    // Joined as one UTF-8 std::string and converted once, which keeps the middle dot intact:
    // commit abc123 and version 1.4.0 read "abc123 · v1.4.0".
    auto* line = small(QString::fromStdString(info.commit + " · v" + info.version), rows);
    line->setObjectName(QStringLiteral("versionLine"));
    second->addWidget(line);
    second->addStretch(1);
    second->addWidget(small(QString::fromStdString(info.buildTime), rows));
    rowsColumn->addLayout(second);
    auto* surface = new widgets::LabeledTapSurface(
        tr("Copy version"), rows, [this] { copyVersion(); }, box);
    surface->setObjectName(QStringLiteral("versionRows"));
    surface->setRadius(8);
    column->addWidget(surface);

    auto* divider = new QFrame(box);
    divider->setFrameShape(QFrame::HLine);
    widgets::setSurfaceRole(divider, widgets::SurfaceRole::Divider);
    column->addWidget(divider);

    m_creditsToggle = new QToolButton(box);
    m_creditsToggle->setObjectName(QStringLiteral("versionCreditsToggle"));
    m_creditsToggle->setText(tr("Credits"));
    m_creditsToggle->setCheckable(true);
    m_creditsToggle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    widgets::setButtonRole(m_creditsToggle, widgets::ButtonRole::Text);
    column->addWidget(m_creditsToggle, 0, Qt::AlignLeft);
    m_credits = new CreditsList(router, box);
    // Hidden to match the button, which starts unchecked. From then on the fold follows the
    // button's checked state, so change it through the button and not through the list.
    m_credits->setVisible(false);
    column->addWidget(m_credits);
    connect(m_creditsToggle, &QToolButton::toggled, m_credits, &QWidget::setVisible);
}

QString VersionBlock::copiedText() {
    return appVersion() + QStringLiteral("-") + QString::fromStdString(shell::buildInfo().commit);
}

void VersionBlock::copyVersion() {
    QGuiApplication::clipboard()->setText(copiedText());
    widgets::showAppSnackBar(this, tr("Version copied"));
}

namespace {

// The widgets are made without a parent and handed over in the vector, in the order they appear.
// Without `diagnostics` its header is left out too, so no heading stands over nothing.
std::vector<QWidget*> aboutEntries(shell::Router* router, QWidget* diagnostics) {
    auto* updates = widgets::SettingsLinkTile::toRoute(
        widgets::IconKind::Download, AboutSettingsPage::tr("Updates"), "/settings/update");
    updates->setObjectName(QStringLiteral("settingsLink:/settings/update"));
    std::vector<QWidget*> entries{new widgets::SettingsHeader(AboutSettingsPage::tr("ABOUT")),
                                  widgets::settingsInset(new VersionBlock(router)),
                                  widgets::settingsInset(updates)};
    if (diagnostics != nullptr) {
        entries.push_back(new widgets::SettingsHeader(AboutSettingsPage::tr("DIAGNOSTICS")));
        entries.push_back(widgets::settingsInset(diagnostics));
    }
    return entries;
}

}  // namespace

// The entries are built while the base class is still being initialized, so they come from a free
// function that does not touch the page; tr() is usable here because it is static.
AboutSettingsPage::AboutSettingsPage(shell::Router* router, QWidget* diagnostics, QWidget* parent)
    : widgets::SettingsPage(tr("ABOUT"), aboutEntries(router, diagnostics), false, parent) {
    setObjectName(QStringLiteral("aboutSettingsPage"));
}

}  // namespace tambrel::onboarding::ui
