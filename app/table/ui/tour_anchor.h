#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <vector>

namespace tambrel::table::ui {

// Marks a piece of the table under a tour anchor id ("previous", "picker", "next", "overview",
// "add") so that the guided tour can find where it is drawn. Several pieces may share an id;
// marking a piece again moves it to the new id.
void setTourAnchor(QWidget* widget, const QString& id);
[[nodiscard]] QString tourAnchorOf(const QWidget* widget);
// The pieces under `root` marked with `id` that are shown now, in tree order.
[[nodiscard]] std::vector<QWidget*> findTourAnchors(const QWidget* root, const QString& id);
// Whether any piece under `root` is marked with `id`, shown or not (a scene the tour has yet to
// bring on screen holds its pieces hidden).
[[nodiscard]] bool hasTourAnchor(const QWidget* root, const QString& id);

}  // namespace tambrel::table::ui
