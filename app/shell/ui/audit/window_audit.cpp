/*
 * Takes pictures of a window in one look, runs the screen checks on them and adds what they find
 * to the caller's list as lines of text. auditWindow leads: it checks the window as it stands,
 * then with sample text in its empty fields, then each list and menu it can open, and at last puts
 * the fields back. The samples stay in while the popups are checked, and SampleFill keeps the
 * steps that undo them. The event queue is run between steps, since a picture shows only what has
 * been laid out by then. Callers set the look before they build their widgets.
 */
#include "shell/ui/audit/window_audit.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QSignalBlocker>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include "shell/theme_data.h"
#include "shell/ui/audit/screen_checks.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {

namespace {

// The environment variable wins over the directory set at build time; unset and empty count alike.
// The folder is made with its parents, because saving an image does not create one.
QString pictureDir() {
    QString dir = qEnvironmentVariable("TAMBREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(TAMBREL_SCREENSHOT_DIR);
    dir += QStringLiteral("/audit");
    QDir().mkpath(dir);
    return dir;
}

// Several rounds, because a layout or a show event may post further events. Five is a fixed
// number: it does not wait until nothing is left.
void letSettle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A part of a composite widget that the composite stands for (a drop-down's or a spin box's
// own field).
bool insideComposite(const QWidget* w) {
    // Starts at the parent, so a drop-down is not inside itself and can still be filled, while the
    // line edit of an editable one is passed over. The walk ends at the window, as what lies
    // beyond belongs to another one.
    for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
        if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p)) {
            return true;
        }
        if (p->isWindow()) break;
    }
    return false;
}

// Visible here means that every parent is shown as well, so fields on a hidden page are left
// alone.
bool fillable(const QWidget* w) { return w->isVisible() && w->isEnabled() && !insideComposite(w); }

// Checks one window that opened on its own, with its picture; the findings' widgets are named
// under `what`.
void checkPopupWindow(QWidget& popup, const QString& what, const QString& pictureStem,
                      std::vector<Finding>& out) {
    // The same image is saved and checked, so a finding can be looked up in its picture. With an
    // empty stem the window is checked and no picture is kept.
    letSettle();
    const QImage grab = popup.grab().toImage();
    if (!pictureStem.isEmpty()) grab.save(pictureStem + QStringLiteral(".png"));
    for (Finding f : checkWindow(popup, grab)) {
        f.widget = what + QStringLiteral(" › ") + f.widget;
        out.push_back(std::move(f));
    }
}

}  // namespace

// Sets the theme data that widgets read as the current one, whereas themeWindow puts it on one
// window. Both derive it from the look's slot, so a caller has to pass the same look to both.
void useLook(const AuditLook& look) {
    widgets::setCurrentThemeData(themeDataForLook(basePaletteFor(look.slot)));
}

void themeWindow(QWidget& top, const AuditLook& look) {
    widgets::applyThemeData(top, themeDataForLook(basePaletteFor(look.slot)));
}

// The accent on the capital reaches above the other letters and the g below them, so a field that
// cuts off either shows it.
QString sampleText() { return QStringLiteral("Birch Ág 12"); }

// Puts the fields back also when the caller leaves early. After an explicit restore() the list is
// empty and this does nothing.
SampleFill::~SampleFill() { restore(); }

void SampleFill::restore() {
    // Undone last to first, so a later change is taken back before the one it was made on top of.
    for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it) (*it)();
    m_undo.clear();
}

// The caller has to keep the result for as long as the samples should show: dropping it runs the
// destructor, which empties the fields at once.
SampleFill fillSamples(QWidget& top) {
    SampleFill fill;
    // Held back, so nothing reacts to the sample (a search would filter, an editor would count
    // an edit): the fields only show it, as they show what a person types.
    for (QLineEdit* edit : top.findChildren<QLineEdit*>()) {
        // Only empty fields are filled. That is why clearing is enough to undo it, and why no text
        // that was already there is lost.
        if (!fillable(edit) || edit->isReadOnly() || !edit->text().isEmpty()) continue;
        // The undo step runs much later, after events and popups, when the field may have been
        // deleted; the guard is then null and the step does nothing.
        QPointer<QLineEdit> guard(edit);
        const QSignalBlocker hold(edit);
        edit->setText(sampleText());
        fill.m_undo.emplace_back([guard] {
            if (!guard) return;
            const QSignalBlocker again(guard.data());
            guard->clear();
        });
    }
    // QPlainTextEdit and QTextEdit do not derive from one another, so each needs a loop of its
    // own.
    for (QPlainTextEdit* edit : top.findChildren<QPlainTextEdit*>()) {
        if (!fillable(edit) || edit->isReadOnly() || !edit->toPlainText().isEmpty()) continue;
        QPointer<QPlainTextEdit> guard(edit);
        const QSignalBlocker hold(edit);
        edit->setPlainText(sampleText());
        fill.m_undo.emplace_back([guard] {
            if (!guard) return;
            const QSignalBlocker again(guard.data());
            guard->clear();
        });
    }
    for (QTextEdit* edit : top.findChildren<QTextEdit*>()) {
        if (!fillable(edit) || edit->isReadOnly() || !edit->toPlainText().isEmpty()) continue;
        QPointer<QTextEdit> guard(edit);
        const QSignalBlocker hold(edit);
        edit->setPlainText(sampleText());
        fill.m_undo.emplace_back([guard] {
            if (!guard) return;
            const QSignalBlocker again(guard.data());
            guard->clear();
        });
    }
    // A drop-down that shows nothing shows its first choice with a text.
    for (QComboBox* combo : top.findChildren<QComboBox*>()) {
        if (!fillable(combo) || !combo->currentText().isEmpty()) continue;
        // Finds the first item with more than blanks: with "", " " and "Week" it is 2. The loop
        // stops once `pick` is set, and a list without any such item is left as it was.
        int pick = -1;
        for (int i = 0; i < combo->count() && pick < 0; ++i) {
            if (!combo->itemText(i).trimmed().isEmpty()) pick = i;
        }
        if (pick < 0) continue;
        QPointer<QComboBox> guard(combo);
        // May be -1, when nothing was chosen; setting that index again brings back the empty
        // choice.
        const int was = combo->currentIndex();
        const QSignalBlocker hold(combo);
        combo->setCurrentIndex(pick);
        fill.m_undo.emplace_back([guard, was] {
            if (!guard) return;
            const QSignalBlocker again(guard.data());
            guard->setCurrentIndex(was);
        });
    }
    return fill;
}

