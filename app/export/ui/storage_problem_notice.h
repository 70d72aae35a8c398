#pragma once

#include <QtWidgets/QFrame>
#include <functional>
#include <string>

#include "persistence/graph_load_failure.h"

class QLabel;
class QToolButton;

namespace tambrel::exporting::ui {

// The words of a storage problem card.
struct StorageProblemTexts {
    QString title;
    QString explanation;  // empty: none shown
};
[[nodiscard]] StorageProblemTexts storageProblemTexts(persistence::GraphLoadFailureKind kind);
// The words for one failure: those of its kind, with the system's name in the explanation of an
// identity collision when the name is known.
[[nodiscard]] StorageProblemTexts storageProblemTexts(const persistence::GraphLoadFailure& failure);
// The system a failure names, as the card shows it: the first 8 characters of its namespace hex
// (the whole text when shorter).
[[nodiscard]] std::string failureShortId(const persistence::GraphLoadFailure& failure);
// "System " + the short id, or "System “<name>” (<short id>)" when the name is known.
[[nodiscard]] QString failureSystemLine(const persistence::GraphLoadFailure& failure);

// The card of one storage problem: an error icon; the title, the explanation and "System " +
// the short id; a "Dismiss" close button that runs `dismiss`. Tinted in the look's error colour.
// `dismiss` may delete the card (later, not inside the click). UI thread only.
class StorageProblemNotice : public QFrame {
    Q_OBJECT
public:
    StorageProblemNotice(const persistence::GraphLoadFailure& failure,
                         std::function<void()> dismiss, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* explanationLabel() const { return m_explanation; }
    [[nodiscard]] QLabel* systemLabel() const { return m_system; }
    [[nodiscard]] QToolButton* dismissButton() const { return m_dismiss; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    std::function<void()> m_onDismiss;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_explanation;
    QLabel* m_system;
    QToolButton* m_dismiss;
};

}  // namespace tambrel::exporting::ui
