// The recording, protocol and live units meet in the windows and the file recorder:
// their headers must compile side by side.

#include "link/BufEcgDataProcessor.h"
#include "link/DataProcessor.h"
#include "link/QebCom.h"
#include "signal/BsecRecordFile.h"
#include "signal/RarOzuderArContainerTypes.h"

#include <gtest/gtest.h>

TEST(Headers, RecordingAndProtocolTypesHaveDistinctNames) {
    EXPECT_NE(sizeof(kestrova::TDateRec), 0u);
    EXPECT_NE(sizeof(kestrova::TRecDateRec), 0u);
}
