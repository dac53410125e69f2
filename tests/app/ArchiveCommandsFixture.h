#pragma once
// The archive window over one archive folder of our own recordings, for the service
// command tests: rows chosen by index, commands run through their actions.

#include "app/ArchiveFrmFixture.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QTreeView>

#include <string>
#include <vector>

namespace kestrova::test {

class ArchiveCommandsFixture : public ArchiveWindowFixture {
protected:
    ArchiveCommandsFixture() { AddArchive(fArchive); }

    // A recording with its own record number, patient, start and conclusion.
    std::string Write(const std::string& aName, std::uint64_t aRecordNo, const std::string& aPatient,
                      TDateTime aStart = 0, const std::string& aConclusion = {}) {
        const std::filesystem::path path = fArchive / aName;
        TBsecRecordFile file(path, rfmWrite);
        StartTestRecording(file, cCardShape);
        ApplyCard(file, TRecordingCard{aRecordNo, aPatient});
        if (aStart != 0) file.SetStartRecordTime(aStart);
        file.SetConclusion(aConclusion);
        file.UpdateHeader();
        FeedTestRecording(file, cCardShape, 500);
        file.Close();
        return path.string();
    }
    // Recordings "1.zar" ... by record number, patients "P1" ..., opened in the window.
    std::vector<std::string> OpenWithRecordings(int aCount) {
        std::vector<std::string> files;
        for (int i = 1; i <= aCount; ++i)
            files.push_back(
                Write(std::to_string(i) + ".zar", static_cast<std::uint64_t>(i), "P" + std::to_string(i)));
        OpenWindow();
        return files;
    }
    void SelectRows(const std::vector<int>& aRows) {
        QItemSelectionModel* selection = fWindow->InvListView()->selectionModel();
        selection->clearSelection();
        for (int row : aRows)
            selection->setCurrentIndex(fWindow->ListModel()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    std::vector<int> SelectedRows() const {
        std::vector<int> rows;
        for (const QModelIndex& index : fWindow->InvListView()->selectionModel()->selectedRows())
            rows.push_back(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void Run(const char* aAction) { fWindow->Action(QString::fromLatin1(aAction))->trigger(); }
    // The messages shown, by text.
    QStringList Shown() const {
        QStringList texts;
        for (const TMessageBoxRequest& request : fPresenter.Shown)
            texts << request.Text;
        return texts;
    }
};

} // namespace kestrova::test
