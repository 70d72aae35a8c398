#pragma once

namespace tambrel {

// The one rule for work still pending when a test or the program ends: before the application
// object goes, what is due runs. settlePendingWork() delivers the event loop's queued calls and
// zero-delay turns, waits for the global thread pool's tasks and delivers their results, and
// deletes the objects waiting for deletion, round after round until a round finds nothing left.
// A coroutine resumed this way finds its owner gone (its liveness expired) and ends, so its frame
// is freed instead of being dropped, unresumed, with the queue.
//
// Waits that are not due yet (a back-off, a time-out) are not run early: their owner ends them
// when it goes. Requests still waiting for their answer once nothing else is left are ended
// (endPlatformRequestsInFlight): their work fails and ends like that of a request whose server
// went away.
//
// Called by main() after the event loop returns and by the test mains after the tests; also by
// a test that ends its objects and then checks what they left behind. UI thread only; does
// nothing without a QCoreApplication.
void settlePendingWork();

// The first call of main(), before the application object: the libraries' own clean-up at exit
// is left out (see crypto::keepOpenSslStateUntilExit), since threads of the network stack may
// still be ending while the process exits.
void prepareProcessEnd();

}  // namespace tambrel
