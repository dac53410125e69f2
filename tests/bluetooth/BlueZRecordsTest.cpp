// Pairing, renaming and forgetting through BlueZ's D-Bus interface, against a mock BlueZ
// (python3-dbusmock's bluez5 template) on a private bus of its own.

#include "CoreApp.h"
#include "link/btBase.h"
#include "platform/bluetooth/BlueZDeviceRecords.h"
#include "support/WaitLimit.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// Drives TBlueZDeviceRecords against a mocked org.bluez service on a private bus. SetUp starts a
// dbus-daemon, reads its address from the first line it prints, and starts the dbusmock bluez5
// template on that bus. It then waits for the org.bluez name and adds adapter hci0 and one device
// through the mock's org.bluez.Mock methods. The test pairs, renames and unpairs through
// TBTWSDevice and reads Device1 properties back over the same connection to confirm each step.
// TearDown frees the records first, closes the named connection, then kills both processes.
constexpr const char* cPython = "/usr/bin/python3";

class BlueZRecords : public ::testing::Test {
protected:
    QProcess fBus, fMock;
    std::unique_ptr<QDBusConnection> fConnection;
    std::unique_ptr<TBlueZDeviceRecords> fRecords;
    TBTWSDevice fDevice;

    void SetUp() override {
        KESTROVA_SKIP_UNDER_TSAN();
        EnsureCoreApplication();
        // Missing tools skip the test instead of failing it; the import check runs the interpreter
        // once and looks only at its exit code.
        if (!std::filesystem::exists("/usr/bin/dbus-daemon") ||
            QProcess::execute(cPython, {"-c", "import dbusmock"}) != 0)
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
        // --print-address=1 makes the daemon write its bus address to standard output, which the
        // next two lines wait for and read as one line.
        fBus.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(fBus.waitForReadyRead(5000));
        const QString address = QString::fromUtf8(fBus.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the mock's environment gets the new address, so it registers on the private bus,
        // not on the session bus of the user running the tests.
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        fMock.setProcessEnvironment(env);
        fMock.start(cPython, {"-m", "dbusmock", "--session", "--template", "bluez5"});
        ASSERT_TRUE(fMock.waitForStarted(5000));
        // The connection name given here is the one TearDown passes to disconnectFromBus.
        fConnection =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "kestrova-bluez-test"));
        ASSERT_TRUE(fConnection->isConnected());
        // The mock claims its bus name some time after the process starts. Polling every 20 ms up
        // to cWaitLimit keeps the Mock calls below from reaching a name that is not there yet.
        const auto deadline = std::chrono::steady_clock::now() + cWaitLimit;
        while (!fConnection->interface()->isServiceRegistered("org.bluez") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(fConnection->interface()->isServiceRegistered("org.bluez"));
        Mock("AddAdapter", {QString("hci0"), QString("kestrova")});
        // This address is the one fDevice.FBTAddress and FAddress below use, so the records find
        // this device.
        Mock("AddDevice", {QString("hci0"), QString("00:11:22:33:44:55"), QString("Kestrel 60")});
        fRecords = std::make_unique<TBlueZDeviceRecords>(*fConnection);
        // Numeric form of the added device's address, most significant pair first; DevicePath
        // turns it into dev_00_11_22_33_44_55.
        fDevice.FBTAddress = 0x001122334455;
        fDevice.FAddress = "(00:11:22:33:44:55)";
    }
    void TearDown() override {
        // fRecords was built on *fConnection, so it is freed before the connection is closed.
        fRecords.reset();
        // Skipped when SetUp stopped before the connection was made.
        if (fConnection) QDBusConnection::disconnectFromBus("kestrova-bluez-test");
        fMock.kill();
        fMock.waitForFinished(5000);
        fBus.kill();
        fBus.waitForFinished(5000);
    }
    // A failing ASSERT here returns only from this helper, not from the calling test, so SetUp
    // goes on after a failed mock call.
    void Mock(const char* aMethod, const QVariantList& aArgs) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.bluez", "/", "org.bluez.Mock", aMethod);
        call.setArguments(aArgs);
        const QDBusMessage reply = fConnection->call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
    // A property of the device, or an invalid value when the device is gone.
    QVariant DeviceProperty(const char* aName) {
        // Reads one property of the device through the standard Properties.Get call on its object
        // path.
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.bluez", "/org/bluez/hci0/dev_00_11_22_33_44_55", "org.freedesktop.DBus.Properties", "Get");
        call.setArguments({QString("org.bluez.Device1"), QString(aName)});
        const QDBusMessage reply = fConnection->call(call);
        if (reply.type() == QDBusMessage::ErrorMessage) return {};
        // Get answers with a variant wrapped in a QDBusVariant in the first argument; unwrapping
        // it gives the plain value.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
};

TEST_F(BlueZRecords, PairRenameAndForgetADevice) {
    // Zero and the mock adapter's own address both resolve to hci0, while an address that no
    // adapter has throws EBtStackError.
    EXPECT_EQ(fRecords->AdapterPath(0), "/org/bluez/hci0");
    EXPECT_EQ(fRecords->DevicePath(0, fDevice.FBTAddress), "/org/bluez/hci0/dev_00_11_22_33_44_55");
    EXPECT_EQ(fRecords->AdapterPath(0x000102030405), "/org/bluez/hci0"); // the mock adapter's address
    EXPECT_THROW(fRecords->AdapterPath(0x00AABBCCDDEE), EBtStackError);

    fDevice.Pair(*fRecords, ""); // no key: nothing asked
    EXPECT_FALSE(fDevice.FAuthenticated);
    EXPECT_FALSE(DeviceProperty("Paired").toBool());
    fDevice.Pair(*fRecords, "4321");
    EXPECT_TRUE(fDevice.FAuthenticated);
    EXPECT_TRUE(DeviceProperty("Paired").toBool());
    fDevice.Pair(*fRecords, "4321"); // already authenticated: no second pairing

    fDevice.SetName(*fRecords, "Ward 3 recorder");
    EXPECT_EQ(fDevice.FName, "Ward 3 recorder");
    EXPECT_EQ(DeviceProperty("Alias").toString().toStdString(), "Ward 3 recorder");

    fDevice.Unpair(*fRecords);
    EXPECT_FALSE(fDevice.FAuthenticated);
    EXPECT_FALSE(DeviceProperty("Address").isValid()); // the record is gone

    TBTWSDevice unknown;
    unknown.FBTAddress = 0x00AABBCCDDEE;
    // SetName on a device BlueZ lacks must raise EKestrovaError with this exact text, while Pair
    // on the same device raises EBtStackError.
    try {
        unknown.SetName(*fRecords, "x");
        FAIL() << "renamed a device BlueZ does not know";
    } catch (const EKestrovaError& e) {
        EXPECT_STREQ(e.what(), "Can not update device record.");
    }
    EXPECT_THROW(unknown.Pair(*fRecords, "1"), EBtStackError);
}

} // namespace
} // namespace kestrova::test
