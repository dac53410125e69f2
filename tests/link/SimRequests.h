#pragma once
// Requests to the simulated recorder's ECG module made by hand, and its data replies read
// back, for the tests that talk to the recorder without the program's protocol code.

#include "sim/SimRecorder.h"

#include <cstdint>
#include <vector>

namespace kestrova::sim {

// A request payload for the ECG module: the record after the 7-byte envelope.
inline Bytes ModuleRequest(Bytes aRecord) {
    Bytes request{0xB1, 0, 0, 0, 0, 0, 0};
    aRecord.resize(aRecord.size() + 4); // CRC field
    request.insert(request.end(), aRecord.begin(), aRecord.end());
    return request;
}

// The module record of the reply to one request.
inline Bytes ModuleReply(TSimRecorder& aRecorder, const Bytes& aRecord) {
    const std::vector<Bytes> replies = aRecorder.Handle(ModuleRequest(aRecord));
    TSimFrameReader reader;
    reader.Feed(replies.at(0));
    const Bytes payload = reader.Next().value();
    return Bytes(payload.begin() + 3, payload.end());
}

// A data block as the recorder sent it.
struct TSimBlock {
    std::uint32_t Start = 0;
    std::uint16_t Count = 0;
    std::uint16_t HeartRate = 0;
    std::vector<std::int16_t> Beats;                // offsets from Start
    std::vector<std::vector<std::uint16_t>> Frames; // columns of each sample
};

inline TSimBlock ReadDataBlock(TSimRecorder& aRecorder, std::uint32_t aRequested, std::size_t aColumns) {
    Bytes request{3, 0, 0, 0, 0, 0, 0, 0};
    put_u32le(request, 4, aRequested);
    const Bytes r = ModuleReply(aRecorder, request);
    TSimBlock b;
    b.Start = get_u32le(r, 1);
    b.HeartRate = get_u16le(r, 7);
    b.Count = get_u16le(r, 14);
    for (std::size_t k = 0; k < r[10]; ++k)
        b.Beats.push_back(get_i16le(r, r[9] + 2 * k));
    for (std::size_t i = 0; i < b.Count; ++i) {
        b.Frames.emplace_back();
        for (std::size_t c = 0; c < aColumns; ++c)
            b.Frames.back().push_back(get_u16le(r, r[13] + 2 * (i * aColumns + c)));
    }
    return b;
}

// The configuration record: sampling byte, one gain code for all eight pairs, rate code.
inline Bytes SetupRecord(std::uint8_t aSampling, std::uint8_t aGainCode, std::uint8_t aRateCode) {
    Bytes setup(44, 0);
    setup[0] = 1;
    setup[1] = aSampling;
    for (std::size_t k = 0; k < 8; ++k)
        setup[5 + 2 * k] = aGainCode;
    setup[20] = aRateCode;
    return setup;
}

} // namespace kestrova::sim
