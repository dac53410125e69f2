/*
 * Provides the classic Bluetooth stack over the BlueZ libraries, loaded at run time with dlopen so
 * the program can start without them. Init binds each needed function into a TBtLibTable and keeps
 * the library open, and every radio, inquiry and SDP call then goes through that table. Remembered
 * devices are read from per-radio folders under a storage root, by parsing their info and cache
 * files. One process-wide instance is created by InitBTWS_API under a lock and handed out by
 * DefaultBtStack, which otherwise returns a stack that reports no library. RFCOMM sockets are
 * opened directly with the kernel's socket calls, non-blocking.
 */
#include "platform/bluetooth/btWSAPI.h"

#include "base/Debug.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova {

// One function pointer per library entry point, filled by dlsym in Init. A table exists only when
// every entry was found, so callers check fLib and then call any member without a null test.
struct TBtLibTable {
    int (*hci_get_route)(bdaddr_t*);
    int (*hci_open_dev)(int);
    int (*hci_close_dev)(int);
    int (*hci_devinfo)(int, struct hci_dev_info*);
    int (*hci_inquiry)(int, int, int, const uint8_t*, inquiry_info**, long);
    int (*hci_read_remote_name)(int, const bdaddr_t*, int, char*, int);
    int (*hci_read_local_name)(int, int, char*, int);
    int (*hci_read_class_of_dev)(int, uint8_t*, int);
    int (*hci_read_local_version)(int, struct hci_version*, int);
    sdp_session_t* (*sdp_connect)(const bdaddr_t*, const bdaddr_t*, uint32_t);
    int (*sdp_close)(sdp_session_t*);
    int (*sdp_service_search_attr_req)(sdp_session_t*, const sdp_list_t*, sdp_attrreq_type_t,
                                       const sdp_list_t*, sdp_list_t**);
    sdp_list_t* (*sdp_list_append)(sdp_list_t*, void*);
    void (*sdp_list_free)(sdp_list_t*, sdp_free_func_t);
    void (*sdp_record_free)(sdp_record_t*);
    int (*sdp_gen_record_pdu)(const sdp_record_t*, sdp_buf_t*);
    uuid_t* (*sdp_uuid16_create)(uuid_t*, uint16_t);
};

namespace {

// Byte 0 of bdaddr_t is the lowest byte of the number: for 0xAABBCCDDEEFF, b[0] is 0xFF and b[5]
// is 0xAA. Bits above 48 are dropped.
bdaddr_t ToBdAddr(std::uint64_t aAddress) {
    bdaddr_t a{};
    for (std::size_t i = 0; i < 6; ++i)
        a.b[i] = static_cast<std::uint8_t>(aAddress >> (8 * i));
    return a;
}

// The inverse of ToBdAddr: b[5] becomes the top byte of the 48-bit value.
std::uint64_t FromBdAddr(const bdaddr_t& aAddress) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 6; ++i)
        v |= static_cast<std::uint64_t>(aAddress.b[i]) << (8 * i);
    return v;
}

// Reads errno, so it must be called before any other call can change it.
std::string ErrnoText(const char* aWhat) {
    return std::string(aWhat) + ": " + std::strerror(errno);
}

// The three class bytes, least significant first: {0x0C, 0x02, 0x5A} gives 0x5A020C.
std::uint32_t ClassOf(const std::uint8_t aClass[3]) {
    return static_cast<std::uint32_t>(aClass[0]) | static_cast<std::uint32_t>(aClass[1]) << 8 |
           static_cast<std::uint32_t>(aClass[2]) << 16;
}

// The [section] key=value pairs of a small INI text; sections are kept with their keys.
struct TIniText {
    // Only what a device record needs: whether a [LinkKey] section exists, and Name, Alias and
    // Class from [General].
    bool hasLinkKey = false;
    std::string name, alias;
    std::uint32_t classOfDevice = 0;
};

// A missing file gives an empty result, as the stream yields no line. A trailing carriage return
// is dropped so CRLF files parse alike. Keys outside [General] and lines without '=' are ignored,
// and keys and values keep any spaces. Class is parsed with base 0, so both "0x5A020C" and decimal
// text work; text that is not a number gives 0.
TIniText ReadIni(const std::filesystem::path& aFile) {
    TIniText ini;
    std::ifstream in(aFile);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            if (section == "LinkKey") ini.hasLinkKey = true;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || section != "General") continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Name")
            ini.name = value;
        else if (key == "Alias")
            ini.alias = value;
        else if (key == "Class")
            ini.classOfDevice = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    }
    return ini;
}