std::vector<Finding> checkPopups(QWidget& top, const QString& pictureStem) {
    std::vector<Finding> out;
    // One limit for lists and menus together. `opened` also numbers the pictures, from -popup0 to
    // -popup11, so it must count on from the first loop into the second.
    constexpr int kMostPopups = 12;
    int opened = 0;
    for (QComboBox* combo : top.findChildren<QComboBox*>()) {
        if (opened >= kMostPopups) break;
        if (!combo->isVisible() || !combo->isEnabled() || combo->count() == 0) continue;
        // The search also goes down into child windows, whose drop-downs are not part of this one.
        if (combo->window() != &top) continue;
        const QString what = QStringLiteral("list of ") + widgetPath(combo, &top);
        combo->showPopup();
        letSettle();
        // The list's view sits in a window of its own while it is open. If none came up, nothing
        // is checked and no number is used, but the list is still told to hide.
        QWidget* popup = combo->view()->window();
        if (popup != nullptr && popup != &top && popup->isVisible()) {
            checkPopupWindow(*popup, what,
                             pictureStem.isEmpty()
                                 ? QString()
                                 : pictureStem + QStringLiteral("-popup%1").arg(opened),
                             out);
            ++opened;
        }
        combo->hidePopup();
        letSettle();
    }
    // Buttons that carry their menu: the menu opens without the button's own loop.
    for (QAbstractButton* button : top.findChildren<QAbstractButton*>()) {
        if (opened >= kMostPopups) break;
        if (!button->isVisible() || !button->isEnabled() || button->window() != &top) continue;
        QMenu* menu = nullptr;
        // A button is at most one of these two kinds, so the second cast cannot replace a menu the
        // first one found.
        if (auto* tool = qobject_cast<QToolButton*>(button)) menu = tool->menu();
        if (auto* push = qobject_cast<QPushButton*>(button)) menu = push->menu();
        if (menu == nullptr || menu->isEmpty()) continue;
        QPointer<QMenu> guard(menu);
        // Returns at once, where exec() would block until the menu closes. The point is the
        // button's lower left corner in screen coordinates.
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        letSettle();
        // Running the events may have deleted the menu. It is asked again before hiding, because
        // checkPopupWindow runs them too.
        if (!guard) continue;
        // The first item that can be chosen is drawn as chosen, as under the pointer.
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator() && a->isEnabled() && a->isVisible()) {
                menu->setActiveAction(a);
                break;
            }
        }
        checkPopupWindow(*menu, QStringLiteral("menu of ") + widgetPath(button, &top),
                         pictureStem.isEmpty()
                             ? QString()
                             : pictureStem + QStringLiteral("-popup%1").arg(opened),
                         out);
        ++opened;
        if (guard) guard->hide();
        letSettle();
    }
    return out;
}

void auditWindow(QWidget& top, const QString& prefix, const QString& name, const AuditLook& look,
                 QStringList& findings) {
    letSettle();
    // For example updates-outdated-dark under the picture folder; -filled and -popup0 are added to
    // the same stem.
    const QString stem = QStringLiteral("%1/%2-%3-%4")
                             .arg(pictureDir(), prefix, name, QString::fromLatin1(look.name));
    QStringList found;
    auto add = [&](const Finding& f) {
        const QString line =
            QStringLiteral("%1 (%2): %3 at %4: %5")
                .arg(name, QString::fromLatin1(look.name), f.check, f.widget, f.figure);
        // The second pass sees most of the window again, so the same line would come up twice. It
        // is kept once within this call; lines from other calls are not compared.
        if (!found.contains(line)) found << line;
    };
    const QImage grab = top.grab().toImage();
    grab.save(stem + QStringLiteral(".png"));
    for (const Finding& f : checkWindow(top, grab)) add(f);
    // Once more with sample text in every empty field and choice, and each popup opened.
    SampleFill fill = fillSamples(top);
    // With no empty field or choice the second picture would be the same as the first, so it is
    // left out.
    if (fill.filled()) {
        letSettle();
        const QImage filled = top.grab().toImage();
        filled.save(stem + QStringLiteral("-filled.png"));
        for (const Finding& f : checkWindow(top, filled)) add(f);
    }
    for (const Finding& f : checkPopups(top, stem)) add(f);
    // Put back before the window returns to the caller, and the events run once more so that it
    // shows its own state again.
    fill.restore();
    letSettle();
    findings << found;
}

}  // namespace tambrel::shell::audit
