/*
 * Plays named WAV sounds from the program's resources through QSoundEffect. The constructor
 * registers the resources, Effect builds one effect per name on first request and caches it, and
 * PlayAsync starts that effect.
 */
#include "platform/sound/Sound.h"

#include <QFile>
#include <QSoundEffect>

// The resources of a static library are registered by hand, outside any namespace.
static void InitSoundResources() {
    Q_INIT_RESOURCE(sounds);
}

namespace kestrova {

QString SoundResourcePath(const QString& aName) {
    return QStringLiteral(":/sounds/") + aName + QStringLiteral(".wav");
}

TQtSound::TQtSound() {
    InitSoundResources();
}

TQtSound::~TQtSound() = default;

QSoundEffect* TQtSound::Effect(const QString& aName) {
    auto it = fEffects.find(aName);
    if (it != fEffects.end()) return it->second.get();
    const QString path = SoundResourcePath(aName);
    // A missing resource is not cached, so every later request for that name checks the resource
    // again and returns null again.
    if (!QFile::exists(path)) return nullptr;
    auto effect = std::make_unique<QSoundEffect>();
    effect->setSource(QUrl(QStringLiteral("qrc") + path));
    QSoundEffect* result = effect.get();
    fEffects.emplace(aName, std::move(effect));
    return result;
}

void TQtSound::PlayAsync(const QString& aName) {
    if (QSoundEffect* effect = Effect(aName)) effect->play();
}

} // namespace kestrova
