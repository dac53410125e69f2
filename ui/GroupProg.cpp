/*
 * Builds the progress dialog: a label, a bar from 0 to 100, and a cancel button that only sets an
 * atomic flag for the work to poll. The position is kept in fPosition apart from the bar, so that
 * switching to the marquee style and back restores it.
 */
#include "ui/GroupProg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova {

TProgForm::TProgForm(QWidget* aParent) : QDialog(aParent) {
    setObjectName("ProgForm");
    setWindowTitle(QString::fromUtf8("Прогресс"));
    // A tool window: no button of its own on the taskbar.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    resize(396, 106);

    fProgressLabel = new QLabel(QString::fromUtf8("Прогресс"), this);
    fProgressLabel->setObjectName("ProgressLabel");
    fProgressBar = new QProgressBar(this);
    fProgressBar->setObjectName("ProgressBar");
    // The range matches the 0 to 100 clamp in SetProgress.
    fProgressBar->setRange(0, 100);
    fProgressBar->setValue(0);
    fCancelProcButton = new QPushButton(QString::fromUtf8("Отмена"), this);
    fCancelProcButton->setObjectName("CancelProcButton");
    connect(fCancelProcButton, &QPushButton::clicked, this, [this] { CancelProcButtonClick(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fProgressLabel);
    layout->addWidget(fProgressBar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(fCancelProcButton);
    layout->addLayout(buttons);
}

void TProgForm::CancelProcButtonClick() {
    // Only sets the flag; the dialog stays open until its owner closes it.
    fCanceled.store(true);
}

int TProgForm::Progress() const {
    return fPosition;
}

void TProgForm::SetProgress(int Value) {
    // Out-of-range values are clamped: 150 becomes 100 and -5 becomes 0.
    fPosition = std::clamp(Value, 0, 100);
    fProgressBar->setValue(fPosition);
}

void TProgForm::SetStyle(TProgressBarStyle Value) {
    fStyle = Value;
    // A marquee bar is a busy indicator: a range of 0..0.
    if (Value == pbstMarquee)
        fProgressBar->setRange(0, 0);
    else
        fProgressBar->setRange(0, 100);
    fProgressBar->setValue(fPosition); // a busy spell does not lose the position
}

} // namespace kestrova
