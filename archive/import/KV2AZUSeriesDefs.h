#pragma once
// The station-series archive folders, kept under the reader key of the product family and
// laid out like our own folders (see KV2ADefs.h); no fetcher or default entries. The
// class is TkvZuSeriesArchiveDefList so that it can stand beside TkvArchiveDefList.

#include "archive/import/KV2ADefs.h"

namespace kestrova {

inline const QString cZuArchDefsKey = QStringLiteral("SOFTWARE\\Brevant\\Lumetra\\V200\\Reader\\ZUArchDefs");

class TkvZuSeriesArchiveDefList : public TkvArchiveDefItems {
public:
    TkvZuSeriesArchiveDefList() : TkvArchiveDefItems(cZuArchDefsKey) {}

    void LoadFromRegistry();
    void SaveToRegistry() const;
};

// Loaded from the settings at first use.
TkvZuSeriesArchiveDefList& ZuSeriesArchiveDefList();

} // namespace kestrova
