#pragma once

#include <QtCore/QObject>

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::onboarding::ui {

// Keeps modalOverlayDepthProvider at the number of dialogs and sheets shown over the
// application's windows, so that the guided tour pauses while any is open. Lives as long as
// `owner`.
//
// Requires: `container` outlives `owner`. UI thread only.
class ModalOverlayWatcher : public QObject {
    Q_OBJECT
public:
    ModalOverlayWatcher(state::Container& container, QObject* owner);
    ~ModalOverlayWatcher() override;

    // The dialogs shown now.
    [[nodiscard]] static int openDialogs();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recount();

    state::Container& m_container;
    bool m_pending = false;
};

}  // namespace tambrel::onboarding::ui
