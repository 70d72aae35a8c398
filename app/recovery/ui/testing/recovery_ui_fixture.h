/*
 * Lets a test drive the recovery screens with scripted results in place of real key operations and
 * file dialogs. The test fills a Script or FileScript and hands the screen the closures built from
 * it; each closure reads the script at call time, so answers can be changed between steps. The
 * action helpers note what was asked, then throw the scripted error or return the scripted answer.
 * RecoveryUiFixture supplies the state container beneath, which can be rebuilt over the same
 * storage during a test.
 */
#pragma once

// Test support for the recovery screens: a container with a keystore over memory secure storage,
// memory preferences and a fake clock, and recovery actions whose answers a test scripts.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/async/shared_result.h"
#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "graph/willow_keystore_interface.h"
#include "keys/byte_text.h"
#include "keys/keys_providers.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "recovery/ui/recovery_key_actions.h"
#include "recovery/ui/recovery_phrase_screen.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::recovery::ui::testing {

using tambrel::testing::runTask;

// What the scripted actions answer and what they were asked.
struct Script {
    // Names in call order, such as "needsReroot" or "removePhrase:<id>". A query for passkey
    // support is not noted.
    std::vector<std::string> calls;
    // A null pointer means success. An error stays set after it is thrown, so each further call
    // fails until the test clears it.
    std::exception_ptr needsRerootError, rerootError, addPasswordError, addPhraseError, removeError,
        retryError;
    bool phraseUploaded = true;  // what an added phrase reports
    PendingUploadResult retryResult = PendingUploadResult::Uploaded;
    bool needsMove = false;
    std::optional<willow::WillowAddress> movedTo;  // where a move lands; else where it was
    // Written for passwords and passkeys, even when the call then fails; adding a phrase leaves it
    // alone.
    std::optional<willow::WillowAddress> addedFor;
    std::string email, password;
    // While set and unresolved, adding a phrase waits for it.
    std::shared_ptr<SharedResult<bool>> phraseGate;
    keys::PasskeyCapability support;
};

// The id comes from the route alone, "login.password" giving "cred-login.password", so two
// credentials of one route share an id. It is built before the route is moved away.
inline keys::Credential scriptedCredential(std::string route, std::string label) {
    keys::Credential c;
    c.id = "cred-" + route;
    c.routeId = std::move(route);
    c.label = std::move(label);
    return c;
}

namespace detail {
inline QCoro::Task<keys::PasskeyCapability> support(Script* s) { co_return s->support; }
// As this is a coroutine, a rethrown error travels in the task to whoever awaits it and does not
// reach the caller directly.
inline QCoro::Task<bool> needsReroot(Script* s) {
    s->calls.push_back("needsReroot");
    if (s->needsRerootError) std::rethrow_exception(s->needsRerootError);
    co_return s->needsMove;
}
// Leaves needsMove as it was, so needsReroot goes on answering true after a move until the test
// changes it.
inline QCoro::Task<willow::WillowAddress> reroot(Script* s, willow::WillowAddress a) {
    s->calls.push_back("reroot");
    if (s->rerootError) std::rethrow_exception(s->rerootError);
    co_return s->movedTo.value_or(a);
}
inline QCoro::Task<keys::Credential> addPassword(Script* s, std::string email, std::string pw,
                                                 std::optional<willow::WillowAddress> to) {
    s->calls.push_back("addPassword");
    s->addedFor = std::move(to);
    s->email = std::move(email);
    s->password = std::move(pw);
    if (s->addPasswordError) std::rethrow_exception(s->addPasswordError);
    co_return scriptedCredential("login.password", s->email);
}
inline QCoro::Task<AddedRecoveryPhrase> addPhrase(Script* s) {
    s->calls.push_back("addPhrase");
    // The call is noted before the wait, so a test can see that the work has begun. The error is
    // looked at afterwards and may still be set while the gate is closed; the gate's value is
    // ignored.
    if (s->phraseGate) (void)co_await *s->phraseGate;
    if (s->addPhraseError) std::rethrow_exception(s->addPhraseError);
    AddedRecoveryPhrase added;
    // Gives eleven times "abandon" and then "about", the widely used BIP-39 test phrase.
    added.words = std::vector<std::string>(12, "abandon");
    added.words.back() = "about";
    added.recoveryCode = SecretBuffer(16);
    added.kit = base::Bytes{'T', 'R', 'K', '1'};
    added.credential = scriptedCredential("recovery.phrase", "Recovery phrase");
    added.uploaded = s->phraseUploaded;
    co_return added;
}
inline QCoro::Task<PendingUploadResult> retry(Script* s) {
    s->calls.push_back("retryUploads");
    if (s->retryError) std::rethrow_exception(s->retryError);
    co_return s->retryResult;
}
inline QCoro::Task<void> remove(Script* s, std::string what) {
    s->calls.push_back(std::move(what));
    if (s->removeError) std::rethrow_exception(s->removeError);
    // The only coroutine keyword in this body; without it the function would be a plain one that
    // returns no task.
    co_return;
}
}  // namespace detail

