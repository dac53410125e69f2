#include "app/ArchiveImport.h"

#include "convert/KV2ZarConverter.h"
#include "ui/DialogServices.h"
#include "ui/GroupProg.h"

#include <algorithm>

namespace kestrova {

int RecordModalResult(std::uint64_t aRecordNo) {
    return static_cast<int>(static_cast<std::uint32_t>(aRecordNo & 0xFFFF'FFFFu));
}

bool RunImport(QWidget* aParent, IMainThreadDispatcher& aDispatcher,
               std::unique_ptr<TkvZarConverter> aConverter, const std::string& aDataPath,
               std::vector<TFileItem> aItems, const std::function<void(const TFileItem&)>& aOnItem) {
    TProgForm progress(aParent);
    LocalizeForm(&progress);
    bool finished = false;
    auto thread =
        std::make_unique<TProcessInvThread>(std::move(aConverter), aDataPath, std::move(aItems), aDispatcher);
    thread->SetOnProcessUpdate([&progress](TProcessInvThread&, std::int32_t aProcess) {
        progress.SetProgress(std::clamp(aProcess, 0, 100));
    });
    // By the item, not by a list row: the list may have been refilled meanwhile.
    thread->SetOnUpateItem([&aOnItem](TProcessInvThread& aSender, std::int32_t aIndex) {
        for (const TFileItem& item : aSender.FileList())
            if (item.ItemIdex == aIndex && aOnItem) aOnItem(item);
    });
    thread->SetOnTerminate([&progress, &finished](TProcessInvThread&) {
        finished = true;
        progress.done(QDialog::Accepted);
    });
    thread->Start();
    ExecDialog(progress);
    // Stops an unfinished conversion and waits for it; what it still queued is dropped.
    thread.reset();
    return finished && !progress.Canceled();
}

} // namespace kestrova
