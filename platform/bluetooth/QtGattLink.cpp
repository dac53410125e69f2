/*
 * Runs the GATT link on Qt Bluetooth by keeping every Qt object on one dedicated thread. Each
 * public call is wrapped in TQtBluetoothThread::Run, which executes it there and blocks the caller
 * until it ends, so results come back through captured locals. The scanner creates its discovery
 * agent on that thread and, for each low-energy device the agent reports, builds a TQtGattDevice
 * that holds the same thread object. A device connects on demand and discovers its services, then
 * creates one service object per service and waits until every one has its details before
 * reporting the list. All events pass through THookedEvents, whose lock makes Unhook wait for any
 * handler in progress.
 */
#include "platform/bluetooth/QtGattLink.h"

#include "base/Debug.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QThread>

#include <map>
#include <mutex>

namespace kestrova {

// The thread Qt's Bluetooth objects live on, with a context object to run calls there.
class TQtBluetoothThread {
public:
    // The thread is started and the context is then moved onto it, so calls queued to the context
    // run on that thread's event loop; the destructor deletes the context through Run so it is
    // freed on the thread it belongs to.
    TQtBluetoothThread() {
        fThread.start();
        fContext = std::make_unique<QObject>();
        fContext->moveToThread(&fThread);
    }
    // The context is reset through Run while the event loop still runs; quitting first would leave
    // the blocking queued call with no loop to execute it, and the caller would wait forever.
    ~TQtBluetoothThread() {
        Run([this] { fContext.reset(); });
        fThread.quit();
        fThread.wait();
    }
    // Runs the call on the Bluetooth thread and waits for it.
    void Run(const std::function<void()>& aCall) {
        // On the Bluetooth thread itself the call runs directly, because a blocking queued call to
        // an object of the current thread would wait on itself and never return.
        if (QThread::currentThread() == &fThread) {
            aCall();
            return;
        }
        // BlockingQueuedConnection posts the call to the context's thread and blocks until it has
        // run, which is why callers' lambdas may capture their locals by reference.
        QMetaObject::invokeMethod(fContext.get(), aCall, Qt::BlockingQueuedConnection);
    }

private:
    QThread fThread;
    std::unique_ptr<QObject> fContext;
};

namespace {

// The form TGattService keys and characteristic names use: braces stripped, upper case. Service()
// looks services up by this text, so callers must pass UUIDs in the same form.
std::string UuidText(const QBluetoothUuid& aUuid) {
    QString text = aUuid.toString(QUuid::WithoutBraces).toUpper();
    return text.toStdString();
}

// Handlers hooked by one owner, called under a lock that Unhook takes, so that once Unhook
// returns no handler of that owner runs.
template <typename TEvents> class THookedEvents {
public:
    // Hooking replaces the previous owner and its handlers, so at most one owner receives events
    // at a time.
    void Hook(const void* aOwner, TEvents aEvents) {
        std::lock_guard call(fCallLock);
        fOwner = aOwner;
        fEvents = std::move(aEvents);
    }
    void Unhook(const void* aOwner) {
        std::lock_guard call(fCallLock);
        // An owner that is no longer the current one cannot clear the handlers of the owner that
        // hooked after it.
        if (fOwner != aOwner) return;
        fOwner = nullptr;
        fEvents = {};
    }
    // The lock is held while the handler runs, so Unhook blocks until a handler in progress has
    // finished. The mutex is recursive so a handler may call Hook, Unhook or raise another event
    // on the same thread without deadlock. An exception derived from std::exception is logged and
    // not passed on into Qt's signal dispatch.
    template <typename TCall> void Raise(TCall aCall) {
        std::lock_guard call(fCallLock);
        try {
            aCall(fEvents);
        } catch (const std::exception& e) {
            DebugMsg(std::string("Bluetooth LE: handler failed: ") + e.what());
        }
    }

private:
    std::recursive_mutex fCallLock;
    const void* fOwner = nullptr;
    TEvents fEvents;
};

// One remote LE device. Its controller and service objects are created lazily by DiscoverServices
// and are only touched on the Bluetooth thread.
class TQtGattDevice : public IGattDevice {
public:
    // The identifier is the address in text, or the device's platform UUID when no address is
    // known.
    TQtGattDevice(std::shared_ptr<TQtBluetoothThread> aThread, const QBluetoothDeviceInfo& aInfo)
        : fThread(std::move(aThread)), fInfo(aInfo),
          fId(aInfo.address().isNull() ? aInfo.deviceUuid().toString().toStdString()
                                       : aInfo.address().toString().toStdString()),
          fName(aInfo.name().toStdString()) {}
    // Deleting the controller also drops every signal connection whose lambda captures this, since
    // those connections use the controller or its child services as context; Run waits, so none
    // can fire after the destructor returns.
    ~TQtGattDevice() override {
        fThread->Run([this] { Release(); });
    }

