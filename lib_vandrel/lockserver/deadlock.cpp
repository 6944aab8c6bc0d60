/*
 * Finds owners that wait for one another's locks and reports the cycle. A refused request comes in
 * through NoteRefusal, which stores in the requester's owner node whom it now waits for.
 * DeadLockCheck then follows these wait fields from owner to owner until a link is missing, too
 * young or stale, or until the chain returns to a node already visited. A cycle is written to the
 * error log and left as a message on one owner node, while ClearWaiting resets the node where the
 * chain closed.
 */
#include <algorithm>
#include <cstdio>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

namespace {

// A link of a cycle must have waited this long for the same holder ...
constexpr double kDeadlockWaitSeconds = 5.0;
// ... and still be retrying at least this often.
constexpr double kDeadlockRetrySeconds = 1.0;

void AppendLink(std::string &report, const tOwnerNode &node, const std::string &table, int64_t recno,
                bool multi) {
    char num[32];
    snprintf(num, sizeof num, "%d", static_cast<int>(node.Owner));
    report += " (";
    report += num;
    report += ") [";
    report += node.Info;
    report += "] ";
    report += multi ? "[TABLE" : "[TABLE ";
    report += table;
    snprintf(num, sizeof num, "%lld", static_cast<long long>(recno));
    report += " RECORD ";
    report += num;
    report += "]";
}

} // namespace

// WaitOwner 0 is what ends a wait: DeadLockCheck stops at such a node, and the next refusal by a
// nonzero owner counts as a new wait with a fresh WaitStart.
void tRecordLockServer::ClearWaiting(tOwnerNode &node) {
    double now = Steady();
    if (node.WaitOwner != 0)
        node.WaitStart = now;
    node.AttemptStart = now;
    node.WaitOwner = 0;
    node.WaitLocation = 0;
    node.DeadlockMsg.clear();
    node.WaitTable.clear();
    node.WaitRecno = 0;
}

void tRecordLockServer::NoteRefusal(uint32_t owner, int32_t location, const tRecordLockNode &holder,
                                    const std::string &table, int64_t recno, bool multi) {
    tOwnerNode *requester = FindOwner(owner, location);
    if (!requester)
        return;
    double now = Steady();
    // Retries against the same owner keep WaitStart, so the waiting time adds up over many
    // refusals. The comparison has to run before WaitOwner is overwritten below.
    if (holder.Owner != requester->WaitOwner)
        requester->WaitStart = now;
    requester->AttemptStart = now;
    requester->WaitOwner = holder.Owner;
    requester->WaitLocation = holder.Location;
    requester->WaitTable = table;
    requester->WaitRecno = recno;

    std::string report = "#DEADLOCK|";
    report += multi ? "DEADLOCK FOUND BETWEEN PROCESSES " : "DEADLOCK FOUND BETWEEN PROCESSES";
    AppendLink(report, *requester, table, recno, multi);

    std::vector<tOwnerNode *> visited{requester};
    // Owner nodes are addressed by pointer through the check: nothing inserts or erases meanwhile.
    if (!DeadLockCheck(*requester, visited, report))
        return;
    m_host->WriteErrorLog(report.c_str());
    // visited[1] is the owner the requester waits for; it is absent only when the requester waits
    // for itself. The message is stored after the check because ClearWaiting, which empties
    // DeadlockMsg, may have run on this very node.
    tOwnerNode *target = visited.size() > 1 ? visited[1] : visited[0];
    target->DeadlockMsg = report;
}

bool tRecordLockServer::DeadLockCheck(tOwnerNode &node, std::vector<tOwnerNode *> &visited,
                                      std::string &report) {
    if (node.WaitOwner == 0)
        return false;
    tOwnerNode *w = FindOwner(node.WaitOwner, node.WaitLocation);
    if (!w) {
        ConsoleLogPrintf(
            Translate("tLockServerNode",
                      "[WARN] [tLockServerNode::DeadLockCheck] Owner Node [%u] Location [%u] NOT FOUND.\n"),
            node.WaitOwner, static_cast<uint32_t>(node.WaitLocation));
        return false;
    }
    if (w->WaitOwner == 0)
        return false;
    // If A waits for B from second 0 and B for A from second 2, both retrying twice a second, a
    // refusal at second 5 meets a link only 3 s old and stops; from second 7 on both links pass.
    double now = Steady();
    if (now - w->WaitStart < kDeadlockWaitSeconds)
        return false;
    if (now - w->AttemptStart > kDeadlockRetrySeconds)
        return false;
    // Each recursion adds a node not seen before, so the walk ends. The node that closes the cycle
    // need not be the requester: A to B to C to B closes at B.
    if (std::find(visited.rbegin(), visited.rend(), w) == visited.rend()) {
        visited.push_back(w);
        report += " AND";
        AppendLink(report, *w, w->WaitTable, w->WaitRecno, false);
        return DeadLockCheck(*w, visited, report);
    }
    ClearWaiting(*w);
    return true;
}

} // namespace vandrel
