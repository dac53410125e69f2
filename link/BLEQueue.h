#pragma once
// The write queue of a Bluetooth LE port: the pieces waiting to be written to a
// characteristic, oldest first. Not locked: its port guards it.

#include "base/ByteOrder.h"

#include <deque>
#include <string>

namespace kestrova {

struct TBLEQueueItem {
    int ItemType = 0; // 0: none, 1: characteristic write
    std::string Characteristic;
    Bytes Data;
};

class TBLEQueue {
public:
    static constexpr int cItemNone = 0;
    static constexpr int cItemWrite = 1;

    void AddWrite(const std::string& aCharacteristic, Bytes aData);
    // Removes and answers the oldest item; an item of type 0 when there is none.
    TBLEQueueItem GetNextItem();
    void Clear() { fQueueItems.clear(); }
    std::size_t Count() const { return fQueueItems.size(); }

private:
    std::deque<TBLEQueueItem> fQueueItems;
};

} // namespace kestrova
