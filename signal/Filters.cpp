/*
 * Runs integer filters sample by sample or in blocks, chains them per channel and builds those
 * chains from prioritised factories. A TMultiFilter owns its filters through a TFilterList and
 * passes each sample, or each block, down them in order until one has no valid output. TFilters
 * holds one chain per channel plus a factory list kept in ascending priority, and every change to
 * either rebuilds all chains with fresh instances, which discards their running state.
 * TkvFilterFactory separately maps a recorder model to the first registered class that accepts it.
 */
#include "signal/Filters.h"

#include "base/Errors.h"
#include "base/Numeric.h"

#include <algorithm>

namespace kestrova {

namespace {

// Shared by every indexed getter here, so a bad index always surfaces as EListError carrying the
// index.
[[noreturn]] void ListIndexError(std::int64_t index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The place of TMultiFilter itself among prioritised classes.
std::int32_t ChainPriority() {
    return 0;
}

} // namespace

// Ignores every setting; only filters that override it react.
void TFilter::Configure(TFilterClass, std::int32_t, std::int32_t) {}

void TFilter::AddBlock(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut,
                       std::uint8_t* aExist) {
    AddEach(aIn, aCount, aOut, aExist);
}

// Each Add sees aRes preset to the input and IsExist to true, so a filter that leaves them
// untouched passes the sample through as valid. If Add throws at sample i, outputs before i are
// written and the rest are left as they were.
void TFilter::AddEach(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut, std::uint8_t* aExist) {
    for (std::size_t i = 0; i < aCount; ++i) {
        const std::int32_t value = aIn[i];
        std::int32_t res = value;
        bool exists = true;
        Add(value, res, exists);
        aOut[i] = res;
        aExist[i] = exists ? 1 : 0;
    }
}

std::unique_ptr<TFilter> CreateFilterOfClass(TFilterClass aFilterClass) {
    // Both a null class and a class without a virtual constructor count as abstract.
    if (aFilterClass == nullptr || aFilterClass->Create == nullptr) throw EAbstractError();
    return aFilterClass->Create();
}

// ---- TFilterList

std::int32_t TFilterList::Add(std::unique_ptr<TFilter> aFilter) {
    fList.push_back(std::move(aFilter));
    // The new filter's index, which is the last one.
    return GetCount() - 1;
}

TFilter& TFilterList::GetItems(std::int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= GetCount()) ListIndexError(aIndex);
    return *fList[static_cast<std::size_t>(aIndex)];
}

void TFilterList::Configure(TFilterClass aFilter, std::int32_t aCode, std::int32_t aValue) {
    for (auto& f : fList)
        f->Configure(aFilter, aCode, aValue);
}

// ---- TMultiFilter

const TFilterClassInfo TMultiFilter::ClassInfo{cFilterClassIdBase + 1, "TMultiFilter",
                                               &CreateFilterInstance<TMultiFilter>, &ChainPriority,
                                               &TFilter::CheckRegistrator};

std::int32_t TMultiFilter::GetDelay() {
    // An empty chain reports zero delay.
    std::int32_t sum = 0;
    for (std::int32_t i = 0; i < fList.GetCount(); ++i)
        sum = CheckedAdd(sum, fList.GetItems(i).GetDelay());
    return sum;
}

std::int32_t TMultiFilter::GetLag() {
    std::int32_t sum = 0;
    for (std::int32_t i = 0; i < fList.GetCount(); ++i)
        sum = CheckedAdd(sum, fList.GetItems(i).GetLag());
    return sum;
}

std::int32_t TMultiFilter::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
    IsExist = true;
    aRes = aValue;
    // Each filter's output is the next filter's input; once one reports no valid output the sample
    // stops there, and aRes keeps that filter's output.
    for (const auto& filter : fList.Items()) {
        std::int32_t out = aRes;
        filter->Add(aRes, out, IsExist);
        aRes = out;
        if (!IsExist) break;
    }
    return aRes;
}

