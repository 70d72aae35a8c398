/*
 * Carries out what the settings screens ask for, from plain preferences to the front display
 * switch and the delayed test of a pasted token. Most setters pass their provider and value to one
 * shared coroutine, which sets the state through the provider's notifier, waits for the write and
 * turns a refusal into an exception. The front display path asks a permission channel first and
 * stores second. Its failures are meant to be caught by the notification action runner, which
 * turns them into a page status. That status is guarded by a token per run, so overlapping runs
 * cannot overwrite each other's result.
 */
#include "shell/settings_actions.h"

#include <QtCore/QtGlobal>
#include <exception>

#include "core/errors.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/shown_reason.h"
#include "core/state/state_container.h"
#include "fronts/front_snapshot.h"

namespace tambrel::shell {

namespace {

// Sets `provider` through its notifier and waits for the write; the state stays set whatever
// the write answers.
template <typename P, typename V>
QCoro::Task<void> setAndStore(state::Container& container, const P& provider, V value) {
    // The notifier's set() runs before this coroutine first suspends, and a QCoro task starts when
    // it is called, so a caller sees the new state as soon as the setter returns its task. The
    // outcome of the write is known only by awaiting that task.
    QCoro::Task<bool> setting = container.notifier(provider).set(std::move(value));
    const bool stored = co_await std::move(setting);
    if (!stored) throw SettingNotSavedError(provider.name());
}

// The sentence a failed notification change shows.
std::string failureText(const std::exception_ptr& failure) { return shownReason(failure); }

// A Linux desktop shows notifications without a permission.
class DesktopNotificationChannel final : public NotificationPermissionChannel {
public:
    // The arguments are ignored. Since this is a coroutine, an unknown method does not throw at
    // the call: the error is kept in the task and rethrown where the task is awaited.
    QCoro::Task<Json> invoke(std::string method, Json /*arguments*/) override {
        if (method == "requestPermission") co_return Json(true);
        throw IoError(QStringLiteral("The notification channel has no method %1")
                          .arg(QString::fromStdString(method)));
    }
};

// The number of characters (UTF-8 code points) of `text`.
int64_t characterCount(std::string_view text) {
    int64_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 and
        // they are skipped. For "é", stored as C3 A9, C3 gives 0xC0 and counts while A9 gives 0x80
        // and does not, so the result is 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

// A string_view need not end in a zero byte, so its size is passed along with its data.
SettingNotSavedError::SettingNotSavedError(std::string_view setting)
    : Error(QStringLiteral("The preferences file did not take %1; it holds until the next start.")
                .arg(QString::fromUtf8(setting.data(), static_cast<qsizetype>(setting.size())))) {}

QCoro::Task<void> setZoomScale(state::Container& container, double zoom) {
    return setAndStore(container, zoomScaleProvider, zoom);
}

QCoro::Task<void> setPickupDelay(state::Container& container, int64_t ms) {
    return setAndStore(container, pickupDelayMsProvider, ms);
}

QCoro::Task<void> setCardDraggingEnabled(state::Container& container, bool enabled) {
    return setAndStore(container, cardDraggingEnabledProvider, enabled);
}

QCoro::Task<void> setInstantGrabHandle(state::Container& container, bool enabled) {
    return setAndStore(container, instantGrabHandleProvider, enabled);
}

QCoro::Task<void> setCenterGrabZone(state::Container& container, bool enabled) {
    return setAndStore(container, centerGrabZoneProvider, enabled);
}

QCoro::Task<void> setSidewaysInstantPickup(state::Container& container, bool enabled) {
    return setAndStore(container, sidewaysInstantPickupProvider, enabled);
}

QCoro::Task<void> setCardDetailsMenu(state::Container& container, bool enabled) {
    return setAndStore(container, cardDetailsMenuProvider, enabled);
}

QCoro::Task<void> setKeyboardNavStyle(state::Container& container, KeyboardNavStyle style) {
    return setAndStore(container, keyboardNavStyleProvider, style);
}

QCoro::Task<void> setKeySequenceTimeout(state::Container& container, int64_t ms) {
    return setAndStore(container, keySequenceTimeoutProvider, ms);
}

QCoro::Task<void> setKeyboardTextFieldKeys(state::Container& container, bool enabled) {
    return setAndStore(container, keyboardTextFieldKeysProvider, enabled);
}

QCoro::Task<void> setKeyboardCancelLeavesScreen(state::Container& container, bool enabled) {
    return setAndStore(container, keyboardCancelLeavesScreenProvider, enabled);
}

QCoro::Task<void> setMarkdownFlavor(state::Container& container, MarkdownFlavor flavor) {
    return setAndStore(container, markdownFlavorProvider, flavor);
}

QCoro::Task<void> setAutoDefaultMemberTags(state::Container& container, bool enabled) {
    return setAndStore(container, autoDefaultMemberTagsProvider, enabled);
}

QCoro::Task<void> setProxyTagAuthoring(state::Container& container, bool enabled) {
    return setAndStore(container, proxyTagAuthoringProvider, enabled);
}

QCoro::Task<void> setImportTags(state::Container& container, TagImportSource source, bool enabled) {
    // There is no default label, so a compiler that checks switches over enums can point at a
    // newly added source. Ampersand leaves the switch and is handled by the return after it, which
    // gives every path a result.
    switch (source) {
        case TagImportSource::PluralKit:
            return setAndStore(container, importTagsPluralkitProvider, enabled);
        case TagImportSource::SimplyPlural:
            return setAndStore(container, importTagsSimplyPluralProvider, enabled);
        case TagImportSource::Florality:
            return setAndStore(container, importTagsFloralityProvider, enabled);
        case TagImportSource::Ampersand:
            break;
    }
    return setAndStore(container, importTagsAmpersandProvider, enabled);
}

// The holder's guard (touched flag) is set by its notifier before the state changes.
QCoro::Task<void> setFrontConfirmation(state::Container& container, bool enabled) {
    return setAndStore(container, frontConfirmationProvider, enabled);
}

// The holder's guard (change counter) is counted by its notifier before the state changes.
QCoro::Task<void> setPkImportOptions(state::Container& container, PkImportOptions options) {
    return setAndStore(container, pkImportOptionsProvider, options);
}

QCoro::Task<void> markCardSettingsTourSeen(state::Container& container,
                                           std::function<void()> clearStep) {
    // Runs inside the call itself, before the first suspension, so the step is gone even if the
    // caller never awaits the task. An empty function is skipped. The answer of the write below is
    // dropped, so a refused write raises no SettingNotSavedError here, unlike in the setters
    // above.
    if (clearStep) clearStep();
    PreferenceStore* store = container.read(preferenceStoreProvider);
    QCoro::Task<bool> write = store->setBool(prefkeys::kCardSettingsTourSeen, true);
    (void)co_await std::move(write);
}

// ---- Front display -------------------------------------------------------------------------

const state::Provider<std::shared_ptr<NotificationPermissionChannel>>
    notificationPermissionChannelProvider{
        "notificationPermissionChannelProvider",
        [](state::Ref&) -> std::shared_ptr<NotificationPermissionChannel> {
            return std::make_shared<DesktopNotificationChannel>();
        }};

QCoro::Task<bool> requestFrontDisplayPermission(state::Container& container) {
    // Held across the call: the channel outlives the request it answers.
    const std::shared_ptr<NotificationPermissionChannel> channel =
        container.read(notificationPermissionChannelProvider);
    QCoro::Task<Json> asking = channel->invoke("requestPermission", Json{{"front", true}});
    const Json answer = co_await std::move(asking);
    // The type is checked first because get<bool>() throws on a value of another type. A null or
    // the string "yes" therefore counts as a refusal and not as an error.
    co_return answer.is_boolean() && answer.get<bool>();
}

QCoro::Task<void> storeFrontActivityEnabled(state::Container& container, bool enabled) {
    // This set() yields no bool, so a refused write arrives as an exception from the await. That
    // is why the call does not go through setAndStore.
    QCoro::Task<void> storing = container.notifier(frontActivityEnabledProvider).set(enabled);
    co_await std::move(storing);
}

QCoro::Task<void> setFrontDisplayEnabled(state::Container& container, bool enabled) {
    // The question comes before the write, so a refusal or a failing channel leaves both the state
    // and the file as they were. Turning the display off skips the question and works even when
    // the channel fails.
    if (enabled) {
        QCoro::Task<bool> asking = requestFrontDisplayPermission(container);
        const bool granted = co_await std::move(asking);
        if (!granted) throw StateError(QString::fromUtf8(kFrontPermissionBlocked));
    }
    QCoro::Task<void> storing = storeFrontActivityEnabled(container, enabled);
    co_await std::move(storing);
}

QCoro::Task<void> refreshFrontDisplay(state::Container& container) {
    QCoro::Task<void> refreshing = fronts::refreshFrontDisplayNotification(container, true);
    co_await std::move(refreshing);
}

// ---- Notifications page status ---------------------------------------------------------------

NotificationSettingsStatus NotificationSettingsStatusNotifier::build(state::Ref&) { return {}; }

uint64_t NotificationSettingsStatusNotifier::begin() {
    // Incremented before use, so the first run gets 1. Token 0 is left to the idle and failed
    // states, which belong to no run.
    const uint64_t token = ++m_lastToken;
    setState(NotificationSettingsStatus{NotificationSettingsStatus::Kind::Busy, token, {}});
    return token;
}

void NotificationSettingsStatusNotifier::finish(uint64_t token,
                                                std::optional<std::string> failure) {
    // With two runs started as 1 and 2, finish(1) finds token 2 and returns, while finish(2) is
    // applied. If run 2 ended first, the state is no longer Busy and the late finish(1) is dropped
    // by the check of the kind.
    if (state().kind != NotificationSettingsStatus::Kind::Busy || state().token != token) return;
    if (failure) {
        setState(NotificationSettingsStatus{NotificationSettingsStatus::Kind::Failed, 0,
                                            std::move(*failure)});
    } else {
        setState(NotificationSettingsStatus{});
    }
}

const state::NotifierProvider<NotificationSettingsStatusNotifier>
    notificationSettingsStatusProvider{"notificationSettingsStatusProvider", {.autoDispose = true}};

QCoro::Task<void> runNotificationSettingAction(state::Container& container,
                                               std::function<QCoro::Task<void>()> action) {
    NotificationSettingsStatusNotifier& status =
        container.notifier(notificationSettingsStatusProvider);
    const uint64_t token = status.begin();
    // Taken before the first wait, because the page may close during the action and the notifier
    // go with it. After the await, the liveness is checked first and the notifier is fetched again
    // instead of using `status`.
    const state::Liveness alive = status.alive();
    std::optional<std::string> failure;
    try {
        // `action` is a by-value parameter and so lives in this coroutine's frame. That keeps the
        // captures of a coroutine lambda valid until its task has ended. An action that throws
        // before returning a task is caught here as well.
        QCoro::Task<void> running = action();
        co_await std::move(running);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // The page closed meanwhile: its status went with it, and nobody is left to tell.
    if (!alive) co_return;
    container.notifier(notificationSettingsStatusProvider).finish(token, std::move(failure));
}

// ---- Integration token fields ----------------------------------------------------------------

IntegrationTokenRetest::IntegrationTokenRetest(Clock& clock,
                                               std::function<std::string()> currentText,
                                               std::function<void()> runTest)
    : m_clock(clock), m_currentText(std::move(currentText)), m_runTest(std::move(runTest)) {}

IntegrationTokenRetest::~IntegrationTokenRetest() {
    // The timer's callback holds `this`, so it must not fire after destruction. The flag tells
    // whether m_timer still names a waiting timer.
    if (m_scheduled) m_clock.cancelTimer(m_timer);
}

void IntegrationTokenRetest::retestIntegrationToken(std::string_view before,
                                                    std::string_view after) {
    // Growth is counted in characters, not bytes: "tok" to "toké" adds two bytes but one character
    // and is taken as typing. Deleting gives a negative difference. A paste during the wait
    // neither restarts the timer nor adds a second one.
    if (characterCount(after) - characterCount(before) <= 1 || m_scheduled) return;
    m_scheduled = true;
    m_timer = m_clock.startTimer(kDelayMs, [this] { fire(); });
}

void IntegrationTokenRetest::fire() {
    // Cleared first, so that a paste handled from within the callbacks can schedule a new test and
    // the destructor does not cancel a timer that has already fired.
    m_scheduled = false;
    // The text is read when the timer fires, not when the paste happened, so a field emptied
    // during the wait starts no test.
    const std::string text = m_currentText();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
    m_runTest();
}

std::string_view markdownFlavorDescription(MarkdownFlavor flavor) {
    // QT_TRANSLATE_NOOP only marks a literal for extraction and yields it unchanged, so the result
    // is the untranslated source text and translating it is left to the caller. The views point at
    // literals and stay valid for the whole program.
    switch (flavor) {
        case MarkdownFlavor::CommonMark:
            return QT_TRANSLATE_NOOP("MarkdownFlavor",
                                     "Single newlines fold into the paragraph; blank line breaks.");
        case MarkdownFlavor::Gfm:
            return QT_TRANSLATE_NOOP("MarkdownFlavor",
                                     "CommonMark + tables, strikethrough, task lists, autolinks.");
        case MarkdownFlavor::SimplyPlural:
            return QT_TRANSLATE_NOOP("MarkdownFlavor",
                                     "GFM with hard line breaks - matches PK and SP exports.");
        case MarkdownFlavor::Mfm:
            break;
    }
    return QT_TRANSLATE_NOOP("MarkdownFlavor",
                             "Misskey Flavored Markdown - $[fn] effects, mentions, hashtags. Not "
                             "CommonMark: no tables or task lists.");
}

}  // namespace tambrel::shell
