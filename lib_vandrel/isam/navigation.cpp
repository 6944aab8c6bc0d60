#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "lib_base/dates.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {

// The records marked deleted one skip passes over before it answers the one it reached: each one passed
// over costs a record read, and a page read once its window is dropped.
constexpr int32_t kMostPassedOver = 256;
// Gone records in a row after which a move stops reading them one at a time: a page asked afresh from the
// record it comes from leaves out every row that is gone (a range a purge deleted), in one round trip.
constexpr int32_t kFewPassedOver = 8;
// Pages asked afresh in one move that still land on gone rows: the pages and the reads disagree, and the
// move fails rather than answer an end that is not there.
constexpr int32_t kMostFreshPages = 64;

void NoteTooManyGone(tDBConnection *connection, const char *source) {
    connection->SetError(
        -19, source, Translate("tISAMFile", "The move met more records whose rows are gone than it can pass"),
        true);
}

double SecondsSince(double start) {
    double elapsed = GetSecondsOfDay() - start;
    return elapsed < 0 ? elapsed + 86400 : elapsed;
}

} // namespace

void tISAMFile::TraceLoad(const char *source, int32_t rows, double seconds) {
    if (m_session == nullptr || !m_session->IsTraceActive())
        return;
    char count[16];
    std::snprintf(count, sizeof count, "%d", static_cast<int>(rows));
    tString text;
    text.sprintf(Translate("tISAMFile", "-- Load [%s] record(s) to IsamCache"), count);
    m_session->TraceLog(source, seconds, text.c_str(), false);
}

bool tISAMFile::IsForwardCompare(const char *op) {
    return std::strncmp(op, "< ", 2) != 0;
}

bool tISAMFile::SelectNextPage(int32_t depth) {
    if (HasFilter())
        UseFilteredRowCount();
    else
        UseDefaultRowCount();
    BuildSelect(true, true);
    if (!BuildKeyWhere(m_current.data(), depth, " > ", false, m_pageParams))
        return false;
    AddDeletedFilter(nullptr);
    AddFilterConditions();
    AddOrderBy(false);
    AddSelectSuffix();
    AddLimit();
    return true;
}

bool tISAMFile::SelectEndPage(bool backward) {
    return backward ? SelectPriorPage(-1) : SelectNextPage(-1);
}

bool tISAMFile::SelectPriorPage(int32_t depth) {
    if (HasFilter())
        UseFilteredRowCount();
    else
        UseDefaultRowCount();
    BuildSelect(true, false);
    if (depth >= 0) {
        if (!BuildKeyWhere(m_current.data(), depth, " < ", true, m_pageParams))
            return false;
    } else if (m_order != 0) {
        AddKeyWhereHook(0, GetCurrentIndex(), 0, true);
    }
    AddDeletedFilter(nullptr);
    AddFilterConditions();
    AddOrderBy(true);
    AddSelectSuffix();
    AddLimit();
    return true;
}

bool tISAMFile::BindsPageRecno(bool backward) const {
    // A backward page without a current record starts before the highest number a record can have, which
    // stays a literal: bound, the value would take the column's type, and a 32-bit column cannot hold it.
    return GetCurrentIndex() == nullptr && m_connection->KeepsPageSelectsPrepared() && !PagesInOneStep() &&
           (!backward || m_cache->GetRecno() != 0);
}

void tISAMFile::ClosePageStatements() {
    for (std::unique_ptr<tStatement> &statement : m_pageStmts)
        statement.reset();
}

void tISAMFile::NotePageCut(bool backward, int32_t rows) {
    m_cut = tPageCut();
    if (rows <= 0 || m_lastFetched <= 0)
        return;
    m_cut.Recno = m_lastFetched;
    m_cut.Order = m_order;
    m_cut.Backward = backward;
    m_cut.Code = m_connection->GetLastErrorCode();
    m_cut.Text = m_connection->GetLastErrorText();
}

bool tISAMFile::AnswerPageCut(bool backward) {
    if (!IsPageCut() || m_cut.Backward != backward || m_cut.Order != m_order ||
        m_cache->GetRecno() != m_cut.Recno)
        return false;
    m_connection->RestoreLastError(m_cut.Code, m_cut.Text);
    m_cut = tPageCut();
    return true;
}

