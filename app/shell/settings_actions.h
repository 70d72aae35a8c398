#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"

namespace tambrel {
struct PkImportOptions;
}  // namespace tambrel

namespace tambrel::shell {

// The actions of the settings screens. Each sets its holder's state first, so every screen that
// watches it follows at once, and then writes the key. A refused write is logged by the store;
// the new state stays until the next start, and the action then fails with
// SettingNotSavedError so that the screen the change was made on can say so.
//
// Clamped on set (state and stored value alike): the zoom to 0.5..2.0, the hold delay to
// 0..2000 ms, the key sequence wait to 300..2000 ms. The same clamps apply when the stored
// values are read.
//
// Ordering against the first load: setFrontConfirmation marks its holder touched before it sets
// the state, and setPkImportOptions counts a change first, so a load still running when the
// user chose does not overwrite the choice.
//
// Requires: `container` holds the opened preferences (preferenceStoreProvider); UI thread.

// A setting whose write the preferences file refused: its new state holds for this session only.
class SettingNotSavedError : public Error {
    TAMBREL_ERROR_CLASS(SettingNotSavedError)
public:
    // `setting`: the name of the setting's holder, for the log.
    explicit SettingNotSavedError(std::string_view setting);
};

QCoro::Task<void> setZoomScale(state::Container& container, double zoom);
QCoro::Task<void> setPickupDelay(state::Container& container, int64_t ms);
QCoro::Task<void> setCardDraggingEnabled(state::Container& container, bool enabled);
QCoro::Task<void> setInstantGrabHandle(state::Container& container, bool enabled);
QCoro::Task<void> setCenterGrabZone(state::Container& container, bool enabled);
QCoro::Task<void> setSidewaysInstantPickup(state::Container& container, bool enabled);
QCoro::Task<void> setCardDetailsMenu(state::Container& container, bool enabled);
QCoro::Task<void> setKeyboardNavStyle(state::Container& container, KeyboardNavStyle style);
QCoro::Task<void> setKeySequenceTimeout(state::Container& container, int64_t ms);
QCoro::Task<void> setKeyboardTextFieldKeys(state::Container& container, bool enabled);
QCoro::Task<void> setKeyboardCancelLeavesScreen(state::Container& container, bool enabled);
QCoro::Task<void> setMarkdownFlavor(state::Container& container, MarkdownFlavor flavor);
QCoro::Task<void> setAutoDefaultMemberTags(state::Container& container, bool enabled);
QCoro::Task<void> setProxyTagAuthoring(state::Container& container, bool enabled);

// The tag import switch of one service.
enum class TagImportSource { PluralKit, SimplyPlural, Florality, Ampersand };
QCoro::Task<void> setImportTags(state::Container& container, TagImportSource source, bool enabled);

QCoro::Task<void> setFrontConfirmation(state::Container& container, bool enabled);
// Stored as {"setFront": …, "syncMemberDetails": …}.
QCoro::Task<void> setPkImportOptions(state::Container& container, PkImportOptions options);

// Ends the card practice tour: `clearStep` (the card settings page clearing its current step)
// runs at once, then "card_settings_tour_seen" is stored as true.
QCoro::Task<void> markCardSettingsTourSeen(state::Container& container,
                                           std::function<void()> clearStep);

// ---- Front display -------------------------------------------------------------------------

// A Linux desktop asks nobody for leave to notify: the permission is refused only when no
// notification service answers on the session bus, and the sentence says so rather than sending
// the person to look for a setting that does not exist.
inline constexpr const char* kFrontPermissionBlocked =
    "No notification service is running on this desktop, so the front display stays off. Start "
    "your desktop's notifications and try again.";

// The part of the platform's "tambrel/notifications" channel that answers: a method call with
// its argument map, answering the platform's value (null for none) or throwing the platform's
// error. The container's channel (notificationPermissionChannelProvider) answers true to
// "requestPermission": a Linux desktop shows notifications without asking. Tests override it.
class NotificationPermissionChannel {
public:
    NotificationPermissionChannel() = default;
    NotificationPermissionChannel(const NotificationPermissionChannel&) = delete;
    NotificationPermissionChannel& operator=(const NotificationPermissionChannel&) = delete;
    virtual ~NotificationPermissionChannel() = default;

