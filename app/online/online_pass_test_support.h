#pragma once

// Test support: the context of an online pass that a test device makes over loopback, signing
// with its own system's keys and carrying nothing beside the graph (a test adds what it needs).

#include "core/clock.h"
#include "online/online_entry_pass.h"
#include "sync/dripdrop_listing.h"
#include "sync/entry_sync_test_support.h"
#include "sync/payload_transfer.h"
#include "sync/wtp/wtp_session_lifetime.h"

namespace tambrel::online::testing {

// Requires: `device`, `http`, `native` and `diagnostics` outlive the passes made with it.
inline OnlinePassContext passContextFor(const sync::testpeer::Device& device, HttpClient& http,
                                        bridge::NativeClient& native,
                                        sync::wtp::TransportDiagnostics& diagnostics) {
    OnlinePassContext c;
    c.clock = &systemClock();
    c.http = &http;
    c.keystore = device.keystore;
    const sync::testpeer::TestSystem* system = &device.system;
    c.namespaceSigner = [system](willow::WillowAddress,
                                 base::Bytes m) -> QCoro::Task<crypto::Ed25519Signature> {
        co_return system->namespaceKey.sign(m);
    };
    c.subspaceSigner = [system](willow::WillowAddress,
                                base::Bytes m) -> QCoro::Task<crypto::Ed25519Signature> {
        co_return system->subspaceKey.sign(m);
    };
    c.session = sync::wtp::wtpSessionContext(systemClock(), native, diagnostics);
    c.listing = sync::listingContextOf(native, systemClock());
    c.verification = sync::payloadVerificationOf(native);
    return c;
}

}  // namespace tambrel::online::testing
