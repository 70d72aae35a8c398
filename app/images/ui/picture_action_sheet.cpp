/*
 * Builds a frameless dialog that looks like a bottom sheet and lists picture actions as buttons.
 * The constructor adds the optional header and then one button per action, wired to close the
 * sheet and run the action. The buttons are kept in m_entries, where entry() and titles() look
 * them up by a stored title. showPictureActions() opens the sheet without blocking and leaves its
 * deletion to closing.
 */
#include "images/ui/picture_action_sheet.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "widgets/bottom_sheet.h"
#include "widgets/look.h"

namespace tambrel::images::ui {

namespace {
constexpr double kTopRadius = 16;
}

PictureActionSheet::PictureActionSheet(const QString& title, const QString& detail,
                                       std::vector<PictureAction> actions, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    // paintEvent() draws the surface with rounded top corners; the window behind it must be
    // transparent for the corners to show as cut away.
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);
    // The detail line and the divider belong to the title: with an empty title the sheet starts
    // directly with its entries, even if a detail was passed.
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, this);
        heading->setObjectName(QStringLiteral("pictureSheetTitle"));
        heading->setWordWrap(true);
        widgets::setTextStyle(heading, shell::TextRole::TitleMedium);
        column->addWidget(heading);
        if (!detail.isEmpty()) {
            auto* line = new QLabel(detail, this);
            line->setObjectName(QStringLiteral("pictureSheetDetail"));
            line->setWordWrap(true);
            widgets::setTextRole(line, widgets::TextColorRole::Secondary);
            column->addWidget(line);
        }
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
    }
    const QColor iconColor = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    for (PictureAction& action : actions) {
        const QString text =
            action.subtitle.isEmpty() ? action.title : action.title + "\n" + action.subtitle;
        auto* button = new QPushButton(widgets::icon(action.icon, iconColor, 20), text, this);
        button->setObjectName(action.objectName);
        // The button's text may hold title and subtitle on two lines, so lookups compare this
        // property instead of text().
        button->setProperty("title", action.title);
        button->setAccessibleName(action.title);
        if (!action.subtitle.isEmpty()) button->setAccessibleDescription(action.subtitle);
        button->setMinimumHeight(action.subtitle.isEmpty() ? 44 : 56);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 8px;"));
        widgets::setButtonRole(button, widgets::ButtonRole::Text);
        connect(button, &QPushButton::clicked, this, [this, run = std::move(action.run)] {
            // The sheet goes first, so what the entry opens is never under it.
            accept();
            // Deletion on close is deferred to the event loop, so this closure and the function it
            // owns still exist after accept().
            if (run) run();
        });
        column->addWidget(button);
        m_entries.push_back(button);
    }
    column->addStretch(1);
}

// Needs the exact title as displayed, translation included; with duplicate titles the first entry
// wins.
QPushButton* PictureActionSheet::entry(const QString& title) const {
    for (QPushButton* button : m_entries) {
        if (button->property("title").toString() == title) return button;
    }
    return nullptr;
}

QStringList PictureActionSheet::titles() const {
    QStringList out;
    for (QPushButton* button : m_entries) out << button->property("title").toString();
    return out;
}

void PictureActionSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

// Placement waits for the show event, after the base class has handled it.
void PictureActionSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this);
}

PictureActionSheet* showPictureActions(QWidget* context, const QString& objectName,
                                       const QString& title, const QString& detail,
                                       std::vector<PictureAction> actions) {
    // The parent is the window, not the context widget, so the sheet can outlive the context; an
    // action that uses the context has to check that it still exists.
    auto* sheet = new PictureActionSheet(title, detail, std::move(actions),
                                         context != nullptr ? context->window() : nullptr);
    sheet->setObjectName(objectName);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    sheet->open();
    return sheet;
}

}  // namespace tambrel::images::ui
