#pragma once

#include <QtWidgets/QWidget>
#include <optional>
#include <string>

#include "onboarding/screen_tips.h"

class QLabel;
class QPushButton;


namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::onboarding::ui {

// Gives a page its screen id (a route's name, a table container's source) and shows that
// screen's tip, in the user's words, in a band above the page until the user answers "Got it",
// which adds the id to the seen screens ("dozi_seen_views"). The answered band keeps its room,
// empty, until the next press is let go (or the pointer leaves, or the scope hides): the page
// never moves up under a pointer about to click it. The band shows only while the
// tutorials are on and the id has a tip that was not seen; otherwise the page fills the scope
// alone, exactly as it would without it. The scope follows the user's words, the seen screens
// and the tutorials flag.
//
// Requires: placed in a widget tree whose container is set (core/ui/container_lookup.h) by the
// time it is shown. UI thread only.
class ScreenTipScope : public QWidget {
    Q_OBJECT
public:
    ScreenTipScope(std::string screenId, QWidget* page, QWidget* parent = nullptr);

    [[nodiscard]] const std::string& screenId() const { return m_id; }
    [[nodiscard]] QWidget* page() const { return m_page; }
    // The tip worked out at the last refresh, shown or not.
    [[nodiscard]] const std::optional<ScreenTip>& tip() const { return m_tip; }
    // The band with the tip, or null before the first refresh; shown only while the tip is.
    [[nodiscard]] QWidget* tipBand() const { return m_band; }
    [[nodiscard]] QPushButton* gotItButton() const { return m_gotIt; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void markSeen();
    // Lets the answered band's room go.
    void collapse();

    std::string m_id;
    QWidget* m_page;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    std::optional<ScreenTip> m_tip;
    QWidget* m_band = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_body = nullptr;
    QPushButton* m_gotIt = nullptr;
    bool m_holding = false;
};

// The page wrap the table and the router use: a ScreenTipScope for `screenId`.
[[nodiscard]] QWidget* wrapInScreenTipScope(const std::string& screenId, QWidget* page);

}  // namespace tambrel::onboarding::ui
