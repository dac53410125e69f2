#pragma once
// How a recording file is opened.

namespace kestrova {

enum TRecordFileMode {
    rfmRead = 0,   // read; a header update reopens the file for writing for its duration
    rfmWrite = 1,  // create (an existing file is replaced)
    rfmUpdate = 2, // read and write
};

} // namespace kestrova
