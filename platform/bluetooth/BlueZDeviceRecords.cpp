/*
 * Pairs, unpairs and renames remote devices through blocking D-Bus calls to the BlueZ daemon. Each
 * operation first finds the adapter object for the radio, then derives the device's object path
 * beneath it. TImpl holds the bus connection and a worker thread started on construction. Pair
 * exports a temporary agent on that thread, registers it with BlueZ and requests pairing, then
 * unregisters and deletes the agent on both success and failure. Every D-Bus error reply becomes
 * EBtStackError.
 */
#include "platform/bluetooth/BlueZDeviceRecords.h"

#include "platform/bluetooth/btWSAPI.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QThread>

#include <mutex>

namespace kestrova {

namespace {

constexpr const char* cService = "org.bluez";
constexpr const char* cAdapterInterface = "org.bluez.Adapter1";
constexpr const char* cDeviceInterface = "org.bluez.Device1";
constexpr const char* cAgentManagerInterface = "org.bluez.AgentManager1";
constexpr const char* cPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* cAgentPath = "/org/kestrova/BluetoothAgent";

} // namespace

// Gives BlueZ the pass key of the pairing in progress.
class TBlueZAgent : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Agent1")

public:
    explicit TBlueZAgent(QString aPassKey) : fPassKey(std::move(aPassKey)) {}

public slots:
    QString RequestPinCode(const QDBusObjectPath&) { return fPassKey; }
    // A key that does not parse as an unsigned number gives 0.
    uint RequestPasskey(const QDBusObjectPath&) { return fPassKey.toUInt(); }
    void DisplayPasskey(const QDBusObjectPath&, uint, ushort) {}
    void DisplayPinCode(const QDBusObjectPath&, const QString&) {}
    // The remaining requests do nothing and reply with no error.
    void RequestConfirmation(const QDBusObjectPath&, uint) {}
    void RequestAuthorization(const QDBusObjectPath&) {}
    void AuthorizeService(const QDBusObjectPath&, const QString&) {}
    void Cancel() {}
    void Release() {}

private:
    QString fPassKey;
};

struct TBlueZDeviceRecords::TImpl {
    // The worker thread runs its own event loop from construction; the destructor quits that loop
    // and waits until the thread ends.
    explicit TImpl(const QDBusConnection& aBus) : bus(aBus) { thread.start(); }
    ~TImpl() {
        thread.quit();
        thread.wait();
    }

