// Feeds arbitrary bytes to the EDF reader: the header, every data record, and the
// annotation lists of an "EDF Annotations" signal. Status codes are expected; crashes,
// leaks, unbounded allocations and exceptions other than stream errors are findings.

#include "base/MemoryStream.h"
#include "convert/EDFplusDoc.h"

#include <cstdint>

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemoryStream stream(Bytes(data, data + size));
    TEDFplusDoc doc;
    try {
        doc.ReadFromStream(stream);
    } catch (const EStreamError&) {
        return 0;
    }
    if (doc.StatusCode() != 0) return 0;
    bool annotations = false;
    for (std::int32_t i = 0; i < doc.iGetNumOfSignals(); ++i)
        annotations = annotations || doc.GetLabel(i) == EdfField(cEdfAnnotationsLabel, 16);
    for (std::int64_t r = 0; r < 64 && doc.ReadDataRecord(stream, r); ++r)
        if (annotations) (void)doc.GetAnnotations();
    (void)doc.dGetStartDate();
    (void)doc.dGetStartTime();
    (void)doc.dLocalPatID();
    (void)doc.dLocalRecID();
    return 0;
}
