#pragma once

#include "lib_base/stringz.h"

namespace vandrel {

// What a connection needs of the client session that uses it: its trace and the status line of its thread.
// The session implements it and hands itself to the connection (tDBConnection::SetDBServer); pool and job
// connections have none. Called on the session's own thread only.
class tDBSessionServices {
public:
    virtual ~tDBSessionServices() = default;

    // True when any trace output of the session is on; callers build trace texts only then.
    virtual bool IsTraceActive() = 0;
    // One trace entry: the source (an origin or a traced SQL text), the elapsed seconds and the text.
    virtual void TraceLog(const char *source, double elapsed, const char *text, bool flag) = 0;
    // Appends the status line of the session's thread (see AppendThreadStatus).
    virtual void AppendThreadStatus(tString &text) = 0;
};

} // namespace vandrel
