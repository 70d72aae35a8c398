#pragma once

#include <QtCore/QObject>
#include <cstddef>

#include "bridge/native_library.h"

namespace tambrel::bridge {

// Carries the native library's log into the application's log (`log`, scope "native"): the
// library's own lines ("[lan] refused: 400: …", "[store] …") would otherwise go nowhere.
//
// The library logs on its own threads, and the application's log is kept on the UI thread: the
// library's callback only queues each line, and the receiver that lives there hands the queued
// lines on in one turn. The queue holds at most kMaxQueuedNativeLogLines; lines beyond it are
// counted, and the count is logged with the next lines handed on. Lines queued while no receiver
// lives wait for the next one.
inline constexpr size_t kMaxQueuedNativeLogLines = 1000;

// Registers the relay as the library's log callback, once per library. Thread-safe.
void attachNativeLog(const NativeLibrary::Exports& exports);

// Takes the queued lines on its thread while it lives. While several live, the newest takes them;
// when it goes, the one made before it does.
//
// Requires: created and destroyed on the UI thread.
class NativeLogReceiver : public QObject {
public:
    NativeLogReceiver();
    ~NativeLogReceiver() override;
    NativeLogReceiver(const NativeLogReceiver&) = delete;
    NativeLogReceiver& operator=(const NativeLogReceiver&) = delete;

    // Hands every queued line to the application's log now.
    void drain();
};

}  // namespace tambrel::bridge