// What DefaultBtStack returns when no library is loaded: it lists no radio, DeviceInfo returns an
// empty record, and the calls that need a radio raise EBtStackError or fail with EAFNOSUPPORT.
class TNoBtStack : public IBtStack {
public:
    bool Available() const override { return false; }
    std::string Status() const override { return "Bluetooth library not loaded"; }
    std::vector<TBtRadioRecord> Radios() override { return {}; }
    std::vector<TBtInquiryRecord> Inquiry(const TBtRadioRecord*, bool) override {
        throw EBtStackError(Status());
    }
    TBtDeviceRecord DeviceInfo(const TBtRadioRecord*, std::uint64_t) override { return {}; }
    std::vector<Bytes> ServiceRecords(const TBtRadioRecord*, std::uint64_t) override {
        throw EBtStackError(Status());
    }
    int ConnectSocket(std::uint64_t, std::uint8_t) override {
        errno = EAFNOSUPPORT;
        return -1;
    }
    int ConnectResult(int) override { return EAFNOSUPPORT; }
};

// gApiLock serializes the check-and-set of gApi in InitBTWS_API and its reads in BTWSAPI.
std::mutex gApiLock;
std::unique_ptr<TBTWSAPI> gApi;

} // namespace

// Most significant byte first, upper-case hex: 0x001A7DDA7113 gives "00:1A:7D:DA:71:13". The
// buffer holds the 17 characters and the terminator; bits above 48 are ignored.
std::string BtAddressToColonText(std::uint64_t aAddress) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                  static_cast<unsigned>(aAddress >> 40 & 0xFF), static_cast<unsigned>(aAddress >> 32 & 0xFF),
                  static_cast<unsigned>(aAddress >> 24 & 0xFF), static_cast<unsigned>(aAddress >> 16 & 0xFF),
                  static_cast<unsigned>(aAddress >> 8 & 0xFF), static_cast<unsigned>(aAddress & 0xFF));
    return text;
}

// Accepts exactly "XX:XX:XX:XX:XX:XX" with hex digits of either case and colons at positions 2, 5,
// 8, 11 and 14; anything else returns false and leaves aAddress unchanged. Each digit is shifted
// in from the right, so the first pair ends as the top byte, matching BtAddressToColonText.
bool ColonTextToBtAddress(const std::string& aText, std::uint64_t& aAddress) {
    if (aText.size() != 17) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 17; ++i) {
        const char c = aText[i];
        if (i % 3 == 2) {
            if (c != ':') return false;
            continue;
        }
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        v = v << 4 | static_cast<std::uint64_t>(d);
    }
    aAddress = v;
    return true;
}

TBTWSAPI::TBTWSAPI(std::filesystem::path aStorageRoot) : fStorageRoot(std::move(aStorageRoot)) {}

// The table is freed before the library is closed, so no pointer into the unloaded library
// outlives it.
TBTWSAPI::~TBTWSAPI() {
    fLib.reset();
    if (fBSLibrary) dlclose(fBSLibrary);
}

