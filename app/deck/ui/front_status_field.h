#pragma once

#include <QtWidgets/QFrame>
#include <functional>
#include <optional>
#include <string>

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;

namespace tambrel::state {
class Container;
}
namespace tambrel::widgets {
class LabeledTapSurface;
}

namespace tambrel::deck::ui {

// The deck's inline status editor: an edit icon, a one-line field, a clear control while the
// field holds text, and "SET". Set writes the trimmed text as the live status and, once written,
// calls `onDone`; Clear empties the field at once, writes no status and then calls `onDone`. A
// failed write is shown in the snack bar and leaves the field open with its text.
//
// Requires: `container` outlives the field and the writes it starts. UI thread only.
class FrontStatusField : public QFrame {
    Q_OBJECT
public:
    FrontStatusField(state::Container& container, std::optional<std::string> initialStatus,
                     std::function<void()> onDone, QWidget* parent = nullptr);

    // The deck rebuilt the field with the live status: the text follows only while it still
    // shows the previous initial status (typed text stays).
    void setInitialStatus(std::optional<std::string> initialStatus);

    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] widgets::LabeledTapSurface* clearControl() const { return m_clear; }
    [[nodiscard]] widgets::LabeledTapSurface* setControl() const { return m_set; }
    [[nodiscard]] bool isSaving() const { return m_saving; }

    void runSet();
    void runClear();

private:
    void refresh();

    state::Container& m_container;
    std::string m_initial;
    std::function<void()> m_onDone;
    QLineEdit* m_field;
    widgets::LabeledTapSurface* m_clear;
    widgets::LabeledTapSurface* m_set;
    QLabel* m_setText;
    QGraphicsOpacityEffect* m_setFade;
    QString m_frontWord;
    bool m_saving = false;
};

}  // namespace tambrel::deck::ui
