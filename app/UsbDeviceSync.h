#pragma once
// The device synchronisation of the recorder on USB, behind the archive window's syncer
// interface.

#include "app/ArchiveDeviceSync.h"

#include <memory>
#include <string>

namespace kestrova {

class IMainThreadDispatcher;
class TLibUsb;

// A syncer into aFolder; aLib null: the system's libusb.
std::unique_ptr<IDeviceSync> MakeUsbDeviceSync(IMainThreadDispatcher& aDispatcher, const std::string& aFolder,
                                               TLibUsb* aLib = nullptr);

} // namespace kestrova
