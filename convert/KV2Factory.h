#pragma once
// Kinds of time-mapped data files ("MD" files) and the registry of the kinds the
// program knows, filled when it is first asked for.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// What a kind gives without an instance: its data id, the version of its data it
// writes, its file extension (without the point), the kind it derives from, and its
// channel count when the kind fixes it (0: the file's header says).
struct TkvDataClassInfo {
    const char* Name;
    const TkvDataClassInfo* Parent;
    std::uint8_t DataID;
    std::uint8_t TypeCurVersion;
    const char* FileExtension;
    std::int32_t FixedChannels = 0;
};
using TkvDataClass = const TkvDataClassInfo*;

// True when aClass is aBase or derives from it.
bool InheritsFrom(TkvDataClass aClass, TkvDataClass aBase);

class TkvDataObject {
public:
    static const TkvDataClassInfo ClassInfo;

    TkvDataObject() = default;
    TkvDataObject(const TkvDataObject&) = delete;
    TkvDataObject& operator=(const TkvDataObject&) = delete;
    virtual ~TkvDataObject() = default;

    virtual TkvDataClass ClassType() const = 0;
    std::uint8_t DataID() const { return ClassType()->DataID; }
    std::uint8_t TypeCurVersion() const { return ClassType()->TypeCurVersion; }
    std::string FileExtension() const { return ClassType()->FileExtension; }
    // Whether the data of the file at hand is of a version this kind reads.
    virtual bool CheckTypeVersion() = 0;
};

struct TkvECGDataTEGRec {
    std::uint8_t rType = 0;
    std::string rDescription;
    TkvDataClass rClass = nullptr;
};

class TkvDataFactory {
public:
    TkvDataFactory() = default;
    TkvDataFactory(const TkvDataFactory&) = delete;
    TkvDataFactory& operator=(const TkvDataFactory&) = delete;
    virtual ~TkvDataFactory() = default;

    // Raises EKestrovaError when a kind with the same data id is registered already.
    void Add(TkvDataClass aClass, const std::string& aDesc);
    // Removes every kind that is aClass or derives from it.
    void Remove(TkvDataClass aClass);
    // The kind with the data id, or null.
    virtual TkvDataClass SearchByType(std::uint8_t aType) const;
    // The kind's description, or "??".
    std::string TitleByType(std::uint8_t aType) const;
    const TkvECGDataTEGRec& GetItem(std::int32_t aIndex) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(fItems.size()); }

private:
    std::vector<TkvECGDataTEGRec> fItems;
};

// The program's registry, with the electrode-quality file registered.
TkvDataFactory& DataFileFactory();
void RegisterDataFile(TkvDataClass aClass, const std::string& aDesc);

} // namespace kestrova
