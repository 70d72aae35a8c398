#include "shell/settings_actions.h"

#include <QtCore/QtGlobal>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"

namespace tambrel::shell {

namespace {

// Sets `provider` through its notifier and waits for the write, whose answer is dropped.
template <typename P, typename V>
QCoro::Task<void> setAndStore(state::Container& container, const P& provider, V value) {
    QCoro::Task<bool> setting = container.notifier(provider).set(std::move(value));
    (void)co_await std::move(setting);
}

}  // namespace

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

std::string_view markdownFlavorDescription(MarkdownFlavor flavor) {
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
