#pragma once

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>

#include "graph/member.h"
#include "images/ui/member_preview_page.h"
#include "willow/willow_address.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::ui {
class ProviderBinding;
class ScreenRegistry;
}  // namespace tambrel::ui

namespace tambrel::images::ui {

// What the preview page shows of a member of a system on this device: its own texts, colour,
// avatar addresses and PluralKit id, as a "Local member". Nothing waits for a choice on a page
// opened by its address, so `selectable` is left to the opener.
[[nodiscard]] MemberPreview localMemberPreview(const graph::Member& member);

// The page of "/member/:id": the preview of that member of the viewed system (or of the system
// the address names), read from that system's graph, its avatar from that system's image store.
// It follows the member's edits while open; back, Escape and the page's close ask the router to
// close the route. A member that is not there (or no longer is) shows a short notice instead.
class MemberRoutePage : public QWidget {
    Q_OBJECT
public:
    MemberRoutePage(std::string memberId, std::optional<willow::WillowAddress> routeAddress,
                    QWidget* parent = nullptr);
    ~MemberRoutePage() override;

    // Binds to the container above it (done when first shown).
    void bind(state::Container& root);
    // The preview on show now; null while the member is missing.
    [[nodiscard]] MemberPreviewPage* preview() const { return m_preview; }
    [[nodiscard]] const std::optional<willow::WillowAddress>& pinnedAddress() const {
        return m_pinned;
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void close();

    std::string m_memberId;
    std::optional<willow::WillowAddress> m_routeAddress;
    std::optional<willow::WillowAddress> m_pinned;
    std::unique_ptr<state::Container> m_child;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QWidget* m_content = nullptr;
    MemberPreviewPage* m_preview = nullptr;
};

// Adds the screens of the images room: the member page.
void addImageScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::images::ui
