#pragma once
// Sample-by-sample integer filters, the chains that run several of them in priority
// order, and the factories that give every channel its own filter instances.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

class TFilter;

// What a class reference gives without an instance: a stable id (the FilterId of a
// class factory), the virtual constructor (null where the class is abstract), the
// class's place in a chain and the recorder models it is meant for.
struct TFilterClassInfo {
    std::int32_t Id;
    const char* Name;
    std::unique_ptr<TFilter> (*Create)();
    std::int32_t (*Priority)();
    bool (*CheckRegistrator)(std::int32_t aModel);
};
using TFilterClass = const TFilterClassInfo*;
using TFilterCreateProc = std::function<std::unique_ptr<TFilter>()>;

// Stable class ids; kept apart from the small ids callers give their create procedures.
inline constexpr std::int32_t cFilterClassIdBase = 0x4B460000;

class TFilter {
public:
    TFilter() = default;
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;
    virtual ~TFilter() = default;

    // Samples by which the output lags the input as the filter reports it.
    virtual std::int32_t GetDelay() { return 0; }
    // Samples by which the output really lags the input, which the signal filter
    // aligns on. Equals the reported delay unless a filter says otherwise.
    virtual std::int32_t GetLag() { return GetDelay(); }
    // Feeds one sample; aRes gets the output, IsExist whether it is valid yet. An output
    // computed from real samples never equals the no-signal value (RealSample).
    virtual std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) = 0;
    // Feeds aCount samples in order; aOut[i] and aExist[i] get what Add gives for aIn[i]
    // (with aRes preset to the input and IsExist to true, as a chain calls it). aIn and
    // aOut may be the same array. A fault raises what Add raises at the first failing
    // sample, with the samples before it fed.
    virtual void AddBlock(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut,
                          std::uint8_t* aExist);
    // Resets whatever running state the filter chooses to reset.
    virtual void Clear() {}
    virtual void Configure(TFilterClass aFilter, std::int32_t aCode, std::int32_t aValue);
    virtual TFilterClass ClassType() const = 0;

    static std::int32_t Priority() { return 0; }
    static bool CheckRegistrator(std::int32_t) { return false; }

    bool fLog = false;
    std::string fLogStr;

protected:
    // AddBlock by one Add per sample: the default, and the way the fast loops finish a
    // block from a sample they leave to Add (a fault, a rare case).
    void AddEach(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut, std::uint8_t* aExist);
};

// The virtual constructor of a concrete filter F.
template <typename F> std::unique_ptr<TFilter> CreateFilterInstance() {
    return std::make_unique<F>();
}

class TFilterList {
public:
    TFilterList() = default;
    TFilterList(const TFilterList&) = delete;
    TFilterList& operator=(const TFilterList&) = delete;
    virtual ~TFilterList() = default;

    std::int32_t Add(std::unique_ptr<TFilter> aFilter);
    void Clear() { fList.clear(); }
    TFilter& GetItems(std::int32_t aIndex) const;
    std::int32_t GetCount() const { return static_cast<std::int32_t>(fList.size()); }
    void Configure(TFilterClass aFilter, std::int32_t aCode, std::int32_t aValue);
    const std::vector<std::unique_ptr<TFilter>>& Items() const { return fList; }

protected:
    std::vector<std::unique_ptr<TFilter>> fList;
};

// An ordered chain; stops at the first filter that has no valid output yet.
class TMultiFilter final : public TFilter {
public:
    static const TFilterClassInfo ClassInfo;

    std::int32_t GetDelay() override;
    std::int32_t GetLag() override;
    std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override;
    // Each filter takes the whole block in turn; a sample a filter has no output for
    // goes no further down the chain, as in Add. A fault raises as Add would, but the
    // filters before the failing one may by then have taken the whole block, and the
    // block's outputs are not given.
    void AddBlock(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut,
                  std::uint8_t* aExist) override;
    void Clear() override;
    void Configure(TFilterClass aFilter, std::int32_t aCode, std::int32_t aValue) override;
    TFilterClass ClassType() const override { return &ClassInfo; }

