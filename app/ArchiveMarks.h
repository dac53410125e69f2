#pragma once
// The four marks of the archive list (read, unread, important, not important) over the
// selected rows, stored in one database batch.

#include "archive/import/UpdateInvList.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova {

enum class TMarkKind { mkRead, mkUnRead, mkImportant, mkNotImportant };

// One selected row: its record and whether the mark changes its value.
struct TMarkStep {
    std::int64_t RecordId = 0;
    bool Store = false;
};

// The steps of the selected rows, taken before anything is stored: the rows may be
// refilled while the marks are stored, so the steps never refer to them.
std::vector<TMarkStep> MarkSteps(const std::vector<const TFileItem*>& aRows, TMarkKind aKind);

// Stores the changed values in one batch: aProgress gets i * 100 / steps before step i,
// aBetween runs before each store (pending events). A record that cannot be stored is
// logged and the others go on.
void StoreMarks(const std::vector<TMarkStep>& aSteps, TMarkKind aKind,
                const std::function<void(int)>& aProgress, const std::function<void()>& aBetween);

} // namespace kestrova
