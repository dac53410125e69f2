/*
 * Keeps a list of data-file kinds keyed by their one-byte data id, each with a description and its
 * class-info record. Kinds are related by walking the Parent chain of class-info records.
 * DataFileFactory builds the program's single registry on its first call and registers the
 * electrode-quality kind before returning it; RegisterDataFile adds to that same instance. Every
 * lookup is a linear scan that takes the first match.
 */
#include "convert/KV2Factory.h"

#include "base/Errors.h"
#include "convert/KV2HDSElectrodesQualityFile.h"

#include <algorithm>
#include <cstdio>

namespace kestrova {

// Root of the Parent chain: no parent, data id 0, no extension.
const TkvDataClassInfo TkvDataObject::ClassInfo{"TkvDataObject", nullptr, 0, 0, ""};

bool InheritsFrom(TkvDataClass aClass, TkvDataClass aBase) {
    // Starts at aClass itself, so InheritsFrom(x, x) is true; a null aClass gives false.
    for (TkvDataClass c = aClass; c != nullptr; c = c->Parent)
        if (c == aBase) return true;
    return false;
}

void TkvDataFactory::Add(TkvDataClass aClass, const std::string& aDesc) {
    // Ids must be unique because SearchByType returns the first match, so a second kind with the
    // same id could never be found. The id is shown in hex, e.g. 39 as "27"; eight chars hold any
    // uint8_t.
    if (SearchByType(aClass->DataID) != nullptr) {
        char id[8];
        std::snprintf(id, sizeof id, "%x", static_cast<unsigned>(aClass->DataID));
        throw EKestrovaError("Файл типа \"" + aDesc + "\" не зарегистрирован: такой уже есть (" + id + ")");
    }
    fItems.push_back({aClass->DataID, aDesc, aClass});
}

void TkvDataFactory::Remove(TkvDataClass aClass) {
    // Removing a base kind also drops every registered kind derived from it.
    std::erase_if(fItems, [&](const TkvECGDataTEGRec& r) { return InheritsFrom(r.rClass, aClass); });
}

TkvDataClass TkvDataFactory::SearchByType(std::uint8_t aType) const {
    const auto it =
        std::find_if(fItems.begin(), fItems.end(), [&](const auto& r) { return r.rType == aType; });
    return it == fItems.end() ? nullptr : it->rClass;
}

std::string TkvDataFactory::TitleByType(std::uint8_t aType) const {
    const auto it =
        std::find_if(fItems.begin(), fItems.end(), [&](const auto& r) { return r.rType == aType; });
    return it == fItems.end() ? "??" : it->rDescription;
}

const TkvECGDataTEGRec& TkvDataFactory::GetItem(std::int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
        throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
    return fItems[static_cast<std::size_t>(aIndex)];
}

TkvDataFactory& DataFileFactory() {
    // The static initializer runs once, so the electrode-quality kind is present before any
    // RegisterDataFile call; registering id 39 again throws.
    static TkvDataFactory* factory = [] {
        static TkvDataFactory f;
        f.Add(&TkvElectrodesQualityDataFile::ClassInfo, "Файл данных Качества электродов");
        return &f;
    }();
    return *factory;
}

void RegisterDataFile(TkvDataClass aClass, const std::string& aDesc) {
    DataFileFactory().Add(aClass, aDesc);
}

} // namespace kestrova