bool tISAMFile::RunPageSelect(bool backward, tBindParamList *params, const char *source, bool reset,
                              int32_t &rows) {
    rows = 0;
    m_cut = tPageCut();
    m_lastFetched = 0;
    std::unique_ptr<tStatement> &kept = m_pageStmts[backward ? 1 : 0];
    const bool bound = params != nullptr && params->Count() > 0;
    if (bound && !kept) {
        kept.reset(m_connection->CreateStatement());
        if (kept)
            kept->SetReexecuted(true);
    }
    // The kept statement stands in for the main one while it runs: the window loads through FetchRecno.
    const bool onKept = bound && kept;
    if (onKept)
        std::swap(m_stmt, kept);
    struct tSwapBack {
        std::unique_ptr<tStatement> *a, *b;
        ~tSwapBack() {
            if (a != nullptr)
                std::swap(*a, *b);
        }
    } swapBack{onKept ? &m_stmt : nullptr, &kept};
    bool ok = bound ? m_stmt->ExecuteWithParams(m_sql.c_str(), params, source, true, false)
                    : m_stmt->ExecDirect(m_sql.c_str(), source, true, false);
    if (ok) {
        if (reset)
            m_cache->Reset(false);
        rows = backward ? m_cache->LoadPrior() : m_cache->LoadNext();
        // A page cut short by a failed fetch is no end of the table: the rows before the failure stay in the
        // window and are met, and the move past them answers the failure. Without any row the failure is
        // the answer now.
        if (m_stmt->FetchFailed()) {
            NotePageCut(backward, rows);
            ok = rows > 0;
        }
    }
    // A kept statement stays prepared for the next page (a failed execution has closed it already).
    if (onKept && m_stmt->GetHandle() != nullptr)
        m_stmt->ReleasePreparedStmt();
    else
        m_stmt->Close();
    return ok;
}

bool tISAMFile::GetSelect(bool backward, bool reset) {
    tIndexDefinition *index = GetCurrentIndex();
    int32_t depth = index ? static_cast<int32_t>(PageKeys(*index).size()) : 1;
    const bool bind = BindsPageRecno(backward);
    int32_t rows = 0;
    double total = 0;
    const bool landing = reset;
    // The page's first row is the record the move lands on: brought with the page, it is that record's read.
    const bool withRecord = PageBringsRecord();
    const int64_t before = m_lastRead;
    while (depth >= 1) {
        tBindParamList params;
        m_pageParams = bind ? &params : nullptr;
        m_pageWithRecord = withRecord;
        bool built = backward ? SelectPriorPage(depth) : SelectNextPage(depth);
        m_pageWithRecord = false;
        m_pageParams = nullptr;
        double start = GetSecondsOfDay();
        if (!built) {
            m_stmt->Close();
            return false;
        }
        m_mapFirstRow = withRecord;
        const bool ran = RunPageSelect(backward, bind ? &params : nullptr, "tISAMFile::GetSelect", reset, rows);
        m_mapFirstRow = false;
        if (!ran)
            return false;
        reset = false;
        total += SecondsSince(start);
        --depth;
        if (rows > 0)
            break;
    }
    if (depth == 0 && rows < m_pageSize && !IsPageCut()) {
        if (backward)
            m_cache->SetTopInCache(true);
        else
            m_cache->SetBottomInCache(true);
    }
    TraceLoad("tISAMFile::GetSelect", rows, total);
    if (rows <= 0)
        return false;
    // After a reset the cursor is on the page's first record, the one the move lands on: a row of it gone is
    // the caller's to pass over.
    if (landing)
        return ReadLanding() || RowGone();
    // The image holds the page's first record now, the one the caller moves onto next; or that row did not
    // go into it (m_lastRead none), and the caller's read of the record reports why.
    if (withRecord && m_lastRead != before)
        return true;
    return ReadCurrent(false);
}

bool tISAMFile::ReadLanding(bool force) {
    m_filteredRead = HasFilter();
    const bool ok = ReadCurrent(force);
    m_filteredRead = false;
    return ok;
}

bool tISAMFile::PassOverGone(bool forward, bool stale, bool fresh) {
    tCache &cache = *m_cache;
    if (forward && stale) {
        // The first record of a page from the record the image holds: that page is asked again.
        cache.Reset(false);
        cache.SetSlot(cache.GetCursor(), m_lastRead);
        return true;
    }
    // Forward the move comes from the slot before, backward from the one after, which moves into its place.
    const int32_t slot = cache.GetCursor();
    cache.Remove(slot);
    if (forward)
        cache.SetCursor(slot - 1);
    // The page from the record the move comes from: the image must hold it (one read when it does not).
    if (!fresh || cache.GetRecno() <= 0 || (cache.GetRecno() != m_lastRead && !ReadCurrent(false)))
        return false;
    if (!forward) {
        cache.Reset(true);
        return false;
    }
    cache.Reset(false);
    cache.SetSlot(cache.GetCursor(), m_lastRead);
    return true;
}