    void AddFilter(std::unique_ptr<TFilter> aFilter) { fList.Add(std::move(aFilter)); }
    void ClearFilters() { fList.Clear(); }
    TFilter& GetFilter(std::int32_t aIndex) const { return fList.GetItems(aIndex); }
    std::int32_t GetFilterCount() const { return fList.GetCount(); }

private:
    TFilterList fList;
    // The samples still live at a stage, gathered (reused between blocks).
    std::vector<std::size_t> fLiveIndex;
    std::vector<std::int32_t> fLiveValue;
    std::vector<std::uint8_t> fLiveExist;
};

class TFilterFactory {
public:
    TFilterFactory() = default;
    TFilterFactory(const TFilterFactory&) = delete;
    TFilterFactory& operator=(const TFilterFactory&) = delete;
    virtual ~TFilterFactory() = default;

    virtual std::unique_ptr<TFilter> CreateFilter() = 0;
    virtual std::int32_t FilterId() const = 0;
    virtual std::int32_t Priority() const { return 0; }
};

class TFilterClassFactory final : public TFilterFactory {
public:
    explicit TFilterClassFactory(TFilterClass aFilterClass) : fFilterClass(aFilterClass) {}
    std::unique_ptr<TFilter> CreateFilter() override;
    std::int32_t FilterId() const override { return fFilterClass->Id; }
    std::int32_t Priority() const override { return fFilterClass->Priority(); }
    TFilterClass FilterClass() const { return fFilterClass; }

private:
    TFilterClass fFilterClass;
};

class TFilterProcFactory final : public TFilterFactory {
public:
    TFilterProcFactory(std::int32_t aFilterId, TFilterCreateProc aCreateFilterProc, std::int32_t aPriority)
        : fCreateFilterProc(std::move(aCreateFilterProc)), fPriority(aPriority), fFilterId(aFilterId) {}
    std::unique_ptr<TFilter> CreateFilter() override { return fCreateFilterProc(); }
    std::int32_t FilterId() const override { return fFilterId; }
    std::int32_t Priority() const override { return fPriority; }

private:
    TFilterCreateProc fCreateFilterProc;
    std::int32_t fPriority;
    std::int32_t fFilterId;
};

// One chain per channel; every chain holds, in factory order (ascending priority),
// one fresh instance from every factory.
class TFilters final : public TFilterList {
public:
    std::int32_t IncludeFilter(TFilterClass aFilterClass);
    std::int32_t IncludeFilter(std::int32_t aFilterId, TFilterCreateProc aFilterCreateProc,
                               std::int32_t aPriority);
    std::int32_t ExcludeFilter(TFilterClass aFilterClass);
    std::int32_t ExcludeFilter(std::int32_t aFilterId);
    std::int32_t IndexOfFilterClass(TFilterClass aFilterClass) const;
    std::int32_t IndexOfFilter(std::int32_t aFilterId) const;
    TFilterFactory& GetFilterFactory(std::int32_t aIndex) const;
    std::int32_t GetFilterFactoryCount() const {
        return static_cast<std::int32_t>(fFilterFactoryList.size());
    }

    std::int32_t GetChanelCount() const { return GetCount(); }
    void SetChannelCount(std::int32_t aCount);
    TMultiFilter& GetChain(std::int32_t aChannel) const;

    void UpdateFilters();

private:
    void InsertByPriority(std::unique_ptr<TFilterFactory> aFactory);

    std::vector<std::unique_ptr<TFilterFactory>> fFilterFactoryList;
};

// A registry from recorder model to filter class.
class TkvFilterFactory {
public:
    explicit TkvFilterFactory(TFilterClass aDefaultFilter = nullptr) : fDefaultFilter(aDefaultFilter) {}

    std::int32_t AddFilter(TFilterClass aFilter);
    TFilterClass FindFilter(std::int32_t aModel) const;
    std::unique_ptr<TFilter> CreateFilter(std::int32_t aModel) const;
    TFilterClass DefaultFilter() const { return fDefaultFilter; }

private:
    std::vector<TFilterClass> fList;
    TFilterClass fDefaultFilter;
};

// Created on first use, left empty.
TkvFilterFactory& GlobalFilterFactory();

// A new instance of a class through its virtual constructor; EAbstractError where the
// class has none.
std::unique_ptr<TFilter> CreateFilterOfClass(TFilterClass aFilterClass);

} // namespace kestrova