// A second call after success does nothing. On failure fStartCode becomes 2 and Status gives the
// reason; when any symbol is missing the handle is closed again, so no table exists unless all
// were bound.
bool TBTWSAPI::Init(const std::string& aLibrary) {
    if (fLib) return true;
    void* handle = dlopen(aLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        SetStatus("Bluetooth library " + aLibrary + " not loaded: " + (why ? why : "unknown error"));
        fStartCode = 2;
        return false;
    }
    auto table = std::make_unique<TBtLibTable>();
    std::string missing;
    // Every symbol is looked up even after one is missing; only the first missing name goes into
    // the status.
    const auto bind = [&](auto& aEntry, const char* aName) {
        void* symbol = dlsym(handle, aName);
        if (!symbol && missing.empty()) missing = aName;
        aEntry = reinterpret_cast<std::remove_reference_t<decltype(aEntry)>>(symbol);
    };
    bind(table->hci_get_route, "hci_get_route");
    bind(table->hci_open_dev, "hci_open_dev");
    bind(table->hci_close_dev, "hci_close_dev");
    bind(table->hci_devinfo, "hci_devinfo");
    bind(table->hci_inquiry, "hci_inquiry");
    bind(table->hci_read_remote_name, "hci_read_remote_name");
    bind(table->hci_read_local_name, "hci_read_local_name");
    bind(table->hci_read_class_of_dev, "hci_read_class_of_dev");
    bind(table->hci_read_local_version, "hci_read_local_version");
    bind(table->sdp_connect, "sdp_connect");
    bind(table->sdp_close, "sdp_close");
    bind(table->sdp_service_search_attr_req, "sdp_service_search_attr_req");
    bind(table->sdp_list_append, "sdp_list_append");
    bind(table->sdp_list_free, "sdp_list_free");
    bind(table->sdp_record_free, "sdp_record_free");
    bind(table->sdp_gen_record_pdu, "sdp_gen_record_pdu");
    bind(table->sdp_uuid16_create, "sdp_uuid16_create");
    if (!missing.empty()) {
        dlclose(handle);
        SetStatus("Bluetooth library " + aLibrary + " lacks " + missing);
        fStartCode = 2;
        return false;
    }
    fBSLibrary = handle;
    fLib = std::move(table);
    // Success clears the status text.
    fStartCode = 0;
    SetStatus({});
    return true;
}

bool TBTWSAPI::Inited() const {
    return fLib != nullptr;
}

std::uint32_t TBTWSAPI::StartCode() const {
    return fStartCode;
}

std::string TBTWSAPI::Status() const {
    // The status is read and written under fLock because any thread making a failing call may set
    // it.
    std::lock_guard lock(fLock);
    return fStatus;
}

void TBTWSAPI::SetStatus(const std::string& aText) {
    std::lock_guard lock(fLock);
    fStatus = aText;
}

// Probes adapter numbers 0 to cMaxRadios - 1 with hci_devinfo and skips numbers that do not
// answer. For each radio the kernel's name is kept as fallback and replaced by the controller's
// local name; class and version are added when the device opens and each read succeeds within 1000
// ms. An empty result sets the status to the first unexpected error, or to "no Bluetooth radio".
std::vector<TBtRadioRecord> TBTWSAPI::Radios() {
    std::vector<TBtRadioRecord> radios;
    if (!fLib) {
        DebugMsg("Bluetooth: no radio: " + Status());
        return radios;
    }
    std::string why;
    for (int id = 0; id < cMaxRadios; ++id) {
        struct hci_dev_info info {};
        if (fLib->hci_devinfo(id, &info) < 0) {
            // Without the kernel's Bluetooth sockets no number answers; say so once.
            if (errno != ENODEV && why.empty()) why = ErrnoText("hci_devinfo");
            // Those errors would repeat for every number, so probing stops; any other error moves
            // on to the next number.
            if (errno == EAFNOSUPPORT || errno == EPERM || errno == EACCES) break;
            continue;
        }
        TBtRadioRecord radio;
        radio.devId = id;
        radio.address = FromBdAddr(info.bdaddr);
        radio.name.assign(info.name, strnlen(info.name, sizeof info.name));
        const int dd = fLib->hci_open_dev(id);
        if (dd >= 0) {
            // Only size - 1 is passed to the library, so the zeroed last byte always terminates
            // the name.
            char name[249] = {};
            if (fLib->hci_read_local_name(dd, sizeof name - 1, name, 1000) == 0) radio.name = name;
            std::uint8_t cls[3] = {};
            if (fLib->hci_read_class_of_dev(dd, cls, 1000) == 0) radio.classOfDevice = ClassOf(cls);
            struct hci_version version {};
            if (fLib->hci_read_local_version(dd, &version, 1000) == 0) {
                radio.manufacturer = version.manufacturer;
                radio.subversion = version.lmp_subver;
            }
            fLib->hci_close_dev(dd);
        }
        radios.push_back(std::move(radio));
    }
    if (radios.empty()) {
        SetStatus(why.empty() ? "no Bluetooth radio" : why);
        DebugMsg("Bluetooth: no radio: " + Status());
    }
    return radios;
}

// A radio with devId 0 or more is used as given, without checking that it still exists; otherwise
// the first radio found. Raises EBtStackError when no library is loaded or no radio is present.
TBtRadioRecord TBTWSAPI::RadioOrFirst(const TBtRadioRecord* aRadio) {
    if (!fLib) throw EBtStackError(Status());
    if (aRadio && aRadio->devId >= 0) return *aRadio;
    const auto radios = Radios();
    if (radios.empty()) throw EBtStackError(Status());
    return radios.front();
}

