/*
 * Loads and saves the station-series folder list under its own key, using only the shared
 * own-folder steps, and hands out one list that is loaded on its first call.
 */
#include "archive/import/KV2AZUSeriesDefs.h"

namespace kestrova {

void TkvZuSeriesArchiveDefList::LoadFromRegistry() {
    Clear();
    LoadOwnFolders();
    KeepSelectionInside();
}

void TkvZuSeriesArchiveDefList::SaveToRegistry() const {
    // False: no item is left out, whatever its title.
    SaveFolders(false);
}

TkvZuSeriesArchiveDefList& ZuSeriesArchiveDefList() {
    static TkvZuSeriesArchiveDefList list;
    [[maybe_unused]] static const bool loaded = (list.LoadFromRegistry(), true);
    return list;
}

} // namespace kestrova
