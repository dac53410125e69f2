/*
 * Checks the packaged beep in two ways: its raw bytes form a canonical PCM WAVE with a 44-byte
 * header, and the Qt sound layer builds one QSoundEffect per name, caches it, and handles unknown
 * names. Both tests construct a TQtSound first, because the first test's comment says that is what
 * registers the resources. Header fields are read little-endian with the two helpers.
 */
#include "platform/sound/Sound.h"

#include "support/QtTestApp.h"

#include <QFile>
#include <QSoundEffect>

#include <gtest/gtest.h>

#include <cstdint>

using namespace kestrova;

namespace {

// Assembles 32 bits little-endian with byte aAt lowest; bytes 01 02 00 00 give 0x201 = 513. Each
// byte passes through uint8_t first so a negative char cannot sign-extend into the upper bits.
std::uint32_t U32(const QByteArray& b, int aAt) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[aAt])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[aAt + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[aAt + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[aAt + 3])) << 24;
}

// Same little-endian assembly for 16 bits; the uint8_t values are promoted to int for the shift
// and then narrowed back.
std::uint16_t U16(const QByteArray& b, int aAt) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[aAt]) |
                                      static_cast<std::uint8_t>(b[aAt + 1]) << 8);
}

} // namespace

// The offsets follow the canonical header: format tag at 20, channels at 22, bits per sample at
// 34, data chunk id at 36 and data size at 40. With no other chunks, the file is exactly 44 bytes
// plus the data size.
TEST(Sound, TheBeepIsAShortPcmWaveInTheResources) {
    test::EnsureQApplication();
    TQtSound sound; // registers the resources
    QFile file(SoundResourcePath(QStringLiteral("IDW_BIP")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray b = file.readAll();
    ASSERT_GE(b.size(), 44);
    EXPECT_EQ(b.left(4), "RIFF");
    EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(U16(b, 20), 1); // PCM
    EXPECT_EQ(U16(b, 22), 1); // mono
    EXPECT_EQ(U16(b, 34), 16);
    EXPECT_EQ(b.mid(36, 4), "data");
    // With 16-bit mono each sample takes 2 bytes, so data / 2 is the sample count and * 1000 /
    // rate is the length in ms; for example, 4000 bytes at 20000 Hz make 100 ms.
    const std::uint32_t rate = U32(b, 24);
    const std::uint32_t data = U32(b, 40);
    EXPECT_EQ(static_cast<qsizetype>(data) + 44, b.size());
    // Short enough not to overlap the next blink.
    EXPECT_LT(data / 2 * 1000 / rate, 200u);
    EXPECT_GT(data, 0u);
}

// A second Effect call must return the same pointer, so the wave is loaded only once. PlayAsync
// has to return without blocking, both with no audio device and for a name where Effect gives
// nullptr.
TEST(Sound, TheLayerLoadsTheWaveOnceAndPlaysWithoutWaiting) {
    test::EnsureQApplication();
    TQtSound sound;
    QSoundEffect* effect = sound.Effect(QStringLiteral("IDW_BIP"));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->source(), QUrl(QStringLiteral("qrc:/sounds/IDW_BIP.wav")));
    EXPECT_EQ(sound.Effect(QStringLiteral("IDW_BIP")), effect);
    EXPECT_NE(effect->status(), QSoundEffect::Error);
    sound.PlayAsync(QStringLiteral("IDW_BIP")); // no audio device here: returns at once all the same
    EXPECT_EQ(sound.Effect(QStringLiteral("NO_SUCH_SOUND")), nullptr);
    sound.PlayAsync(QStringLiteral("NO_SUCH_SOUND"));
}
