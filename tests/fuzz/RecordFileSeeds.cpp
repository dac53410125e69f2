// Writes the recording-file seed files: make_recordfile_seeds <folder>. Small
// recordings of a few shapes, one without its cue index, one cut inside a block.

#include "signal/BsecRecordFile.h"

#include <filesystem>
#include <iostream>

using namespace kestrova;

namespace {

void WriteRecording(const std::filesystem::path& path, std::int32_t channels, TEcgLeadSystem leads,
                    std::int32_t method, std::int32_t samples) {
    TBsecRecordFile f(path, rfmWrite);
    f.SetEcgLeadSystem(leads);
    f.SetReconstructionMethod(method);
    f.SetEcgChannelCount(channels);
    f.SetEcgMeasFreq(250);
    f.SetOneMillivoltValue(10'000.0F);
    // The header parameters are set and UpdateHeader is called before any channel data is added.
    f.UpdateHeader();
    std::vector<TIntArray> data(static_cast<std::size_t>(channels));
    for (std::size_t c = 0; c < data.size(); ++c)
        for (std::int32_t i = 0; i < samples; ++i)
            data[c].push_back((i * static_cast<std::int32_t>(c + 2) % 300 - 150) * 50);
    f.AddEcgChannelData(data, 0, samples);
    f.AddRespChannelData(TIntArray(static_cast<std::size_t>(samples), 7), 0, samples);
    TBeatArray beats;
    // The first beat is at t = 300, then one every 800 while t < samples * 4: 13 beats for 2500
    // samples, 8 for 1500.
    for (std::int32_t t = 300; t < samples * 4; t += 800)
        beats.push_back(TBeat::Create(t, 75));
    f.AddBeatsData(beats, static_cast<std::int32_t>(beats.size()));
    f.SetConclusion("Норма");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_recordfile_seeds <folder>\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // The two shapes differ in lead system, reconstruction method, channel count and length.
    WriteRecording(dir / "bipolar3.zar", 3, esBipolar, 0, 2'500);
    WriteRecording(dir / "monopolar12.zar", 12, esMonopolar, 1, 1'500);
    const auto noIndex = dir / "no_index.zar";
    std::filesystem::copy_file(dir / "bipolar3.zar", noIndex,
                               std::filesystem::copy_options::overwrite_existing);
    // Cut down to a whole multiple of 10240 bytes, dropping the tail after the last full one.
    std::filesystem::resize_file(noIndex, std::filesystem::file_size(noIndex) / 10'240 * 10'240);
    const auto cut = dir / "cut_in_block.zar";
    std::filesystem::copy_file(noIndex, cut, std::filesystem::copy_options::overwrite_existing);
    // Copied from no_index.zar, so it also lacks that tail, and then made 4000 bytes shorter.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 4'000);
    return 0;
}