void TMultiFilter::AddBlock(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut,
                            std::uint8_t* aExist) {
    // The stages then work in place on aOut, which the base contract allows.
    if (aOut != aIn) std::copy(aIn, aIn + aCount, aOut);
    std::fill(aExist, aExist + aCount, std::uint8_t{1});
    bool allLive = true;
    for (const auto& filter : fList.Items()) {
        if (allLive) {
            filter->AddBlock(aOut, aCount, aOut, aExist);
        } else {
            // Some sample has died: only the live ones go on. For example, with aExist {1,0,1} the
            // next filter gets the two-sample block {aOut[0], aOut[2]}, and its results are
            // scattered back to indices 0 and 2 while index 1 keeps the value it died with.
            fLiveIndex.clear();
            fLiveValue.clear();
            for (std::size_t i = 0; i < aCount; ++i)
                if (aExist[i] != 0) {
                    fLiveIndex.push_back(i);
                    fLiveValue.push_back(aOut[i]);
                }
            // No live sample remains, so later filters see nothing of this block.
            if (fLiveIndex.empty()) break;
            fLiveExist.resize(fLiveIndex.size());
            filter->AddBlock(fLiveValue.data(), fLiveValue.size(), fLiveValue.data(), fLiveExist.data());
            for (std::size_t j = 0; j < fLiveIndex.size(); ++j) {
                aOut[fLiveIndex[j]] = fLiveValue[j];
                aExist[fLiveIndex[j]] = fLiveExist[j];
            }
        }
        // Recomputed after every stage, so the fast whole-block path resumes only while no sample
        // has died.
        allLive = std::all_of(aExist, aExist + aCount, [](std::uint8_t e) { return e != 0; });
    }
}

void TMultiFilter::Clear() {
    for (std::int32_t i = 0; i < fList.GetCount(); ++i)
        fList.GetItems(i).Clear();
}

void TMultiFilter::Configure(TFilterClass aFilter, std::int32_t aCode, std::int32_t aValue) {
    fList.Configure(aFilter, aCode, aValue);
}

// ---- factories

std::unique_ptr<TFilter> TFilterClassFactory::CreateFilter() {
    return CreateFilterOfClass(fFilterClass);
}

// ---- TFilters

void TFilters::InsertByPriority(std::unique_ptr<TFilterFactory> aFactory) {
    const std::int32_t priority = aFactory->Priority();
    auto pos = fFilterFactoryList.begin();
    // Skips past equal priorities, so filters of one priority keep their inclusion order: with
    // priorities {55, 80}, another 55 goes between them.
    while (pos != fFilterFactoryList.end() && (*pos)->Priority() <= priority)
        ++pos;
    pos = fFilterFactoryList.insert(pos, std::move(aFactory));
    try {
        UpdateFilters();
    } catch (...) {
        // A factory that cannot make its filter would fail every later rebuild: take it
        // out again and restore the chains of the set as it was.
        fFilterFactoryList.erase(pos);
        // This rebuild can only fail in a factory that did not fail before the insertion.
        UpdateFilters();
        throw;
    }
}

std::int32_t TFilters::IncludeFilter(TFilterClass aFilterClass) {
    // A null class gives -1; so does a successful insertion, so -1 alone does not mean failure.
    if (aFilterClass == nullptr) return -1;
    const std::int32_t index = IndexOfFilterClass(aFilterClass);
    if (index >= 0) return index;
    // An abstract class could never fill a chain; refuse it before anything changes.
    if (aFilterClass->Create == nullptr) throw EAbstractError();
    InsertByPriority(std::make_unique<TFilterClassFactory>(aFilterClass));
    return -1;
}

std::int32_t TFilters::IncludeFilter(std::int32_t aFilterId, TFilterCreateProc aFilterCreateProc,
                                     std::int32_t aPriority) {
    // An empty procedure is ignored, with -1.
    if (!aFilterCreateProc) return -1;
    const std::int32_t index = IndexOfFilter(aFilterId);
    if (index >= 0) return index;
    InsertByPriority(
        std::make_unique<TFilterProcFactory>(aFilterId, std::move(aFilterCreateProc), aPriority));
    return -1;
}

