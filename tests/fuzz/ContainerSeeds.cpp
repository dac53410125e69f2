// Writes small recordings as seeds for the container fuzz target:
//   make_container_seeds <folder>
// header.zar          a fresh file: header tags only
// recording.zar       one data block with every item kind, cue index and conclusion
// recording_zeroed_tags.zar   the same with zeroed header tags, as a file being recorded
// zeroed_file_header.zar      the same with a zeroed file header

#include "base/FileStream.h"
#include "base/MemoryStream.h"
#include "signal/RarOzuderArContainerTypes.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

using namespace kestrova;

namespace {

// Two channels at sample rate 250, with non-ASCII text in the text tags; both seeds start from
// this header.
void FillHeader(TContainer& c) {
    auto* ecg = c.BuildTEGAs<TEcgInfo>();
    ecg->SetSampleRate(250);
    ecg->SetChannelCount(2);
    ecg->SetUnitsPermVNumerator(2);
    ecg->SetUnitsPermVDenominator(10000);
    ecg->SetLeadSystem(1);
    // Every channel slot up to MaxChannelCount gets an amplification, not only the two in use.
    for (int i = 0; i < TEcgInfo::MaxChannelCount(); ++i)
        ecg->SetChannelAmplification(i, 1.0F);
    auto* rec = c.BuildTEGAs<TRecorderInfo>();
    rec->SetModel("Model-3");
    rec->SetSerialNo("000123");
    auto* ext = c.BuildTEGAs<TExtendedInfo>();
    ext->SetStartDateTime(EncodeDateTime({2024, 1, 2, 3, 4, 5, 6}));
    ext->SetComment("Коментар");
    auto* pat = c.BuildTEGAs<TPatientInfo>();
    pat->SetName("Пацієнт Тест");
    pat->SetBirthDate(EncodeDate(1970, 7, 1));
    c.BuildTEGAs<TDataPresence>()->SetECGPresence(true);
    // Built with no value set, so the stored header already holds these tags; Recording fills them
    // later.
    c.BuildTEGAs<TClusters>();
    c.BuildTEGAs<TCueingData>();
    c.BuildTEGAs<TAdditionalInfo>();
}

// Byte i is i * step cut to 8 bits: in Item(100, 7), byte 40 is 280 mod 256 = 24.
Bytes Item(std::size_t n, std::uint8_t step) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * step);
    return b;
}

Bytes Recording() {
    TContainer c;
    FillHeader(c);
    TMemoryStream s;
    c.Store(s);
    // Zero padding runs from the end of the stored header to offset 10240, where the data block
    // then begins.
    s.Write(Bytes(static_cast<std::size_t>(10240 - s.GetPosition())).data(), 10240 - s.GetPosition());

    TMultiDataBlockHeader block;
    block.SetRecId(77);
    block.AddData(diBeat, 400, 1201, Bytes{0, 0, 0, 0, 60, 0, 0xB0, 0x04, 0, 0, 62, 0});
    block.AddData(diResp, 0, 10, Item(20, 3));
    block.AddData(diEcg, 0, 25, Item(100, 7));
    block.AddData(diBattery, 0, 2, Bytes{100, 0, 99, 0});
    block.AddData(diButton, 900, 1, Bytes{0, 0});
    block.AddData(diElQuality, 0, 2, Item(18, 1));
    block.WriteExternal(s);
    // ExtendSize gets 2 * 10240 - 95 = 20385; the cues come from the block, so AddCues must follow
    // WriteExternal.
    c.BuildTEGAs<TClusters>()->ExtendSize(2 * 10240 - 95);
    c.BuildTEGAs<TCueingData>()->AddCues(block.GetCueList());
    c.BuildTEGAs<TAdditionalInfo>()->SetConclusion("Висновок: норма");
    // Called after the block, so the header update carries the cluster size, cues and conclusion
    // set above.
    c.StoreAdditional(s);
    return s.Take();
}

void Save(const std::filesystem::path& path, const Bytes& b) {
    WriteFileAtomically(path, b);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_container_seeds <folder>\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    TContainer header;
    FillHeader(header);
    TMemoryStream h;
    header.Store(h);
    Save(dir / "header.zar", h.Data());

    const Bytes rec = Recording();
    Save(dir / "recording.zar", rec);
    Bytes zeroedTags = rec;
    // Keeps the first 95 bytes and zeroes the rest of the area before offset 10240; the data block
    // is untouched.
    std::fill(zeroedTags.begin() + 95, zeroedTags.begin() + 10240, std::uint8_t{0});
    Save(dir / "recording_zeroed_tags.zar", zeroedTags);
    Bytes zeroedHeader = rec;
    // Only the first 15 bytes are zeroed; the tags and the data block stay as in recording.zar.
    std::fill(zeroedHeader.begin(), zeroedHeader.begin() + 15, std::uint8_t{0});
    Save(dir / "zeroed_file_header.zar", zeroedHeader);
    return 0;
}