    std::string Identifier() const override { return fId; }
    std::string DeviceName() const override { return fName; }
    // fConnected is written by signal handlers on the Bluetooth thread and read from any thread,
    // hence fLock.
    bool IsConnected() const override {
        std::lock_guard lock(fLock);
        return fConnected;
    }
    void Hook(const void* aOwner, TEvents aEvents) override { fEvents.Hook(aOwner, std::move(aEvents)); }
    void Unhook(const void* aOwner) override { fEvents.Unhook(aOwner); }

    // The controller is created and wired once; later calls reuse it. A disconnected controller is
    // asked to connect and the connected handler then starts service discovery; a connected one
    // discovers at once; in any other state the step already in progress is left to finish and
    // true is still returned. False comes only when the controller cannot be created.
    bool DiscoverServices() override {
        bool started = false;
        fThread->Run([&] {
            if (!fController) {
                fController = QLowEnergyController::createCentral(fInfo);
                if (!fController) return;
                // Each connection uses the controller as context object, so its lambda runs on the
                // Bluetooth thread and is dropped with the controller.
                QObject::connect(fController, &QLowEnergyController::connected, fController, [this] {
                    SetConnected(true);
                    fEvents.Raise([](TEvents& e) {
                        if (e.onConnect) e.onConnect();
                    });
                    fController->discoverServices();
                });
                QObject::connect(fController, &QLowEnergyController::disconnected, fController, [this] {
                    SetConnected(false);
                    fEvents.Raise([](TEvents& e) {
                        if (e.onDisconnect) e.onDisconnect();
                    });
                });
                // Controller errors are only logged; no event reaches the owner.
                QObject::connect(fController, &QLowEnergyController::errorOccurred, fController, [this] {
                    DebugMsg("Bluetooth LE: " + fId + ": " + fController->errorString().toStdString());
                });
                // discoveryFinished means the service UUIDs are known; the characteristics still
                // need a detail discovery per service.
                QObject::connect(fController, &QLowEnergyController::discoveryFinished, fController,
                                 [this] { DiscoverDetails(); });
            }
            if (fController->state() == QLowEnergyController::UnconnectedState)
                fController->connectToDevice();
            else if (fController->state() == QLowEnergyController::ConnectedState)
                fController->discoverServices();
            started = true;
        });
        return started;
    }

    // Notifications are switched by writing the characteristic's Client Characteristic
    // Configuration descriptor. False when the service is not known yet or the characteristic has
    // no such descriptor (an unknown characteristic gives an invalid descriptor too); true means
    // the write was queued, not that it completed.
    bool SetCharacteristicNotification(const std::string& aService, const std::string& aCharacteristic,
                                       bool aEnable) override {
        bool done = false;
        fThread->Run([&] {
            QLowEnergyService* service = Service(aService);
            if (!service) return;
            const QLowEnergyCharacteristic c =
                service->characteristic(QBluetoothUuid(QString::fromStdString(aCharacteristic)));
            const QLowEnergyDescriptor d =
                c.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
            if (!d.isValid()) return;
            service->writeDescriptor(d, aEnable ? QLowEnergyCharacteristic::CCCDEnableNotification
                                                : QLowEnergyCharacteristic::CCCDDisable);
            done = true;
        });
        return done;
    }