bool tISAMFile::RowGoneOnTheWay(bool backward) {
    // A page starts from the record the steps reached, by its key in the image. One they reached without a
    // read, whose row the read just tried finds gone, is not in the image (that still holds the record read
    // before it): it leaves the window, and the move goes on from the record before it (after it, backward),
    // as over a file without it.
    tCache &cache = *m_cache;
    const int32_t slot = cache.GetCursor();
    if (!RowGone() || !cache.HasRecord(backward ? slot + 1 : slot - 1))
        return false;
    cache.Remove(slot);
    if (!backward)
        cache.SetCursor(slot - 1);
    return true;
}

bool tISAMFile::GoTop() {
    m_bof = m_eof = false;
    m_cache->Validate(false);
    tCache &cache = *m_cache;
    int32_t passedOver = 0;
again:
    m_pageBrought = 0;
    if (cache.IsTopInCache() && cache.HasRecord(cache.GetCursor())) {
        int64_t last = AskLastRecno();
        if (last > m_lastRecno) {
            cache.Reset(false);
            m_lastRecno = last;
            m_refreshTimer.Start();
        }
    }
    if (cache.IsTopInCache() && cache.HasRecord(cache.GetCursor())) {
        cache.GoFirst();
    } else {
        if (HasFilter())
            UseFilteredRowCount();
        else
            UseDefaultRowCount();
        cache.SetCursor(0);
        cache.Reset(false);
        double start = GetSecondsOfDay();
        // The same text as the forward pages' in record-number order (after record 0), on their statement.
        // Where pages bring the first record's columns too, its first row is the record's read.
        tBindParamList params;
        m_pageParams = BindsPageRecno(false) ? &params : nullptr;
        const bool withRecord = PageBringsRecord();
        m_pageWithRecord = withRecord;
        const bool built = SelectEndPage(false);
        m_pageParams = nullptr;
        m_pageWithRecord = false;
        int32_t rows = 0;
        m_mapFirstRow = withRecord && built;
        const bool ran = built && RunPageSelect(false, &params, "tISAMFile::GoTop", false, rows);
        m_mapFirstRow = false;
        if (ran) {
            if (rows < m_pageSize && !IsPageCut()) {
                cache.SetBottomInCache(true);
                if (rows == 0) {
                    m_bof = m_eof = true;
                    cache.SetTopInCache(true);
                }
            } else {
                cache.SetBottomInCache(false);
            }
            TraceLoad("tISAMFile::GoTop", rows, SecondsSince(start));
        } else if (!built) {
            m_stmt->Close();
        }
    }
    cache.SetTopInCache(true);
    // A current record the DBMS failed to read, or whose row is gone, is no current record: its image would
    // be another's. The next record is the first then; a page that held only gone rows is asked again. The
    // record is the row as committed now: read, unless the page just read brought it.
    while (cache.HasRecord(cache.GetCursor())) {
        if (ReadLanding(cache.GetRecno() != m_pageBrought)) {
            m_bof = false;
            return true;
        }
        if (!RowGone())
            break;
        if (++passedOver % kFewPassedOver == 0) {
            if (passedOver / kFewPassedOver > kMostFreshPages) {
                NoteTooManyGone(m_connection, "tISAMFile::GoTop");
                break;
            }
            cache.SetTopInCache(false);
            goto again;
        }
        cache.Remove(cache.GetCursor());
        cache.GoFirst();
        if (!cache.HasRecord(cache.GetCursor()) && !cache.IsBottomInCache()) {
            cache.SetTopInCache(false);
            goto again;
        }
    }
    m_eof = true;
    return false;
}

