/*
 * Builds the fixed frame around a library view that the caller supplies. The constructor does all
 * the work: it stacks a top bar over a padded, width-limited area, and connects the back button to
 * navigation and its icon to look changes. Afterwards the page just hands out its three widgets.
 */
#include "widgets/media_library_page.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/readable_width_box.h"

namespace tambrel::widgets {

MediaLibraryPage::MediaLibraryPage(QWidget* libraryView, QWidget* parent)
    : QWidget(parent), m_view(libraryView) {
    setObjectName(QStringLiteral("mediaLibraryPage"));
    setSurfaceRole(this, SurfaceRole::Background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("mediaLibraryTopBar"));
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("mediaLibraryBack"));
    m_back->setToolTip(tr("Back"));
    m_back->setAccessibleName(tr("Back"));
    m_back->setIconSize(QSize(20, 20));
    setButtonRole(m_back, ButtonRole::Icon);
    // The icon is rendered with the theme's colour baked in, so it has to be made again whenever
    // the look changes. The same lambda serves the first paint and each later one.
    auto paintBack = [this] {
        m_back->setIcon(icon(IconKind::Back, toQColor(currentThemeLook().textSecondary), 20));
    };
    paintBack();
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, paintBack);
    connect(m_back, &QToolButton::clicked, this, [this] { navigateBackOrHome(this); });
    m_title = new QLabel(tr("Media library"), bar);
    m_title->setObjectName(QStringLiteral("mediaLibraryTitle"));
    // This is a copy of the text taken once; code that changes the title later has to set the name
    // again.
    m_title->setAccessibleName(m_title->text());
    m_title->setAccessibleDescription(tr("heading"));
    setTextRole(m_title, TextColorRole::Primary);
    setTextStyle(m_title, shell::TextRole::TitleLarge);
    barRow->addWidget(m_back);
    barRow->addWidget(m_title, 1);
    column->addWidget(bar);

    auto* padded = new QWidget();
    auto* inner = new QVBoxLayout(padded);
    inner->setContentsMargins(16, 16, 16, 16);
    // A null view leaves the padded area empty, and libraryView() then returns null.
    if (m_view != nullptr) inner->addWidget(m_view, 1);
    column->addWidget(new ReadableWidthBox(padded, 600, 760, 600, this), 1);
}

}  // namespace tambrel::widgets
