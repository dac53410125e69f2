// The recording, protocol and live units meet in the windows and the file recorder:
// their headers must compile side by side.

#include "link/BufEcgDataProcessor.h"
#include "link/DataProcessor.h"
#include "link/QebCom.h"
#include "signal/BsecRecordFile.h"
#include "signal/RarOzuderArContainerTypes.h"

#include <gtest/gtest.h>

#include <type_traits>

TEST(Headers, RecordingAndProtocolTypesHaveDistinctNames) {
    EXPECT_NE(sizeof(kestrova::TTimeRec), 0u);
    EXPECT_NE(sizeof(kestrova::TRecTimeRec), 0u);
    // One date record serves both.
    static_assert(std::is_same_v<kestrova::TDateRec, kestrova::TRecDateRec>);
}
