#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sharing/public_share_links.h"
#include "widgets/settings_page.h"

class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::sharing::ui {

enum class PublicLinksState { Loading, LoadFailed, Ready, Revoking, RevokeFailed };

// "/settings/public-links": the public links this device made, each with its expiry and a
// "Revoke" button. The store is opened when the page is first shown in a window with a
// container; a failure to open or read it is shown in place of the list. A revoke applies its
// result only while the page still waits for it; one started meanwhile takes over.
//
// UI thread only.
class PublicLinksPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit PublicLinksPage(QWidget* parent = nullptr);
    ~PublicLinksPage() override;

    [[nodiscard]] PublicLinksState state() const { return m_state; }
    [[nodiscard]] const std::vector<PublicShareRecord>& records() const { return m_records; }
    // Opens the store of `container` (done on first show otherwise).
    void open(state::Container& container);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void startRevoke(const PublicShareRecord& record);
    QCoro::Task<void> runRevoke(uint64_t attempt, PublicShareRecord record);

    QWidget* m_host = nullptr;
    state::Container* m_container = nullptr;
    std::shared_ptr<PublicShareLinks> m_links;
    PublicLinksState m_state = PublicLinksState::Loading;
    std::vector<PublicShareRecord> m_records;
    std::string m_revokingId;
    QString m_message;
    uint64_t m_attempt = 0;
    bool m_opened = false;
};

}  // namespace tambrel::sharing::ui
