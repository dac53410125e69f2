#pragma once
// Short sounds of the program's own resources ("IDW_BIP", ...), played without waiting.
// Controls take an ISound so tests can count what would be heard.

#include <QString>
#include <QUrl>

#include <map>
#include <memory>

class QSoundEffect;

namespace kestrova {

class ISound {
public:
    virtual ~ISound() = default;
    // Starts the named sound and returns at once; an unknown name plays nothing.
    virtual void PlayAsync(const QString& aName) = 0;
};

// The resource path of a named sound (":/sounds/<name>.wav").
QString SoundResourcePath(const QString& aName);

// Plays through Qt Multimedia; each sound is loaded once, on first use.
class TQtSound : public ISound {
public:
    TQtSound();
    ~TQtSound() override;
    void PlayAsync(const QString& aName) override;
    // The loaded effect of a name, loading it when needed; none when the resource is missing.
    QSoundEffect* Effect(const QString& aName);

private:
    std::map<QString, std::unique_ptr<QSoundEffect>> fEffects;
};

} // namespace kestrova