// The closures hold a bare pointer, so the script must outlive the actions and every task still
// running.
inline RecoveryKeyActions scriptedActions(Script& s) {
    Script* p = &s;
    RecoveryKeyActions a;
    a.passkeySupport = [p] { return detail::support(p); };
    a.needsReroot = [p](willow::WillowAddress) { return detail::needsReroot(p); };
    a.reroot = [p](willow::WillowAddress addr) { return detail::reroot(p, std::move(addr)); };
    a.addPassword = [p](std::string e, std::string pw, willow::WillowAddress to) {
        return detail::addPassword(p, std::move(e), std::move(pw), std::move(to));
    };
    // Shares the password helper: the call is noted as "addPassword" with the email "passkey" and
    // an empty password, which is how a test tells the two apart.
    a.addPasskey = [p](willow::WillowAddress to, std::string) {
        return detail::addPassword(p, "passkey", "", std::move(to));
    };
    a.addPhrase = [p](willow::WillowAddress) { return detail::addPhrase(p); };
    a.removePhrase = [p](std::string id, willow::WillowAddress) {
        return detail::remove(p, "removePhrase:" + id);
    };
    a.removeCredential = [p](keys::Credential c, willow::WillowAddress) {
        return detail::remove(p, "removeCredential:" + c.id);
    };
    a.retryUploads = [p](willow::WillowAddress) { return detail::retry(p); };
    return a;
}

// Kit files the test answers: saves land in `saved`, picks answer `picked` and reads `read`.
struct FileScript {
    // Holds successful saves only; a failed or cancelled one adds nothing.
    std::vector<QByteArray> saved;
    std::exception_ptr saveError, pickError, readError;
    bool cancelSave = false;
    // Set to nullopt to play a user who closes the picker without a choice.
    std::optional<QString> picked = QStringLiteral("/kit.txt");
    QByteArray read;
};

// These are plain functions, so a scripted error is thrown straight at the caller. An error wins
// over cancelSave when both are set.
inline KitFileActions scriptedFiles(FileScript& f) {
    FileScript* p = &f;
    KitFileActions a;
    a.saveKit = [p](QWidget*, const QByteArray& contents) -> std::optional<QString> {
        if (p->saveError) std::rethrow_exception(p->saveError);
        if (p->cancelSave) return std::nullopt;
        p->saved.push_back(contents);
        return QStringLiteral("/saved.txt");
    };
    a.pickFile = [p](QWidget*) -> std::optional<QString> {
        if (p->pickError) std::rethrow_exception(p->pickError);
        return p->picked;
    };
    a.readFile = [p](const QString&) -> QByteArray {
        if (p->readError) std::rethrow_exception(p->readError);
        return p->read;
    };
    return a;
}

class RecoveryUiFixture : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        prefs.open();
        makeContainer();
    }
    // A new container over the same secure storage, files and preferences.
    void makeContainer() {
        // The old container goes first; plain assignment would build the new one while the old
        // still used the same storage. Calling this in mid-test drops the state held in memory,
        // much like a restart.
        container.reset();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(std::make_shared<keys::WillowKeystore>(secure)),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock)});
    }
    // Events left by the container's end are drained while the preferences and clock still exist,
    // and the preferences are flushed before the base class tears down.
    void TearDown() override {
        container.reset();
        tambrel::testing::drainEvents();
        prefs.flush();
        TempHome::TearDown();
    }

    // A credential of `route`; recovery routes carry a sealed seed unless told otherwise.
    keys::Credential credential(const std::string& id, const std::string& route,
                                const std::string& label, int64_t enrolledAt = 0,
                                bool envelope = true) {
        keys::Credential c;
        c.id = id;
        c.routeId = route;
        c.label = label;
        c.enrolledAt = enrolledAt;
        // A "local.device" credential gets neither field, even with `envelope` true. The others
        // share the same 40 filler bytes, while the public id follows from `id`.
        if (envelope && route != "local.device") {
            c.secret = Json::object({{"rootSeedEnvelope", keys::base64Encode(base::Bytes(40, 7))}});
            c.publicFields =
                Json::object({{"credentialIdB64Url", keys::base64UrlEncode(base::to_bytes(id))}});
        }
        return c;
    }
    // Looks the notifier up at each call, so it works on the current container after
    // makeContainer(), and returns once the task has finished.
    void add(const keys::Credential& c) {
        runTask(container->notifier(keys::credentialSetProvider(address)).addCredential(c, false));
    }
    // Awaited for the loading alone; the set itself is dropped.
    void loadSet() {
        (void)runTask(container->notifier(keys::credentialSetProvider(address)).current());
    }

    // The storage, preferences and clock are declared before the container, so they are destroyed
    // after it; the clock override holds a plain pointer.
    keys::testing::TestSecureStorage secure;
    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeClock clock;
    std::unique_ptr<state::Container> container;
    willow::WillowAddress address = keys::testing::addressOf(0x31);
};

}  // namespace tambrel::recovery::ui::testing