// Without aFlush there is no radio traffic: the answer comes from the radio's stored device
// folders. With it, a fresh inquiry runs with the cache flushed, then each device's remote name is
// read with a 25 s timeout, so a long list can take a while; a device whose name cannot be read
// keeps an empty name.
std::vector<TBtInquiryRecord> TBTWSAPI::Inquiry(const TBtRadioRecord* aRadio, bool aFlush) {
    const TBtRadioRecord radio = RadioOrFirst(aRadio);
    if (!aFlush) return ReadKnownDevices(fStorageRoot, radio.address);
    inquiry_info* found = nullptr;
    const int n =
        fLib->hci_inquiry(radio.devId, cInquiryLength, cMaxResponses, nullptr, &found, IREQ_CACHE_FLUSH);
    if (n < 0) {
        const std::string why = ErrnoText("hci_inquiry");
        // found is freed on this path as well; freeing it while still null does nothing.
        std::free(found);
        SetStatus(why);
        throw EBtStackError(why);
    }
    std::vector<TBtInquiryRecord> records;
    // One device handle serves all name reads; when it cannot be opened the records still come
    // back, without names.
    const int dd = fLib->hci_open_dev(radio.devId);
    for (int i = 0; i < n; ++i) {
        const inquiry_info& info = found[i];
        TBtInquiryRecord record;
        record.address = FromBdAddr(info.bdaddr);
        record.classOfDevice = ClassOf(info.dev_class);
        char name[249] = {};
        if (dd >= 0 && fLib->hci_read_remote_name(dd, &info.bdaddr, sizeof name - 1, name, 25000) == 0)
            record.name = name;
        records.push_back(std::move(record));
    }
    if (dd >= 0) fLib->hci_close_dev(dd);
    std::free(found);
    return records;
}

// A failure to pick a radio gives an empty record rather than an exception, so callers see found
// as false.
TBtDeviceRecord TBTWSAPI::DeviceInfo(const TBtRadioRecord* aRadio, std::uint64_t aAddress) {
    try {
        return ReadDeviceRecord(fStorageRoot, RadioOrFirst(aRadio).address, aAddress);
    } catch (const EBtStackError&) {
        return {};
    }
}

// Asks the device's SDP server for every record in the public browse group with all attributes in
// the range 0x0000 to 0xFFFF, then encodes each record back into its PDU bytes.
std::vector<Bytes> TBTWSAPI::ServiceRecords(const TBtRadioRecord*, std::uint64_t aAddress) {
    if (!fLib) throw EBtStackError(Status());
    const bdaddr_t any{};
    const bdaddr_t target = ToBdAddr(aAddress);
    sdp_session_t* session = fLib->sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
    if (!session) {
        const std::string why = ErrnoText("sdp_connect");
        SetStatus(why);
        throw EBtStackError(why);
    }
    uuid_t group{};
    fLib->sdp_uuid16_create(&group, PUBLIC_BROWSE_GROUP);
    std::uint32_t range = 0x0000FFFF;
    sdp_list_t* search = fLib->sdp_list_append(nullptr, &group);
    sdp_list_t* attributes = fLib->sdp_list_append(nullptr, &range);
    sdp_list_t* answers = nullptr;
    const int r =
        fLib->sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &answers);
    // errno is saved straight after the request, since the frees below may change it, and restored
    // before the error text is built.
    const int saved = errno;
    fLib->sdp_list_free(search, nullptr);
    fLib->sdp_list_free(attributes, nullptr);
    std::vector<Bytes> records;
    // Answers are converted and freed even when the request failed, and the error is raised only
    // after the session is closed, so nothing from the library is left allocated.
    for (sdp_list_t* p = answers; p; p = p->next) {
        auto* record = static_cast<sdp_record_t*>(p->data);
        sdp_buf_t pdu{};
        if (fLib->sdp_gen_record_pdu(record, &pdu) >= 0 && pdu.data) {
            records.emplace_back(pdu.data, pdu.data + pdu.data_size);
        }
        // The PDU buffer is freed whether or not encoding succeeded.
        std::free(pdu.data);
        fLib->sdp_record_free(record);
    }
    fLib->sdp_list_free(answers, nullptr);
    fLib->sdp_close(session);
    if (r < 0) {
        errno = saved;
        const std::string why = ErrnoText("sdp_service_search_attr_req");
        SetStatus(why);
        throw EBtStackError(why);
    }
    return records;
}

