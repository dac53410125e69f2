// Feeds arbitrary bytes to the recording container reader: the header, the meta-seek,
// every tag, every data block and the cue index. Clear errors are expected; crashes,
// leaks, unbounded allocations and other exceptions are findings. Whatever loads must
// also survive a header update and read back the same.

#include "base/MemoryStream.h"
#include "signal/RarOzuderArContainerTypes.h"

#include <cstdint>
#include <cstdlib>

using namespace kestrova;

namespace {

template <typename T> Bytes RecordBytes(TContainer& c) {
    return c.BuildTEGAs<T>()->RecordBytes();
}

void TouchAccessors(TContainer& c) {
    auto* ext = c.BuildTEGAs<TExtendedInfo>();
    try {
        (void)ext->StartDateTime();
    } catch (const EKestrovaError&) {
    }
    (void)ext->Comment();
    (void)ext->SenderAddress();
    auto* pat = c.BuildTEGAs<TPatientInfo>();
    (void)pat->Name();
    (void)pat->Note();
    (void)pat->BirthDate();
    (void)c.BuildTEGAs<TRecorderInfo>()->Model();
}

void ReadBlocks(TMemoryStream& s, std::int32_t channels, std::int32_t method) {
    TMultiDataBlockHeader block;
    block.SetOnDataRead([&](TStream& in, TCuePoint& cue) {
        cue.CueTimeLength = ReadDataItemTimeLength(in, cue, channels, method);
    });
    for (std::int64_t pos = TMultiDataBlockHeader::cBlockSize; pos < s.GetSize();
         pos += TMultiDataBlockHeader::cBlockSize) {
        s.SetPosition(pos);
        try {
            block.ReadExternal(s);
        } catch (const EKestrovaError&) {
        }
    }
}

bool SameCues(const TCueingData& a, const TCueingData& b) {
    if (a.CuesCount() != b.CuesCount()) return false;
    for (std::int32_t kind = 0; kind < 256; ++kind) {
        const TCues* x = a.CuesByType(kind);
        const TCues* y = b.CuesByType(kind);
        if ((x == nullptr) != (y == nullptr)) return false;
        if (x && x->CuesList() != y->CuesList()) return false;
    }
    return true;
}

// A header update rewrites what was loaded; reading it again must give the same.
void CheckHeaderUpdate(TContainer& c, const std::uint8_t* data, std::size_t size) {
    Bytes copy(data, data + size);
    if (copy.size() < static_cast<std::size_t>(TMultiDataBlockHeader::cBlockSize))
        copy.resize(TMultiDataBlockHeader::cBlockSize); // header tags never reach the data area
    TMemoryStream out(std::move(copy));
    c.StoreAdditional(out);
    TContainer again;
    again.Load(out);
    const bool same =
        RecordBytes<TEcgInfo>(c) == RecordBytes<TEcgInfo>(again) &&
        RecordBytes<TRecorderInfo>(c) == RecordBytes<TRecorderInfo>(again) &&
        RecordBytes<TExtendedInfo>(c) == RecordBytes<TExtendedInfo>(again) &&
        RecordBytes<TPatientInfo>(c) == RecordBytes<TPatientInfo>(again) &&
        RecordBytes<TDataPresence>(c) == RecordBytes<TDataPresence>(again) &&
        c.BuildTEGAs<TClusters>()->GetSize() == again.BuildTEGAs<TClusters>()->GetSize() &&
        c.BuildTEGAs<TAdditionalInfo>()->Conclusion() == again.BuildTEGAs<TAdditionalInfo>()->Conclusion() &&
        SameCues(*c.BuildTEGAs<TCueingData>(), *again.BuildTEGAs<TCueingData>());
    if (!same) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemoryStream s(Bytes(data, data + size));
    TContainer c;
    try {
        c.Load(s);
    } catch (const EKestrovaError&) {
        ReadBlocks(s, 0, rmDirect);
        return 0;
    }
    TouchAccessors(c);
    auto* ecg = c.BuildTEGAs<TEcgInfo>();
    ReadBlocks(s, ecg->ChannelCount(), ecg->ReconstructionMethod());
    CheckHeaderUpdate(c, data, size);
    return 0;
}
