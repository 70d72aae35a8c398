#pragma once

// Moving a system onto a new root seed. A recovery credential can only be sealed for a system
// whose root seed is known here; a system that has key material but no root seed, no recovery
// credential and nothing filed under its namespace in the online vault is given a fresh root
// seed and moves to the namespace it derives, keeping its subspace key, graph, registry entry and
// credentials. From then on it lives at its new address.
//
// Each step writes the new copy before the old one goes (key blob, graph files, vault file), so
// a failure part way leaves both copies; steps already done stay done and the failure reaches
// the caller. The container must outlive every call. UI thread only; the caller starts at most
// one move at a time.

#include <qcoro/qcorotask.h>

#include <functional>

#include "core/secret_buffer.h"
#include "core/state/state_container.h"
#include "keys/credential.h"
#include "willow/willow_address.h"

namespace tambrel::recovery {

// Makes the device credential of a system at an address.
using DeviceCredentialMaker = std::function<keys::Credential(const willow::WillowAddress&)>;

// "This device" (route "local.device", public {"address": the address's text key}) enrolled at
// `nowMs`, with a fresh id.
[[nodiscard]] keys::Credential makeThisDeviceCredential(const willow::WillowAddress& address,
                                                        int64_t nowMs);

// Whether the system must move before a recovery credential can be added: false when its root
// seed is at hand or its set holds a live recovery credential; otherwise true exactly when the
// vault lists nothing under its namespace. RecoveryVaultUnreachable when that read fails, so an
// unreachable vault never leads to a move.
[[nodiscard]] QCoro::Task<bool> needsReroot(state::Container& container,
                                            willow::WillowAddress address);

// Draws a fresh root seed and moves the system onto its namespace with "This device" as primary
// credential; the seed is then unlocked for this run and wrapped for this device (best effort).
// Answers the new address.
[[nodiscard]] QCoro::Task<willow::WillowAddress> rerootOntoFreshSeed(state::Container& container,
                                                                     willow::WillowAddress address);

// Moves the system loaded at `address` onto the namespace of `namespaceSeed`: key blob, registry
// entry (a system without one gets a default entry in the authoring mode), active flag, graph
// files, credential set and session gate; `maker`'s credential becomes the primary one. A seed
// the system already lives on only adds that credential. Answers where the system lives
// afterwards. StateError "moveSystemToIdentitySeed: system has no loaded store" when the
// registry holds no store for the address.
[[nodiscard]] QCoro::Task<willow::WillowAddress> moveSystemToIdentitySeed(
    state::Container& container, DeviceCredentialMaker maker, SecretBuffer namespaceSeed,
    willow::WillowAddress address);

}  // namespace tambrel::recovery
