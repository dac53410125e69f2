/*
 * A first-in, first-out deque of characteristic writes; taking from an empty queue returns a
 * default item of type cItemNone.
 */
#include "link/BLEQueue.h"

namespace kestrova {

void TBLEQueue::AddWrite(const std::string& aCharacteristic, Bytes aData) {
    fQueueItems.push_back({cItemWrite, aCharacteristic, std::move(aData)});
}

TBLEQueueItem TBLEQueue::GetNextItem() {
    if (fQueueItems.empty()) return {};
    TBLEQueueItem item = std::move(fQueueItems.front());
    fQueueItems.pop_front();
    return item;
}

} // namespace kestrova
