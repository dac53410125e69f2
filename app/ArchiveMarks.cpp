/*
 * Turns a mark over the selected rows into steps first, deciding per row whether the stored value
 * changes, then stores the changed ones inside one database batch. The kind picks the field: New
 * for read and unread, Important for the others. It also picks the value: true for unread and
 * important.
 */
#include "app/ArchiveMarks.h"

#include "archive/ArchiveClientDB.h"
#include "base/Debug.h"

#include <exception>
#include <string>

namespace kestrova {

namespace {

bool NewValue(TMarkKind aKind) {
    return aKind == TMarkKind::mkUnRead || aKind == TMarkKind::mkImportant;
}

bool MarksNew(TMarkKind aKind) {
    return aKind == TMarkKind::mkRead || aKind == TMarkKind::mkUnRead;
}

// Ends the batch on every path.
struct TBatch {
    TBatch() { ArchiveClientDB()->StartBatchUpdateDb(); }
    // Ending the batch may throw, but a destructor must not, so the failure is only logged.
    ~TBatch() {
        try {
            ArchiveClientDB()->EndBatchUpdateDb();
        } catch (const std::exception& e) {
            DebugMsg(std::string("Marks batch: ") + e.what());
        }
    }
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;
};

} // namespace

std::vector<TMarkStep> MarkSteps(const std::vector<const TFileItem*>& aRows, TMarkKind aKind) {
    std::vector<TMarkStep> steps;
    steps.reserve(aRows.size());
    for (const TFileItem* row : aRows) {
        if (!row) {
            // A null row gives a step that never stores.
            steps.push_back({});
            continue;
        }
        // Read on a row whose New is true stores, because the current true differs from the target
        // false.
        const bool current = MarksNew(aKind) ? row->New : row->Important;
        steps.push_back({row->RecordId, current != NewValue(aKind)});
    }
    return steps;
}

void StoreMarks(const std::vector<TMarkStep>& aSteps, TMarkKind aKind,
                const std::function<void(int)>& aProgress, const std::function<void()>& aBetween) {
    const TBatch batch;
    const auto count = static_cast<std::int64_t>(aSteps.size());
    for (std::int64_t i = 0; i < count; ++i) {
        // Counted in 64 bits so i * 100 cannot overflow. Four steps report 0, 25, 50 and 75, never
        // 100. No steps means no division, though the batch still opens and closes.
        if (aProgress) aProgress(static_cast<int>(i * 100 / count));
        const TMarkStep& step = aSteps[static_cast<std::size_t>(i)];
        if (!step.Store) continue;
        if (aBetween) aBetween();
        try {
            if (MarksNew(aKind))
                ArchiveClientDB()->SetRecordNew(step.RecordId, NewValue(aKind));
            else
                ArchiveClientDB()->SetRecordImportant(step.RecordId, NewValue(aKind));
        } catch (const std::exception& e) {
            DebugMsg("Mark of record " + std::to_string(step.RecordId) + ": " + e.what());
        }
    }
}

} // namespace kestrova
