/*
 * Lays out one row of close button, title, caller's actions and save button, and wires up the ways
 * out of an editor. Closing runs the close action if one is set and otherwise navigates back or
 * home. Saving, its visibility and its unavailable reason are passed on to the save button, which
 * also answers the Save shortcut.
 */
#include "widgets/editor_app_bar.h"

#include <QtGui/QShortcut>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::widgets {

// The bar becomes the parent of each widget in `actions`, so they are deleted with it; none of
// them may be null.
EditorAppBar::EditorAppBar(const QString& title, SaveAction onSave, std::vector<QWidget*> actions,
                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("editorAppBar"));
    setSurfaceRole(this, SurfaceRole::Background);
    setFixedHeight(56);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setToolTip(tr("Close"));
    m_close->setAccessibleName(tr("Close"));
    m_close->setIcon(icon(IconKind::Close, toQColor(currentThemeLook().textSecondary), 24));
    m_close->setIconSize(QSize(24, 24));
    setButtonRole(m_close, ButtonRole::Icon);
    connect(m_close, &QToolButton::clicked, this, [this] {
        // Looked up at the time of the click, so an action set after construction still takes
        // effect.
        if (m_closeAction) {
            m_closeAction();
        } else {
            navigateBackOrHome(this);
        }
    });
    // The icon is made with a fixed colour and has to be built again when the look changes.
    connect(&lookNotifier(), &LookNotifier::lookChanged, m_close, [this] {
        m_close->setIcon(icon(IconKind::Close, toQColor(currentThemeLook().textSecondary), 24));
    });
    row->addWidget(m_close);

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("editorTitle"));
    setTextRole(m_title, TextColorRole::Accent);
    setTextStyle(m_title, shell::TextRole::TitleLarge, 16, -1, 3);
    // The stretch gives the title all spare width, which pushes the actions and the save button to
    // the far end.
    row->addWidget(m_title, 1);

    for (QWidget* action : actions) {
        action->setParent(this);
        row->addWidget(action);
    }

    m_save = new EditorSaveButton(std::move(onSave), this);
    row->addWidget(m_save);
    row->addSpacing(4);
    // Ctrl+S saves and stays, as a long press on the button does, wherever the focus is in the
    // editor's window.
    auto* saveKeys = new QShortcut(QKeySequence::Save, this);
    saveKeys->setContext(Qt::WindowShortcut);
    connect(saveKeys, &QShortcut::activated, m_save, [this] { m_save->saveAndStay(); });
}

void EditorAppBar::setHasChanges(bool hasChanges) { m_save->setShown(hasChanges); }

void EditorAppBar::setUnavailableReason(const QString& reason) {
    m_save->setUnavailableReason(reason);
}

void EditorAppBar::setCloseAction(std::function<void()> close) {
    // Copied first and moved second: both buttons need the action, and `close` must not be read
    // after the move. An empty function makes the close button navigate again.
    m_closeAction = close;
    m_save->setCloseAction(std::move(close));
}

// With a null parent the caller owns the label until a layout or parent takes it.
QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    setTextRole(label, TextColorRole::AccentDeep);
    setTextStyle(label, shell::TextRole::LabelSmall, 11, 600, 2);
    return label;
}

}  // namespace tambrel::widgets