    QDBusMessage Call(const QString& aPath, const char* aInterface, const char* aMethod,
                      const QVariantList& aArgs, int aTimeOut = -1) const {
        QDBusMessage message = QDBusMessage::createMethodCall(cService, aPath, aInterface, aMethod);
        message.setArguments(aArgs);
        // The call blocks the calling thread without processing its events, and a timeout of -1
        // uses the connection's default. An error reply raises with the method name and BlueZ's
        // message.
        const QDBusMessage reply = bus.call(message, QDBus::Block, aTimeOut);
        if (reply.type() == QDBusMessage::ErrorMessage)
            throw EBtStackError(std::string(aMethod) + ": " + reply.errorMessage().toStdString());
        return reply;
    }
    QVariant Property(const QString& aPath, const char* aInterface, const char* aName) const {
        const QDBusMessage reply =
            Call(aPath, cPropertiesInterface, "Get", {QString(aInterface), QString(aName)});
        // Properties.Get answers with a value wrapped in QDBusVariant, which is unwrapped here; a
        // reply with no argument gives an invalid QVariant.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    QDBusConnection bus;
    QThread thread; // where the pairing agent answers
    std::mutex pairLock;
};

TBlueZDeviceRecords::TBlueZDeviceRecords() : TBlueZDeviceRecords(QDBusConnection::systemBus()) {}

TBlueZDeviceRecords::TBlueZDeviceRecords(const QDBusConnection& aBus)
    : fImpl(std::make_unique<TImpl>(aBus)) {}

TBlueZDeviceRecords::~TBlueZDeviceRecords() = default;

std::string TBlueZDeviceRecords::AdapterPath(std::uint64_t aRadio) const {
    const std::string wanted = BtAddressToColonText(aRadio);
    std::string why = "no Bluetooth adapter";
    // Adapters are probed as hci0, hci1 and so on, up to cMaxRadios. With aRadio 0 the first one
    // that answers is taken; otherwise the one whose address text matches. Only hci0's failure
    // text is kept for the final error.
    for (int i = 0; i < TBTWSAPI::cMaxRadios; ++i) {
        const QString path = QString("/org/bluez/hci%1").arg(i);
        try {
            const std::string address =
                fImpl->Property(path, cAdapterInterface, "Address").toString().toStdString();
            if (aRadio == 0 || address == wanted) return path.toStdString();
        } catch (const EBtStackError& e) {
            if (i == 0) why = e.what();
        }
    }
    throw EBtStackError("BlueZ: " + why);
}

std::string TBlueZDeviceRecords::DevicePath(std::uint64_t aRadio, std::uint64_t aDevice) const {
    std::string name = BtAddressToColonText(aDevice);
    // Each colon of the address text becomes an underscore, forming the dev_ object name that
    // BlueZ uses under the adapter.
    for (char& c : name)
        if (c == ':') c = '_';
    return AdapterPath(aRadio) + "/dev_" + name;
}

void TBlueZDeviceRecords::Pair(std::uint64_t aRadio, std::uint64_t aDevice, const std::string& aPassKey) {
    // The agent path is fixed, so pairings are serialized; a concurrent Pair would try to export
    // and register the same path.
    std::lock_guard lock(fImpl->pairLock);
    const QString device = QString::fromStdString(DevicePath(aRadio, aDevice));
    auto agent = std::make_unique<TBlueZAgent>(QString::fromStdString(aPassKey));
    // The agent must live on the worker thread, because this thread stays blocked in the Pair call
    // and cannot run its slots while BlueZ asks for the key.
    agent->moveToThread(&fImpl->thread);
    if (!fImpl->bus.registerObject(cAgentPath, agent.get(), QDBusConnection::ExportAllSlots))
        throw EBtStackError("BlueZ: the pairing agent cannot be registered");
    const auto unregister = [&] {
        // A failed UnregisterAgent is ignored, so the object is still unexported and deleted.
        try {
            fImpl->Call("/org/bluez", cAgentManagerInterface, "UnregisterAgent",
                        {QVariant::fromValue(QDBusObjectPath(cAgentPath))});
        } catch (const EBtStackError&) {
        }
        fImpl->bus.unregisterObject(cAgentPath);
        // The agent goes on its own thread, after any call it is answering.
        QObject* raw = agent.release();
        // The blocking queued call returns only after the deletion has run, so the agent is gone
        // before Pair returns or rethrows.
        QMetaObject::invokeMethod(
            raw, [raw] { delete raw; }, Qt::BlockingQueuedConnection);
    };
    try {
        // KeyboardDisplay is the input and output capability the agent declares; the Pair call
        // then waits up to cPairTimeOut.
        fImpl->Call("/org/bluez", cAgentManagerInterface, "RegisterAgent",
                    {QVariant::fromValue(QDBusObjectPath(cAgentPath)), QString("KeyboardDisplay")});
        fImpl->Call(device, cDeviceInterface, "Pair", {}, cPairTimeOut);
    } catch (...) {
        unregister();
        throw;
    }
    unregister();
}

void TBlueZDeviceRecords::Unpair(std::uint64_t aRadio, std::uint64_t aDevice) {
    const QString adapter = QString::fromStdString(AdapterPath(aRadio));
    const QString device = QString::fromStdString(DevicePath(aRadio, aDevice));
    // RemoveDevice is called on the adapter and takes the device's object path.
    fImpl->Call(adapter, cAdapterInterface, "RemoveDevice", {QVariant::fromValue(QDBusObjectPath(device))});
}

void TBlueZDeviceRecords::SetName(std::uint64_t aRadio, std::uint64_t aDevice, const std::string& aName) {
    const QString device = QString::fromStdString(DevicePath(aRadio, aDevice));
    // The Alias is set through Properties.Set, with the new name wrapped in QDBusVariant so it is
    // sent as a variant.
    fImpl->Call(device, cPropertiesInterface, "Set",
                {QString(cDeviceInterface), QString("Alias"),
                 QVariant::fromValue(QDBusVariant(QString::fromStdString(aName)))});
}

} // namespace kestrova

#include "BlueZDeviceRecords.moc"