// Removing a class that is not included changes nothing; the result is -1 either way.
std::int32_t TFilters::ExcludeFilter(TFilterClass aFilterClass) {
    const std::int32_t index = IndexOfFilterClass(aFilterClass);
    if (index >= 0) {
        fFilterFactoryList.erase(fFilterFactoryList.begin() + index);
        UpdateFilters();
    }
    return -1;
}

std::int32_t TFilters::ExcludeFilter(std::int32_t aFilterId) {
    const std::int32_t index = IndexOfFilter(aFilterId);
    if (index >= 0) {
        fFilterFactoryList.erase(fFilterFactoryList.begin() + index);
        UpdateFilters();
    }
    return -1;
}

std::int32_t TFilters::IndexOfFilterClass(TFilterClass aFilterClass) const {
    for (std::size_t i = 0; i < fFilterFactoryList.size(); ++i) {
        // Only class factories match; a procedure factory whose id equals the class id is not
        // found here, though IndexOfFilter would find it.
        const auto* f = dynamic_cast<const TFilterClassFactory*>(fFilterFactoryList[i].get());
        if (f != nullptr && f->FilterClass() == aFilterClass) return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t TFilters::IndexOfFilter(std::int32_t aFilterId) const {
    for (std::size_t i = 0; i < fFilterFactoryList.size(); ++i)
        if (fFilterFactoryList[i]->FilterId() == aFilterId) return static_cast<std::int32_t>(i);
    return -1;
}

TFilterFactory& TFilters::GetFilterFactory(std::int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= GetFilterFactoryCount()) ListIndexError(aIndex);
    return *fFilterFactoryList[static_cast<std::size_t>(aIndex)];
}

void TFilters::SetChannelCount(std::int32_t aCount) {
    if (aCount < 0) throw ERangeError("Channel count must not be negative (" + std::to_string(aCount) + ")");
    // Old chains, with their running state, are dropped before the new empty chains are filled.
    Clear();
    for (std::int32_t i = 0; i < aCount; ++i)
        Add(std::make_unique<TMultiFilter>());
    UpdateFilters();
}

TMultiFilter& TFilters::GetChain(std::int32_t aChannel) const {
    // An item that is not a chain is reported as a bad index.
    auto* chain = dynamic_cast<TMultiFilter*>(&GetItems(aChannel));
    if (chain == nullptr) ListIndexError(aChannel);
    return *chain;
}

// Every chain is emptied and refilled, so each filter restarts from its initial state.
void TFilters::UpdateFilters() {
    for (std::int32_t c = 0; c < GetCount(); ++c) {
        TMultiFilter& chain = GetChain(c);
        chain.ClearFilters();
        for (auto& factory : fFilterFactoryList)
            if (auto filter = factory->CreateFilter())
                chain.AddFilter(std::move(filter)); // a procedure may give none
    }
}

// ---- TkvFilterFactory

std::int32_t TkvFilterFactory::AddFilter(TFilterClass aFilter) {
    // Duplicates are kept; an earlier entry still wins in FindFilter.
    fList.push_back(aFilter);
    return static_cast<std::int32_t>(fList.size()) - 1;
}

// The first non-null class, in registration order, whose CheckRegistrator accepts the model;
// otherwise the default, which may be null.
TFilterClass TkvFilterFactory::FindFilter(std::int32_t aModel) const {
    for (TFilterClass c : fList)
        if (c != nullptr && c->CheckRegistrator(aModel)) return c;
    return fDefaultFilter;
}

std::unique_ptr<TFilter> TkvFilterFactory::CreateFilter(std::int32_t aModel) const {
    const TFilterClass c = FindFilter(aModel);
    // An unknown model with no default yields no filter rather than raising.
    if (c == nullptr) return nullptr;
    return CreateFilterOfClass(c);
}

TkvFilterFactory& GlobalFilterFactory() {
    // A function-local static, so it is built on the first call and shared afterwards.
    static TkvFilterFactory factory;
    return factory;
}

} // namespace kestrova
