#pragma once
// Whether a text box shows its text from the first line: its scroll bar at the start and
// the first line at the top of the view.

#include <QPlainTextEdit>
#include <QPoint>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace kestrova::test {

inline ::testing::AssertionResult AtFirstLine(const QPlainTextEdit& aBox) {
    const QScrollBar& bar = *aBox.verticalScrollBar();
    const int topLine = aBox.cursorForPosition(QPoint(0, 0)).blockNumber();
    if (bar.value() == bar.minimum() && topLine == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << aBox.objectName().toStdString() << " scrolled to " << bar.value() << " of " << bar.minimum()
           << ".." << bar.maximum() << ", line " << topLine + 1 << " at the top";
}

// Whether the box holds more than it shows, so that it could open anywhere.
inline bool Overflows(const QPlainTextEdit& aBox) {
    return aBox.verticalScrollBar()->maximum() > aBox.verticalScrollBar()->minimum();
}

} // namespace kestrova::test
