#include "app/NoticeServices.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Sound objects left in a static until after the application object is gone crash the
// program at exit: the program's own notifier lives only within a scope that main ends first.
TEST(NoticeServices, DesktopNotifierLivesOnlyWithinItsScope) {
    INotifier* outside = &Notifier();
    EXPECT_EQ(dynamic_cast<TDesktopNotifier*>(outside), nullptr);
    {
        TDesktopNotifierScope scope;
        EXPECT_NE(dynamic_cast<TDesktopNotifier*>(&Notifier()), nullptr);
        Notifier().PlayResourceSound(QStringLiteral("IDW_NOTIFICATION"));
    }
    EXPECT_EQ(&Notifier(), outside);
}

TEST(NoticeServices, ScopeGivesBackAnInstalledNotifier) {
    class TCounting : public INotifier {
    public:
        void PlayWaveFile(const QString&) override { ++Played; }
        void PlayResourceSound(const QString&) override { ++Played; }
        void Flash(QWidget&) override {}
        void TrayNotice(QSystemTrayIcon&, const QString&) override {}
        int Played = 0;
    } counting;
    INotifier* previous = SetNotifier(&counting);
    {
        TDesktopNotifierScope scope;
        EXPECT_NE(&Notifier(), &counting);
    }
    EXPECT_EQ(&Notifier(), &counting);
    SetNotifier(previous);
}

} // namespace
} // namespace kestrova
