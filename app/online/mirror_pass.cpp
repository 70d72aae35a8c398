/*
 * Words the reason a pull stayed unfinished, gates the secret push on a changed fingerprint, and
 * defines the providers that hand out the pass routine and two optional hooks. Both hook providers
 * start with an empty function, so a hook has to be tested before it is called, as the secret push
 * does here.
 */
#include "online/mirror_pass.h"

#include "core/errors.h"

namespace tambrel::online {

std::optional<std::string> incompletePullReason(const MirrorPullSummary& pull) {
    // The order ranks the causes: a lost session hides a short listing, and either hides the
    // count. Otherwise one failure reads "1 data card could not be read", three read "3 data cards
    // could not be read".
    if (pull.complete) return std::nullopt;
    if (pull.sessionLost) return "the connection dropped before everything came down";
    if (pull.truncated) return "the server's list of data cards came back short";
    if (pull.failed == 0) return "it did not finish";
    return std::to_string(pull.failed) + " data card" + (pull.failed == 1 ? "" : "s") +
           " could not be read";
}

QCoro::Task<int64_t> pushSecretsIfChanged(const SecretPushHook& hook, willow::WillowAddress address,
                                          const std::optional<OutgoingFingerprint>& previous,
                                          const OutgoingFingerprint& current) {
    if (!hook) co_return 0;
    if (previous && *previous == current) co_return 0;
    // `hook` is a reference, so the coroutine keeps its own copy for as long as the push is
    // suspended.
    SecretPushHook run = hook;
    co_return co_await run(std::move(address));
}

const state::Provider<MirrorPassRunner> mirrorPassRunnerProvider{"mirrorPassRunnerProvider",
                                                                 buildMirrorPassRunner};

const state::NotifierProvider<state::SimpleValueNotifier<SecretPushHook>> secretPushHookProvider =
    state::simpleValueProvider<SecretPushHook>("secretPushHookProvider", SecretPushHook{});

const state::NotifierProvider<state::SimpleValueNotifier<ImageSideSyncFactory>>
    imageSideSyncFactoryProvider = state::simpleValueProvider<ImageSideSyncFactory>(
        "imageSideSyncFactoryProvider", ImageSideSyncFactory{});

}  // namespace tambrel::online
