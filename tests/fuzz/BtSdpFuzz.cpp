// Feeds arbitrary bytes to the service (SDP) record parse and to the service made from a
// record, as a remote device could send them. ESDPParseError is the expected answer to
// bytes that do not fit; crashes, hangs, leaks and other exceptions are findings.

#include "link/btWSSDPParser.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    using namespace kestrova;
    const ByteSpan bytes(aData, aSize);
    try {
        const TBFSDPParser parser(bytes);
        for (const TBFSDPServiceRecord& record : parser.Records())
            for (const TBFSDPAttribute& attribute : record.FAttributes)
                for (const TBFSDPElement& element : attribute.FElements)
                    if (element.FData.size() != element.FSize) __builtin_trap();
    } catch (const ESDPParseError&) {
    }
    try {
        (void)ServiceFromRecord(bytes);
    } catch (const ESDPParseError&) {
    }
    (void)ServicesFromRecords({Bytes(bytes.begin(), bytes.end())});
    return 0;
}