bool tISAMFile::GoBottom() {
    m_bof = m_eof = false;
    m_cache->Validate(false);
    tCache &cache = *m_cache;
    int32_t passedOver = 0;
again:
    m_pageBrought = 0;
    if (cache.IsBottomInCache()) {
        int64_t last = AskLastRecno();
        if (last > m_lastRecno) {
            cache.Reset(false);
            m_lastRecno = last;
            m_refreshTimer.Start();
        }
    }
    bool bottomKnown = true;
    if (cache.IsBottomInCache()) {
        cache.GoLast();
    } else {
        if (HasFilter())
            UseFilteredRowCount();
        else
            UseDefaultRowCount();
        cache.Reset(false);
        cache.SetCursor(tCache::kSlots - 1);
        m_cut = tPageCut();
        // As GoTop's: the page's first row may be the last record's read.
        const bool withRecord = PageBringsRecord();
        m_pageWithRecord = withRecord;
        const bool built = SelectEndPage(true);
        m_pageWithRecord = false;
        if (built) {
            double start = GetSecondsOfDay();
            m_lastFetched = 0;
            if (m_stmt->ExecDirect(m_sql.c_str(), "tISAMFile::GoBottom", true, false)) {
                m_mapFirstRow = withRecord;
                int32_t rows = cache.LoadPrior();
                m_mapFirstRow = false;
                // The rows before a failed fetch are the last ones, but the page cut short is no top; without
                // any row the bottom is not known either, and the next GoBottom asks again.
                const bool failed = m_stmt->FetchFailed();
                if (failed)
                    NotePageCut(true, rows);
                cache.SetTopInCache(!failed && rows < m_pageSize);
                bottomKnown = !failed || rows > 0;
                TraceLoad("tISAMFile::GoBottom", rows, SecondsSince(start));
            } else {
                bottomKnown = false;
            }
            m_stmt->Close();
        } else {
            m_bof = true;
        }
    }
    if (bottomKnown)
        cache.SetBottomInCache(true);
    // A last record whose row is gone is passed over to the one before it, and the record is read, as in
    // GoTop.
    while (cache.HasRecord(cache.GetCursor())) {
        m_eof = false;
        if (ReadLanding(cache.GetRecno() != m_pageBrought))
            return true;
        if (!RowGone())
            return false;
        if (++passedOver % kFewPassedOver == 0) {
            if (passedOver / kFewPassedOver > kMostFreshPages) {
                NoteTooManyGone(m_connection, "tISAMFile::GoBottom");
                return false;
            }
            cache.SetBottomInCache(false);
            goto again;
        }
        cache.Remove(cache.GetCursor());
        cache.GoLast();
        if (!cache.HasRecord(cache.GetCursor()) && !cache.IsTopInCache()) {
            cache.SetBottomInCache(false);
            goto again;
        }
    }
    m_bof = m_eof = true;
    return false;
}

bool tISAMFile::Goto(double recno, bool force) {
    if (!(recno >= 1)) {
        m_bof = m_eof = true;
        return false;
    }
    ResetBlobs();
    tCache &cache = *m_cache;
    const int64_t target = recno >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(recno);
    int32_t slot = cache.FindSlot(target);
    if (HasFilter())
        cache.SetInvalid(true);
    if (slot >= 0) {
        cache.SetCursor(slot);
        if (!force) {
            m_bof = m_eof = false;
            return true;
        }
    } else {
        cache.Reset(true);
        cache.SetSlot(cache.GetCursor(), target);
    }
    if (ReadCurrent(force && slot >= 0)) {
        m_bof = m_eof = false;
        return true;
    }
    if (m_lastRecno < 1)
        m_bof = true;
    m_eof = true;
    cache.Reset(false);
    return false;
}