    // The bytes are copied into a QByteArray; true means the write was issued, and its outcome
    // arrives later as onCharacteristicWrite.
    bool WriteCharacteristic(const std::string& aService, const std::string& aCharacteristic,
                             const Bytes& aValue) override {
        bool started = false;
        fThread->Run([&] {
            QLowEnergyService* service = Service(aService);
            if (!service) return;
            const QLowEnergyCharacteristic c =
                service->characteristic(QBluetoothUuid(QString::fromStdString(aCharacteristic)));
            if (!c.isValid()) return;
            service->writeCharacteristic(c, QByteArray(reinterpret_cast<const char*>(aValue.data()),
                                                       static_cast<qsizetype>(aValue.size())));
            started = true;
        });
        return started;
    }

    // Only asks the controller to disconnect; the disconnected signal then clears fConnected and
    // raises onDisconnect. Before the first DiscoverServices there is no controller and this does
    // nothing.
    void Disconnect() override {
        fThread->Run([this] {
            if (fController) fController->disconnectFromDevice();
        });
    }

private:
    void SetConnected(bool aValue) {
        std::lock_guard lock(fLock);
        fConnected = aValue;
    }

    // Null for an unknown UUID, which includes every call made before DiscoverDetails has filled
    // the map.
    QLowEnergyService* Service(const std::string& aUuid) {
        const auto found = fServices.find(aUuid);
        return found == fServices.end() ? nullptr : found->second;
    }

    // Bluetooth thread: the details of every service, then the list.
    void DiscoverDetails() {
        // Service objects from an earlier discovery are deleted first, so a repeated discovery
        // builds a fresh map; the new ones get the controller as parent.
        for (auto& entry : fServices)
            delete entry.second;
        fServices.clear();
        for (const QBluetoothUuid& uuid : fController->services()) {
            QLowEnergyService* service = fController->createServiceObject(uuid, fController);
            // A service the controller cannot create is left out of the map and so out of the
            // reported list.
            if (!service) continue;
            fServices[UuidText(uuid)] = service;
            // Every service's state change rechecks whether all services now have their details.
            QObject::connect(service, &QLowEnergyService::stateChanged, service,
                             [this] { ReportWhenKnown(); });
            QObject::connect(service, &QLowEnergyService::characteristicChanged, service,
                             [this](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                                 // Notifications are reported through onCharacteristicRead with
                                 // status 0.
                                 const Bytes bytes(value.begin(), value.end());
                                 fEvents.Raise([&](TEvents& e) {
                                     if (e.onCharacteristicRead)
                                         e.onCharacteristicRead(UuidText(c.uuid()), bytes, 0);
                                 });
                             });
            QObject::connect(service, &QLowEnergyService::characteristicWritten, service,
                             [this](const QLowEnergyCharacteristic& c, const QByteArray&) {
                                 fEvents.Raise([&](TEvents& e) {
                                     if (e.onCharacteristicWrite)
                                         e.onCharacteristicWrite(UuidText(c.uuid()), 0);
                                 });
                             });
            QObject::connect(service, &QLowEnergyService::errorOccurred, service,
                             [this](QLowEnergyService::ServiceError error) {
                                 // Only write errors are passed on, as onCharacteristicWrite with
                                 // an empty characteristic and Qt's error code as status; other
                                 // service errors are dropped.
                                 if (error != QLowEnergyService::CharacteristicWriteError) return;
                                 fEvents.Raise([&](TEvents& e) {
                                     if (e.onCharacteristicWrite)
                                         e.onCharacteristicWrite({}, static_cast<int>(error));
                                 });
                             });
            service->discoverDetails();
        }
        // Checking once here covers a device with no services, where no stateChanged would fire:
        // the empty list is reported at once.
        ReportWhenKnown();
    }

    // The list is built only when every service has reached RemoteServiceDiscovered; the first one
    // still pending ends the check without a report. fReported then keeps the list from being
    // reported more than once in this object's life.
    void ReportWhenKnown() {
        std::vector<TGattService> list;
        for (const auto& [uuid, service] : fServices) {
            if (service->state() != QLowEnergyService::RemoteServiceDiscovered) return;
            TGattService item{uuid, {}};
            for (const QLowEnergyCharacteristic& c : service->characteristics())
                item.characteristics.push_back(UuidText(c.uuid()));
            list.push_back(std::move(item));
        }
        if (fReported) return;
        fReported = true;
        fEvents.Raise([&](TEvents& e) {
            if (e.onServicesDiscovered) e.onServicesDiscovered(list);
        });
    }

