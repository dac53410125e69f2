// The program's start: the data folder, the archive database, the recorder window, the
// about box as a short splash, and the event loop.

#include "app/DiscoveryServices.h"
#include "app/KV2xFT.h"
#include "app/NoticeServices.h"
#include "app/UpdateServices.h"
#include "archive/ArchiveClientDB.h"
#include "platform/bluetooth/btWSAPI.h"
#include "platform/mainthread/QtMainThreadDispatcher.h"
#include "ui/About.h"
#include "ui/DialogServices.h"
#include "ui/yLocl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>

#include <exception>

using namespace kestrova;

namespace {

QString Row(int aRow) {
    const TConstList& list = ConstList();
    return aRow >= 0 && aRow < list.Count() ? list.GetItems(aRow) : QString();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    QStringList arguments = QApplication::arguments();
    // Simulated recorders are offered only on request, and the switch is gone before the
    // window reads its arguments.
    SetSimulatedRecorderEnabled(TakeSimulatedRecorderArgument(arguments));
    arguments.removeFirst();
    // Without libbluetooth the classic search finds nothing and says why; the program goes on.
    InitBTWS_API();

    const QString error = OpenArchiveDatabase(GetRoamingUserAppDataPath(true));
    if (!error.isEmpty()) {
        QMessageBox::critical(nullptr, QStringLiteral("Kestrova"), error);
        return 1;
    }

    int result = 0;
    {
        // Goes before the application object, with the sounds the run played.
        TDesktopNotifierScope notices;
        TQtMainThreadDispatcher dispatcher;
        TkvECGFuncTestForm window(dispatcher, ProgramEnvironment(arguments));
        window.fOnClosed = [] { QCoreApplication::quit(); };
        {
            TAboutForm about;
            about.SetAppName(Row(78));
            about.SetStartupMode();
            LocalizeForm(&about);
            about.show();
            about.repaint();
            QApplication::processEvents();
            if (!DebuggerPresent()) {
                QElapsedTimer shown;
                shown.start();
                while (shown.elapsed() < cAboutSplashMs && about.isVisible()) {
                    QApplication::processEvents(QEventLoop::AllEvents, 50);
                    QThread::msleep(10);
                }
            }
            about.close();
        }
        window.show();
        result = QApplication::exec();
        UpdateChecker().Stop();
    }
    try {
        FinalizeClientDB();
    } catch (const std::exception& e) {
        qWarning("The archive database could not be closed: %s", e.what());
    }
    return result;
}