bool tISAMFile::Skip(int32_t count) {
    tCache &cache = *m_cache;
    if (m_filterSet)
        GoTop();
    if (m_eof && count < 0) {
        if (HasFilter())
            cache.Reset(false);
        return GoBottom();
    }
    if (!m_allFields && m_order != cache.GetOrder())
        ReadCurrent(true);
    else if (m_keyChanged)
        ReadCurrent(false);
    // A skip of 0 answers the image: one that a delete, a recall or a memo read of another record left (they
    // move without reading), or a rollback took back, is not this record's row, which is read for it.
    else if (count == 0 && cache.GetRecno() > 0 && m_imageRecno != cache.GetRecno() && !ReadCurrent(true))
        return false;

    bool stale = cache.IsInvalid();
    const int64_t start = cache.GetRecno();
    if (m_order != cache.GetOrder() || m_cacheInvalid || cache.IsInvalid()) {
        cache.Reset(!cache.IsInvalid());
        m_cacheInvalid = false;
        cache.SetInvalid(false);
    }
    // Under SET DELETED the steps between must read each record they pass: one marked deleted elsewhere
    // after the page was read would count as a step. A skip of more than one step reads a new page from
    // the current record, which leaves such records out.
    if (m_setDeleted && !stale && start > 0 && (count > 1 || count < -1))
        cache.Reset(true);
    if (stale) {
        cache.SetSlot(cache.GetCursor(), start);
    } else if (!cache.HasRecord(cache.GetCursor())) {
        if (count > 0 && !cache.IsTopInCache())
            return GoTop();
        if (count < 0 && !cache.IsBottomInCache())
            return GoBottom();
    }

    // In 64 bits: the count -2147483648 has no 32-bit negation.
    const int64_t steps = count < 0 ? -static_cast<int64_t>(count) : count;
    bool ok = true;
    int32_t passedOver = 0;
    int32_t freshPages = 0;
    bool lost = false;
    for (int64_t step = 1; ok && step <= steps; ++step) {
        const bool lastStep = step == steps;
        m_rowGone = false;
        const bool deleted = m_setDeleted && m_definition->IsMarkedDeleted(m_current.data());
        if (count > 0) {
            m_eof = false;
            int32_t next = stale ? 0 : cache.GetCursor() + 1;
            if (!cache.HasRecord(next) && cache.IsBottomInCache()) {
                m_eof = true;
                ok = false;
            } else if (cache.HasRecord(next) && !stale) {
                cache.SetCursor(next);
                if (lastStep && !ReadLanding() && ReadFailed()) {
                    m_eof = true;
                    ok = false;
                }
            } else if (!stale && AnswerPageCut(false)) {
                m_eof = true;
                ok = false;
            } else {
                ReadCurrent(false);
                // Reached by the step before, which is taken again past it.
                if (!stale && step > 1 && RowGoneOnTheWay(false)) {
                    step -= 2;
                    continue;
                }
                if (!GetSelect(false, stale)) {
                    m_eof = true;
                    ok = false;
                } else {
                    cache.SetCursor(stale ? 0 : cache.GetCursor() + 1);
                    if (!ReadLanding() && ReadFailed()) {
                        m_eof = true;
                        ok = false;
                    }
                }
            }
        } else {
            m_bof = false;
            if (m_eof) {
                ok = GoBottom();
            } else if (!stale && cache.HasRecord(cache.GetCursor() - 1)) {
                cache.SetCursor(cache.GetCursor() - 1);
                if (lastStep && !ReadLanding() && ReadFailed()) {
                    m_bof = true;
                    ok = false;
                }
            } else if (!stale && cache.IsTopInCache()) {
                m_bof = true;
                ok = false;
            } else if (!stale && AnswerPageCut(true)) {
                m_bof = true;
                ok = false;
            } else {
                ReadCurrent(false);
                if (!stale && step > 1 && RowGoneOnTheWay(true)) {
                    step -= 2;
                    continue;
                }
                if (GetSelect(true, false)) {
                    cache.SetCursor(cache.GetCursor() - 1);
                    if (!ReadLanding() && ReadFailed()) {
                        m_bof = true;
                        ok = false;
                    }
                } else {
                    m_bof = true;
                    ok = false;
                }
            }
        }
        // The row of the record reached is gone, or fails the filter now: the step is taken again past it, as
        // over a file without that record.
        if (ok && RowGone()) {
            const bool fresh = stale || ++passedOver % kFewPassedOver == 0;
            if (fresh && ++freshPages > kMostFreshPages) {
                lost = true;
                ok = false;
                break;
            }
            stale = PassOverGone(count > 0, stale, fresh);
            --step;
            continue;
        }
        stale = false;
        if (deleted)
            cache.Reset(true);
        // A record marked deleted elsewhere after its page was read comes back from the page: under SET
        // DELETED the step is taken once more from it, as a page read now would leave it out (the window
        // around the record it then reaches is dropped, as after a record deleted here).
        if (ok && lastStep && m_setDeleted && passedOver < kMostPassedOver && m_lastRead > 0 &&
            m_lastRead == cache.GetRecno() && m_definition->IsMarkedDeleted(m_current.data())) {
            ++passedOver;
            --step;
        }
    }
    if (ok) {
        m_bof = m_eof = false;
        return true;
    }
    if (start > 0) {
        bool bof = m_bof, eof = m_eof;
        // The steps may have read another record into the image (the one at a page's edge, the page's first)
        // or failed to: the start's own row is read again then, for the image answered under its number.
        if (Goto(static_cast<double>(start), m_imageRecno != start)) {
            m_bof = bof;
            m_eof = eof;
        }
    }
    if (lost)
        NoteTooManyGone(m_connection, "tISAMFile::Skip");
    return false;
}

} // namespace vandrel
