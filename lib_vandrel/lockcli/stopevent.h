#pragma once

namespace vandrel {

// The stop event of the process: a manual-reset event that the run step waits on. Set by the service STOP
// control (SIGTERM), the confirmed console break and the shutdown command of an administrative session. Any
// thread may set it, and every waiter sees it once set.
void SetStopEvent();
bool IsStopEventSet();
// Waits without limit until the event is set.
void WaitStopEvent();
// Waits at most ms milliseconds; true when the event is set.
bool WaitStopEventFor(int ms);
// Called when the event is set, on the setting thread, once per setting (the service shell reports its
// stopping state through it). Null removes the callback.
void SetStopEventCallback(void (*callback)());

} // namespace vandrel
