#pragma once

#include <memory>

#include "bridge/native_client.h"
#include "core/state/state_container.h"

namespace tambrel::bridge {

// The application's client of the native library: one per root container, which owns it for
// the container's life; the services that call the library take it from here.
inline const state::Provider<std::shared_ptr<NativeClient>> nativeClientProvider{
    "nativeClientProvider", [](state::Ref&) { return std::make_shared<NativeClient>(); }};

}  // namespace tambrel::bridge
