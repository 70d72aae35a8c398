#pragma once

#include <QtWidgets/QDialog>
#include <functional>
#include <vector>

#include "widgets/icons.h"

class QPushButton;

namespace tambrel::images::ui {

// One entry of a picture's action sheet: an icon, a title, an optional second line and what it
// does. `objectName` names the entry's button for tests.
struct PictureAction {
    widgets::IconKind icon = widgets::IconKind::Image;
    QString title;
    QString subtitle;
    QString objectName;
    std::function<void()> run;
};

// The modal bottom sheet that lists a picture's actions, under an optional header (a title and
// a detail line) and a divider. Choosing an entry closes the sheet first, then runs it. Deletes
// itself when closed.
class PictureActionSheet : public QDialog {
    Q_OBJECT
public:
    PictureActionSheet(const QString& title, const QString& detail,
                       std::vector<PictureAction> actions, QWidget* parent);

    // The entry's button by its title, or null.
    [[nodiscard]] QPushButton* entry(const QString& title) const;
    // The entries' titles, in order.
    [[nodiscard]] QStringList titles() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::vector<QPushButton*> m_entries;
};

// Opens the sheet over `context`'s window.
PictureActionSheet* showPictureActions(QWidget* context, const QString& objectName,
                                       const QString& title, const QString& detail,
                                       std::vector<PictureAction> actions);

}  // namespace tambrel::images::ui
