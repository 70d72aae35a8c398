#pragma once

// Kept free of the bridge's other headers: the program includes it.

namespace tambrel::bridge {

// The program's last step: waits until the native library has answered every call any bridge of
// the process sent (also those of a bridge whose owner never ended), at most
// NativeReplyRouter::kCloseWait, so that no job is still running on the library's threads while
// the process takes itself apart. UI thread only, after the application is gone.
void awaitNativeCallsAtExit();

}  // namespace tambrel::bridge