// The socket is non-blocking, so connect normally fails with EINPROGRESS and the descriptor is
// handed back before the link is up; the caller then waits for it and asks ConnectResult. On any
// other error the socket is closed and errno kept for the caller.
int TBTWSAPI::ConnectSocket(std::uint64_t aAddress, std::uint8_t aChannel) {
    const int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (fd < 0) {
        SetStatus(ErrnoText("RFCOMM socket"));
        return -1;
    }
    sockaddr_rc address{};
    address.rc_family = AF_BLUETOOTH;
    address.rc_bdaddr = ToBdAddr(aAddress);
    address.rc_channel = aChannel;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 &&
        errno != EINPROGRESS) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Gives the pending connection's outcome as an errno value, 0 for success, or getsockopt's own
// errno when that call fails.
int TBTWSAPI::ConnectResult(int aSocket) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(aSocket, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
    return error;
}

// Looks first for <root>/<radio>/<device>/info: its alias names the device when set, else its
// name, and a [LinkKey] section marks it remembered and authenticated. Otherwise
// <root>/<radio>/cache/<device> supplies only a name. With neither file, found stays false. The
// error_code overloads keep a missing or unreadable path from throwing.
TBtDeviceRecord TBTWSAPI::ReadDeviceRecord(const std::filesystem::path& aRoot, std::uint64_t aRadio,
                                           std::uint64_t aDevice) {
    TBtDeviceRecord record;
    const std::filesystem::path radio = aRoot / BtAddressToColonText(aRadio);
    const std::string device = BtAddressToColonText(aDevice);
    std::error_code error;
    if (std::filesystem::is_regular_file(radio / device / "info", error)) {
        const TIniText ini = ReadIni(radio / device / "info");
        record.found = true;
        record.name = ini.alias.empty() ? ini.name : ini.alias;
        record.classOfDevice = ini.classOfDevice;
        record.remembered = ini.hasLinkKey;
        record.authenticated = ini.hasLinkKey;
    } else if (std::filesystem::is_regular_file(radio / "cache" / device, error)) {
        record.found = true;
        record.name = ReadIni(radio / "cache" / device).name;
    }
    return record;
}

// Scans the radio's folder, then its cache folder, in sorted name order within each, taking only
// names that parse as colon addresses; an address already taken is skipped. Each record comes from
// ReadDeviceRecord, so a cached device that also has an info file gets the info data. A missing
// folder adds nothing, through the error_code form.
std::vector<TBtInquiryRecord> TBTWSAPI::ReadKnownDevices(const std::filesystem::path& aRoot,
                                                         std::uint64_t aRadio) {
    std::vector<TBtInquiryRecord> records;
    const std::filesystem::path radio = aRoot / BtAddressToColonText(aRadio);
    std::vector<std::uint64_t> seen;
    for (const char* folder : {"", "cache"}) {
        std::error_code error;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(radio / folder, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::uint64_t address = 0;
            if (!ColonTextToBtAddress(name, address)) continue;
            if (std::find(seen.begin(), seen.end(), address) != seen.end()) continue;
            seen.push_back(address);
            const TBtDeviceRecord record = ReadDeviceRecord(aRoot, aRadio, address);
            records.push_back({address, record.classOfDevice, record.name});
        }
    }
    return records;
}

// Creates and initializes the shared instance once; a failed attempt leaves gApi empty, so a later
// call tries again.
bool InitBTWS_API() {
    std::lock_guard lock(gApiLock);
    if (gApi) return true;
    auto api = std::make_unique<TBTWSAPI>();
    if (!api->Init()) {
        DebugMsg("Bluetooth: " + api->Status());
        return false;
    }
    gApi = std::move(api);
    return true;
}

// Null until InitBTWS_API has succeeded.
TBTWSAPI* BTWSAPI() {
    std::lock_guard lock(gApiLock);
    return gApi.get();
}

// The loaded stack, or one shared TNoBtStack while InitBTWS_API has not succeeded.
IBtStack& DefaultBtStack() {
    static TNoBtStack none;
    if (TBTWSAPI* api = BTWSAPI()) return *api;
    return none;
}

} // namespace kestrova