    virtual QCoro::Task<Json> invoke(std::string method, Json arguments) = 0;
};
extern const state::Provider<std::shared_ptr<NotificationPermissionChannel>>
    notificationPermissionChannelProvider;

// Asks for the front display permission ("requestPermission" with {"front": true}); anything
// but a true answer is a refusal. The channel's failures pass on.
QCoro::Task<bool> requestFrontDisplayPermission(state::Container& container);
// Stores "front_activity_enabled" first and changes the state only once stored; a refused write
// fails with "Front display setting could not be saved." and keeps the old state.
QCoro::Task<void> storeFrontActivityEnabled(state::Container& container, bool enabled);
// The front display switch: turning it on asks for the permission first (a refusal fails with
// kFrontPermissionBlocked and stores nothing), then stores the choice.
QCoro::Task<void> setFrontDisplayEnabled(state::Container& container, bool enabled);
// "Retry front display": with the display on, publishes the current snapshots again at once;
// with it off, clears the display.
QCoro::Task<void> refreshFrontDisplay(state::Container& container);

// The notifications page's status: idle (or done), busy with the run that holds `token`, or
// failed with `message`.
struct NotificationSettingsStatus {
    enum class Kind { Idle, Busy, Failed };
    Kind kind = Kind::Idle;
    uint64_t token = 0;
    std::string message;
    bool operator==(const NotificationSettingsStatus&) const = default;
};

class NotificationSettingsStatusNotifier : public state::Notifier<NotificationSettingsStatus> {
public:
    // A fresh run token, stored as the busy status.
    uint64_t begin();
    // Ends the run of `token`: ignored unless that run is still the current one.
    void finish(uint64_t token, std::optional<std::string> failure);
    [[nodiscard]] state::Liveness alive() const { return liveness(); }

protected:
    NotificationSettingsStatus build(state::Ref& ref) override;

private:
    uint64_t m_lastToken = 0;
};
// Lives while the notifications page watches it (auto-disposed), which is what "the page is
// still shown" means to a run that ends later.
extern const state::NotifierProvider<NotificationSettingsStatusNotifier>
    notificationSettingsStatusProvider;

// Runs one change of the notifications page: the status is busy with a fresh token while it
// runs, then done, or failed with the failure's text; a newer run replaces the token, so an
// older run's ending changes nothing, and neither does one ending after the page closed. Never
// throws. Requires: `container` outlives the run.
QCoro::Task<void> runNotificationSettingAction(state::Container& container,
                                               std::function<QCoro::Task<void>()> action);

// ---- Integration token fields ----------------------------------------------------------------

// The delayed connection test of an integration token field: when the text grows by more than
// one character at once (a paste), a test is scheduled 350 ms later unless one already is; when
// it fires, it runs `runTest` if a token (text other than white space) is entered.
//
// Requires: `clock` outlives this object; `currentText` and `runTest` stay callable as long as
// it. Destroying it cancels a scheduled test. UI thread only.
class IntegrationTokenRetest {
public:
    static constexpr int64_t kDelayMs = 350;

    IntegrationTokenRetest(Clock& clock, std::function<std::string()> currentText,
                           std::function<void()> runTest);
    ~IntegrationTokenRetest();
    IntegrationTokenRetest(const IntegrationTokenRetest&) = delete;
    IntegrationTokenRetest& operator=(const IntegrationTokenRetest&) = delete;

    // Called with the field's text before and after each change.
    void retestIntegrationToken(std::string_view before, std::string_view after);
    [[nodiscard]] bool scheduled() const { return m_scheduled; }

private:
    void fire();

    Clock& m_clock;
    std::function<std::string()> m_currentText;
    std::function<void()> m_runTest;
    Clock::TimerId m_timer = 0;
    bool m_scheduled = false;
};

// The one-line description shown under a text flavour's name.
[[nodiscard]] std::string_view markdownFlavorDescription(MarkdownFlavor flavor);

}  // namespace tambrel::shell
