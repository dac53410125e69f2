#pragma once
// The progress window with a cancel button. Work on another thread may poll Canceled.

#include <QDialog>

#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrova {

enum TProgressBarStyle { pbstNormal, pbstMarquee };

class TProgForm : public QDialog {
    Q_OBJECT
public:
    explicit TProgForm(QWidget* aParent = nullptr);

    // Set by the cancel button, cleared only by the owner; safe to read on any thread.
    bool Canceled() const { return fCanceled.load(); }
    void SetCanceled(bool Value) { fCanceled.store(Value); }
    // The bar's position, 0 to 100.
    int Progress() const;
    void SetProgress(int Value);
    TProgressBarStyle Style() const { return fStyle; }
    void SetStyle(TProgressBarStyle Value);

    QProgressBar* ProgressBar() const { return fProgressBar; }
    QPushButton* CancelProcButton() const { return fCancelProcButton; }

private:
    void CancelProcButtonClick();

    std::atomic<bool> fCanceled{false};
    TProgressBarStyle fStyle = pbstNormal;
    int fPosition = 0;
    QLabel* fProgressLabel = nullptr;
    QProgressBar* fProgressBar = nullptr;
    QPushButton* fCancelProcButton = nullptr;
};

} // namespace kestrova