    // Bluetooth thread.
    void Release() {
        // The map is emptied before the controller goes so no pointer into its freed children
        // stays behind.
        fServices.clear();
        delete fController; // its services are its children
        fController = nullptr;
    }

    // Shared with the scanner and the other devices; the thread is stopped only when the last
    // holder releases it.
    std::shared_ptr<TQtBluetoothThread> fThread;
    QBluetoothDeviceInfo fInfo;
    std::string fId, fName;
    THookedEvents<TEvents> fEvents;
    // Guards fConnected only; the fields below are touched on the Bluetooth thread alone, where
    // Run serializes them.
    mutable std::mutex fLock;
    bool fConnected = false;
    // Bluetooth thread only.
    QLowEnergyController* fController = nullptr;
    std::map<std::string, QLowEnergyService*> fServices;
    bool fReported = false;
};

} // namespace

// Held apart from the scanner so the agent's lambdas can reach the hooked events and the agent
// through a raw pointer to this state.
struct TQtGattScanner::TState {
    THookedEvents<IGattScanner::TEvents> events;
    QBluetoothDeviceDiscoveryAgent* agent = nullptr; // Bluetooth thread only
};

// The agent is created and wired on the Bluetooth thread. Its lambdas hold the state by raw
// pointer, which stays valid because the destructor deletes the agent, and with it these
// connections, before fState is released. The thread is captured weakly, so the agent's own
// connections hold no strong reference to the thread they run on.
TQtGattScanner::TQtGattScanner()
    : fThread(std::make_shared<TQtBluetoothThread>()), fState(std::make_shared<TState>()) {
    fThread->Run([state = fState.get(), thread = fThread] {
        state->agent = new QBluetoothDeviceDiscoveryAgent();
        QObject::connect(
            state->agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, state->agent,
            [state, weak = std::weak_ptr(thread)](const QBluetoothDeviceInfo& info) {
                // Devices without the low-energy configuration are skipped.
                if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) return;
                // Each report builds a new device object, even for an address reported before.
                auto device = std::make_shared<TQtGattDevice>(weak.lock(), info);
                state->events.Raise([&](IGattScanner::TEvents& e) {
                    if (e.onDeviceFound) e.onDeviceFound(device);
                });
            });
        // A scan that ran its time reports onEnd with an empty reason.
        QObject::connect(state->agent, &QBluetoothDeviceDiscoveryAgent::finished, state->agent, [state] {
            state->events.Raise([](IGattScanner::TEvents& e) {
                if (e.onEnd) e.onEnd({});
            });
        });
        // An error ends the scan with Qt's text, or a fixed text when Qt gives none, so a failure
        // never reaches onEnd as an empty reason.
        QObject::connect(state->agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, state->agent, [state] {
            const std::string why = state->agent->errorString().toStdString();
            DebugMsg("Bluetooth LE: scan failed: " + why);
            state->events.Raise([&](IGattScanner::TEvents& e) {
                if (e.onEnd) e.onEnd(why.empty() ? "scan failed" : why);
            });
        });
    });
}

// The agent is deleted on the Bluetooth thread, which cuts its connections before the member
// destructors release fState and, when this was the last holder, stop the thread.
TQtGattScanner::~TQtGattScanner() {
    fThread->Run([state = fState.get()] {
        delete state->agent;
        state->agent = nullptr;
    });
}

void TQtGattScanner::Hook(const void* aOwner, TEvents aEvents) {
    fState->events.Hook(aOwner, std::move(aEvents));
}

void TQtGattScanner::Unhook(const void* aOwner) {
    fState->events.Unhook(aOwner);
}

// A running scan is stopped first, so Start restarts rather than overlapping. The timeout is
// narrowed to int because Qt's setter takes an int of milliseconds.
void TQtGattScanner::Start(std::chrono::milliseconds aTimeOut, bool) {
    fThread->Run([this, aTimeOut] {
        if (fState->agent->isActive()) fState->agent->stop();
        fState->agent->setLowEnergyDiscoveryTimeout(static_cast<int>(aTimeOut.count()));
        fState->agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    });
}

void TQtGattScanner::Cancel() {
    fThread->Run([this] {
        // The null check lets Cancel do nothing once the agent is gone.
        if (fState->agent && fState->agent->isActive()) fState->agent->stop();
    });
}

} // namespace kestrova
