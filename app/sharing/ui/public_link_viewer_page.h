#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <optional>
#include <string>

#include "core/json.h"
#include "sharing/public_link_viewer_model.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::sharing::ui {

// "/s/:id": a public link opened in the application. Nothing is fetched until the person presses
// "Open shared profile"; a server that is not on the allow-list is named first, and a private or
// link-local one is never asked. The snapshot is shown read-only; nothing is written on the
// device. Every failure shows one sentence and leaves the page ready for another try.
//
// UI thread only.
class PublicLinkViewerPage : public QWidget {
    Q_OBJECT
public:
    explicit PublicLinkViewerPage(PublicLinkArgs args, QWidget* parent = nullptr);

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] const std::optional<Json>& snapshot() const { return m_snapshot; }
    [[nodiscard]] QPushButton* openButton() const { return m_open; }
    [[nodiscard]] QLabel* errorText() const { return m_error; }
    [[nodiscard]] QLabel* hostNotice() const { return m_hostNotice; }  // null: not shown
    // Binds to `container` (done on first show otherwise).
    void bind(state::Container& container);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void buildPrompt(QVBoxLayout& column);
    void buildProfile(QVBoxLayout& column);
    void startOpen();
    QCoro::Task<void> runOpen();

    PublicLinkArgs m_args;
    state::Container* m_container = nullptr;
    std::optional<PublicLinkTarget> m_target;
    PublicLinkHost m_host = PublicLinkHost::Shown;
    bool m_busy = false;
    std::optional<Json> m_snapshot;
    std::optional<std::string> m_portrait;
    std::optional<std::string> m_banner;
    QString m_errorText;
    QWidget* m_body = nullptr;
    QPushButton* m_open = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_hostNotice = nullptr;
};

}  // namespace tambrel::sharing::ui
