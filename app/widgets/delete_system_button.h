#pragma once

#include <QtWidgets/QToolButton>

#include <functional>

class QDialog;

namespace tambrel::widgets {

// A delete icon that asks Delete "<name>"? before it runs the delete action.
class DeleteSystemButton : public QToolButton {
    Q_OBJECT
public:
    DeleteSystemButton(const QString& name, std::function<void()> onDelete,
                       QWidget* parent = nullptr);

    // Opens the modal confirmation over `parent`; `answered` gets true only for "Delete"
    // (dismissing the dialog counts as no). The dialog deletes itself when closed.
    static QDialog* askToDelete(QWidget* parent, const QString& name,
                                std::function<void(bool)> answered);

private:
    QString m_name;
    std::function<void()> m_onDelete;
};

}  // namespace tambrel::widgets
