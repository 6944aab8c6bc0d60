/*
 * Queues trace entries of a session until a reader fetches them, oldest first. Add splits a text
 * into one node per line for Get, while AddReplay keeps it whole for GetReplay. The public methods
 * take the object's lock themselves; Push relies on its caller holding it.
 */
#include "lib_vandrel/dbserver/traceserver.h"

#include <cstring>

#include "lib_base/memalloc.h"

namespace vandrel {

// Allocation and release must name the same memory class, so each operator pair changes together.
void *tTraceNode::operator new(std::size_t size) {
    return MemAlloc(size, MC_tTraceNode, __FILE__, __LINE__);
}
void tTraceNode::operator delete(void *block) {
    MemFree(block, MC_tTraceNode, __FILE__, __LINE__);
}
void *tTraceServer::operator new(std::size_t size) {
    return MemAlloc(size, MC_tTraceServer, __FILE__, __LINE__);
}
void tTraceServer::operator delete(void *block) {
    MemFree(block, MC_tTraceServer, __FILE__, __LINE__);
}

void tTraceServer::Push(const char *label, double seconds, const char *text, int length, const char *data) {
    auto node = std::make_unique<tTraceNode>();
    node->TimeStamp.FormatTimestampMs();
    node->Elapsed = seconds;
    node->Text = tString(text, length);
    node->Operation = label;
    node->Data = data;
    nodes_.push_back(std::move(node));
}

// The first line carries the label and the time; later ones get "..." and 0, so adding up the
// times counts a request once. "a\tb\n\nc" queues "a" and "b" and drops "c".
void tTraceServer::Add(const char *label, double seconds, const char *text) {
    tWaiting guard(this);
    const char *p = text != nullptr ? text : "";
    size_t first = std::strcspn(p, "\t\n");
    Push(label, seconds, p, static_cast<int>(first), "");
    p += first;
    while (*p != '\0') {
        ++p; // the line break
        size_t n = std::strcspn(p, "\t\n");
        if (n == 0)
            break; // an empty line ends the entry
        Push("...", 0, p, static_cast<int>(n), "");
        p += n;
    }
}

void tTraceServer::AddReplay(const char *label, double seconds, const char *text, const char *data) {
    tWaiting guard(this);
    const char *p = text != nullptr ? text : "";
    Push(label, seconds, p, static_cast<int>(std::strlen(p)), data);
}

// Appends to out, whereas GetReplay overwrites its arguments. On an empty queue both return false
// and leave them untouched.
bool tTraceServer::Get(double &seconds, tString &out) {
    tWaiting guard(this);
    if (nodes_.empty())
        return false;
    tTraceNode &node = *nodes_.front();
    seconds = node.Elapsed;
    out += "(";
    out += node.Operation;
    out += ") ";
    out += node.Text;
    // node refers into the queue, so its fields must be read before this removal.
    nodes_.pop_front();
    return true;
}

bool tTraceServer::GetReplay(double &seconds, tString &text, tString &operation, tString &timeStamp,
                             tString &data) {
    tWaiting guard(this);
    if (nodes_.empty())
        return false;
    tTraceNode &node = *nodes_.front();
    seconds = node.Elapsed;
    text = node.Text;
    operation = node.Operation;
    timeStamp = node.TimeStamp;
    data = node.Data;
    nodes_.pop_front();
    return true;
}

// Counts nodes, not requests: a two-line text passed to Add counts as two.
int32_t tTraceServer::GetCount() {
    tWaiting guard(this);
    return static_cast<int32_t>(nodes_.size());
}

void tTraceServer::Clear() {
    tWaiting guard(this);
    nodes_.clear();
}

} // namespace vandrel
