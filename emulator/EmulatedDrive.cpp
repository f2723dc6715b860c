/*
 * Plays a USB drive in software: it enters a chain of services in the registry, takes fixed-size
 * request blocks from a user client and answers with a SCSI status, sense and data. A request
 * passes from ExternalMethod to ServeRequest, which unpacks it and builds the exchange, then to
 * Execute, which tries injected faults, added handlers and built-in commands in that order. Call
 * faults stop a request before Execute, command faults stop it inside. The configuration is read
 * at the time of each answer, so a change to it shows in the next command. The registry holds
 * pointers back to the drive, so the drive has to leave it before it is destroyed.
 */
#include "emulator/EmulatedDrive.h"

#include <algorithm>
#include <cstring>

#include "driver/PassThroughRequest.h"
#include "platform/iokit/IORegistry.h"

namespace {

// Selectors of the pass-through driver's user client.
constexpr uint32_t kSelectorScsiCommand = 0;
constexpr uint32_t kSelectorCloseDriver = 1;

// The user client of one open connection: it hands each request to the drive.
class EmulatedDriveUserClient : public IOUserClient {
public:
    // Keeps a plain reference, so the drive must outlive the connections opened on it.
    explicit EmulatedDriveUserClient(EmulatedDrive& drive) : m_drive(drive) {}

    IOReturn ExternalMethod(uint32_t selector, const uint64_t* /*scalarInput*/,
                            uint32_t /*scalarInputCount*/, const void* structInput,
                            size_t structInputSize, uint64_t* /*scalarOutput*/,
                            uint32_t* /*scalarOutputCount*/, void* structOutput,
                            size_t* structOutputSize) override {
        if (selector == kSelectorScsiCommand)
            return m_drive.ServeRequest(structInput, structInputSize, structOutput,
                                        structOutputSize);
        // Closing has nothing to undo, because the drive keeps no state per connection.
        if (selector == kSelectorCloseDriver) return kIOReturnSuccess;
        return kIOReturnUnsupported;
    }

private:
    EmulatedDrive& m_drive;
};

// A text blank-padded (or cut) to a field width, as INQUIRY carries it.
void PutPadded(std::vector<uint8_t>& out, size_t offset, const std::string& text, size_t width) {
    // The output must already hold offset + width bytes. "KORVANE" in a field of 8 gets one
    // trailing blank; a longer text loses its end, and no terminator is written.
    for (size_t i = 0; i < width; ++i)
        out[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

}  // namespace

EmulatedDrive::EmulatedDrive(EmulatedDriveConfig config) : m_config(std::move(config)) {
    // The block is kept at 128 bytes because command E1h copies up to that many into it without
    // growing it.
    if (m_config.bridgeConfig.size() != 128) m_config.bridgeConfig.resize(128, 0);
    Attach();
}

EmulatedDrive::~EmulatedDrive() {
    // The registry holds this object as user client provider and inside the "BSD Name" callback,
    // so both must go before the members do.
    Vanish();
}

void EmulatedDrive::Attach() {
    // A second call while attached keeps the present handle and adds no duplicate entries.
    if (IsAttached()) return;
    IORegistry& registry = IORegistry::Instance();
    uint64_t parent = 0;
    if (m_config.usbAncestor) {
        // The USB device, its interface and the SCSI unit the driver attaches to.
        m_usbId = registry.AddEntry(0, {"IOUSBHostDevice", "IOUSBDevice", "IOService"});
        registry.SetProperty(m_usbId, "idVendor", IOPropertyValue::Number(m_config.vendorId, 4));
        registry.SetProperty(m_usbId, "idProduct", IOPropertyValue::Number(m_config.productId, 4));
        uint64_t interfaceId =
            registry.AddEntry(m_usbId, {"IOUSBHostInterface", "IOUSBInterface", "IOService"});
        parent = registry.AddEntry(interfaceId, {"IOSCSILogicalUnitNub", "IOService"});
    }
    // Without a USB ancestor the parent is still 0, the same parent the USB device entry gets.
    m_serviceId = registry.AddEntry(parent, {m_config.driverClass, "IOSCSIPeripheralDeviceType00",
                                             "IOSCSIPrimaryCommandsDevice", "IOService"});
    // Opening the service now arrives in NewUserClient.
    registry.SetUserClientProvider(m_serviceId, this);
    uint64_t services = registry.AddEntry(m_serviceId, {"IOBlockStorageServices", "IOService"});
    uint64_t blockDriver = registry.AddEntry(services, {"IOBlockStorageDriver", "IOService"});
    m_mediaId = registry.AddEntry(blockDriver, {"IOMedia", "IOService"});
    // The delay counts afresh for each attachment, so a replugged drive hides its name for the
    // same number of searches again.
    m_bsdSearches = 0;
    registry.SetPropertySource(m_mediaId, "BSD Name", [this]() -> std::optional<IOPropertyValue> {
        // The lookup itself advances the counter, found or not. With a delay of 2, searches 0 and
        // 1 find nothing and the third one gets the name; with a delay of 0 the first one does.
        int search = m_bsdSearches++;
        if (m_config.bsdName.empty() || m_bsdDelay < 0 || search < m_bsdDelay) return std::nullopt;
        return IOPropertyValue::Text(m_config.bsdName);
    });
}

void EmulatedDrive::Vanish() {
    if (!IsAttached()) return;
    // Names just the topmost entry of the chain; the identifiers of the entries in between are not
    // kept, so they have to go along with it.
    IORegistry::Instance().RemoveEntry(m_usbId != 0 ? m_usbId : m_serviceId);
    // Zero identifiers mean detached: Attach may run again, and a second Vanish, such as the one
    // in the destructor, does nothing.
    m_usbId = m_serviceId = m_mediaId = 0;
}

void EmulatedDrive::SetBsdNameDelay(int failedSearches) {
    m_bsdDelay = failedSearches;
    m_bsdSearches = 0;
}

// The reference stays valid when more handlers are added, since the vector moves the owning
// pointers and not the handlers. Order of adding is order of asking in Execute.
ICdbHandler& EmulatedDrive::AddHandler(std::unique_ptr<ICdbHandler> handler) {
    m_handlers.push_back(std::move(handler));
    return *m_handlers.back();
}

// The drive does not own the target: it must outlive its use here or be removed with null. Setting
// a protocol again replaces the earlier target.
void EmulatedDrive::SetSecurityProtocolTarget(uint8_t protocol, ISecurityProtocolTarget* target) {
    if (target == nullptr)
        m_securityTargets.erase(protocol);
    else
        m_securityTargets[protocol] = target;
}

ISecurityProtocolTarget* EmulatedDrive::SecurityProtocolTarget(uint8_t protocol) const {
    auto it = m_securityTargets.find(protocol);
    // Security protocol 02h (ComID management) belongs to the TPer that
    // serves protocol 01h, unless a test set a target of its own.
    if (it == m_securityTargets.end() && protocol == 0x02) it = m_securityTargets.find(0x01);
    return it == m_securityTargets.end() ? nullptr : it->second;
}

// Faults queue up behind those already waiting. The count is lowered after a fault has been used,
// so a queued fault refuses at least one command.
void EmulatedDrive::RefuseCommands(std::vector<uint8_t> sense, int count, int opcode) {
    m_commandFaults.push_back({std::move(sense), count, opcode});
}

void EmulatedDrive::FailCalls(IOReturn result, int count) {
    m_callFaults.emplace_back(result, count);
}

std::vector<std::vector<uint8_t>> EmulatedDrive::TracedCdbs() const {
    std::vector<std::vector<uint8_t>> cdbs;
    for (const EmulatedCommand& command : m_trace) cdbs.push_back(command.cdb);
    return cdbs;
}

IOReturn EmulatedDrive::NewUserClient(task_port_t /*owningTask*/, uint32_t type,
                                      std::unique_ptr<IOUserClient>& client) {
    // A refused open, whether by FailOpen or by a type other than 0, leaves both the counter and
    // the client untouched.
    if (m_failOpen) return kIOReturnNotOpen;
    if (type != 0) return kIOReturnBadArgument;
    ++m_openCount;
    client = std::make_unique<EmulatedDriveUserClient>(*this);
    return kIOReturnSuccess;
}

// Runs one request block and writes the completed block to the output. The input size must match
// exactly while the output may be larger; a call that breaks this is neither traced nor counted
// against a queued call fault.
IOReturn EmulatedDrive::ServeRequest(const void* input, size_t inputSize, void* output,
                                     size_t* outputSize) {
    if (input == nullptr || inputSize != sizeof(_SCSI_COMMAND) || output == nullptr ||
        outputSize == nullptr || *outputSize < sizeof(_SCSI_COMMAND))
        return kIOReturnBadArgument;

    _SCSI_COMMAND request;
    std::memcpy(&request, input, sizeof(request));
    EmulatedCommand traced;
    // The trace keeps the block as it arrived, before status and sense are filled in below.
    std::memcpy(traced.request.data(), input, sizeof(request));
    // A stated length of 20 is cut to 16, for the trace and for the exchange alike.
    const uint8_t cdbLength = std::min<uint8_t>(request.cdbLength, 16);
    traced.cdb.assign(request.cdb, request.cdb + cdbLength);
    traced.direction = request.dataDirection;
    traced.length = request.dataLength;
    traced.timeoutMs = request.timeoutMs;

    // A failing call leaves the output block alone and uses up no command fault. It is still
    // traced, with its call result but without data. A fault with count 2 leaves the queue on its
    // second call.
    if (!m_callFaults.empty()) {
        IOReturn result = m_callFaults.front().first;
        if (--m_callFaults.front().second <= 0) m_callFaults.pop_front();
        traced.callResult = result;
        m_trace.push_back(std::move(traced));
        return result;
    }

    // The driver maps the caller's buffer; only the request's direction moves data.
    ScsiDataPhase phase = ScsiDataPhase::None;
    if (request.dataDirection == kScsiRequestHostToDevice)
        phase = ScsiDataPhase::ToDevice;
    else if (request.dataDirection == kScsiRequestDeviceToHost)
        phase = ScsiDataPhase::FromDevice;
    // The request carries the buffer address as an integer, and it is used directly, so the
    // caller's memory must stay valid until the call returns.
    uint8_t* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request.dataBuffer));
    ScsiExchange exchange(request.cdb, cdbLength, phase, data, request.dataLength,
                          request.timeoutMs);
    traced.dataOut = exchange.DataOut();

    ScsiResult result;
    Execute(exchange, result);

    request.taskStatus = result.status;
    // Cleared first so that a GOOD command, or sense shorter than the field, leaves no old bytes
    // behind.
    std::memset(request.senseData, 0, sizeof(request.senseData));
    // The shortest of three limits wins: the sense built, the field in the request, and
    // autosenseLength unless that is 0. With 32 bytes built and autosenseLength 18, at most 18
    // reach the host.
    if (result.status != kScsiStatusGood && !result.sense.empty())
        std::memcpy(request.senseData, result.sense.data(),
                    std::min({result.sense.size(), sizeof(request.senseData),
                              m_config.autosenseLength == 0 ? sizeof(request.senseData)
                                                            : m_config.autosenseLength}));
    // The other fields go back unchanged. Since the work was done on a local copy, input and
    // output may be the same block.
    std::memcpy(output, &request, sizeof(request));
    *outputSize = sizeof(request);

    traced.dataIn = exchange.DataInSent();
    traced.status = result.status;
    // The trace records the full sense, even where autosenseLength shortened what the host
    // received.
    traced.sense = result.sense;
    // Added after execution, so a handler that looks at the trace sees earlier commands and not
    // its own.
    m_trace.push_back(std::move(traced));
    // CHECK CONDITION is still a successful call; the caller has to look at taskStatus.
    return kIOReturnSuccess;
}

void EmulatedDrive::Execute(ScsiExchange& exchange, ScsiResult& result) {
    result.Good();
    // The oldest fault that fits the opcode is used, and those for other opcodes keep waiting.
    // With faults queued for 12h and then for any opcode, a TEST UNIT READY takes the second.
    for (auto it = m_commandFaults.begin(); it != m_commandFaults.end(); ++it) {
        if (it->opcode >= 0 && it->opcode != exchange.Opcode()) continue;
        result.CheckCondition(it->sense);
        // Erasing invalidates the iterator, so the loop must be left right after.
        if (--it->count <= 0) m_commandFaults.erase(it);
        return;
    }
    // The first handler that returns true ends the command. Handlers come before the built-in
    // commands, so a personality can replace INQUIRY, for example.
    for (auto& handler : m_handlers)
        if (handler->Handle(*this, exchange, result)) return;
    if (ExecuteOwn(exchange, result)) return;
    // INVALID COMMAND OPERATION CODE
    result.CheckCondition(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x20, 0x00));
}

void EmulatedDrive::AnswerAtaStatus(ScsiResult& result,
                                    const ScsiSense::AtaStatusOutput& registers) const {
    std::vector<uint8_t> sense = ScsiSense::AtaPassThroughStatus(
        registers, m_config.descriptorSenseForAta, m_config.fixedAtaSenseValid);
    const std::vector<uint8_t>& before = m_config.descriptorsBeforeAtaStatus;
    // Descriptor sense has an 8-byte header whose byte 7 counts the bytes that follow. The extra
    // descriptors go in right behind it and the count grows with them: 14 plus 12 inserted bytes
    // gives 26. Fixed format has no place for them and stays as built.
    if (m_config.descriptorSenseForAta && !before.empty()) {
        sense.insert(sense.begin() + 8, before.begin(), before.end());
        sense[7] = static_cast<uint8_t>(sense[7] + before.size());
    }
    result.CheckCondition(sense);
}

void EmulatedDrive::AnswerInquiry(ScsiExchange& exchange, ScsiResult& result) {
    const bool evpd = (exchange.Cdb(1) & 0x01) != 0;
    const uint8_t page = exchange.Cdb(2);
    // Big-endian: bytes 01 00 allow 256 bytes.
    const uint16_t allocation = static_cast<uint16_t>((exchange.Cdb(3) << 8) | exchange.Cdb(4));
    std::vector<uint8_t> answer;
    if (!evpd) {
        // A page code without the EVPD bit is refused as an invalid field.
        if (page != 0) {
            result.CheckCondition(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0x00));
            return;
        }
        // Standard data: direct-access device, SPC-4, response format 2,
        // 31 more bytes; vendor 8-15, product 16-31, revision 32-35.
        answer.assign(36, 0);
        answer[0] = 0x00;
        answer[2] = 0x06;
        answer[3] = 0x02;
        // Counts the bytes after this one: 36 - 5 = 31. It must change if the answer's size does.
        answer[4] = 31;
        PutPadded(answer, 8, m_config.inquiryVendor, 8);
        PutPadded(answer, 16, m_config.inquiryProduct, 16);
        PutPadded(answer, 32, m_config.inquiryRevision, 4);
    } else if (page == 0x00) {
        // Bytes 2-3 hold the list length, 2, followed by the page codes 00h and 80h. A page added
        // as a branch below belongs in this list too.
        answer = {0x00, 0x00, 0x00, 0x02, 0x00, 0x80};
    } else if (page == 0x80) {
        // Byte 3 is the serial's length: the default "RD2026000001" gives 12 and an answer of 16
        // bytes.
        answer = {0x00, 0x80, 0x00, static_cast<uint8_t>(m_config.serial.size())};
        answer.insert(answer.end(), m_config.serial.begin(), m_config.serial.end());
    } else {
        // INVALID FIELD IN CDB
        result.CheckCondition(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0x00));
        return;
    }
    // Cutting the answer is no error, and its length byte stays as it was: a host that allows 5
    // bytes still reads 31 there and can ask again for all 36.
    if (answer.size() > allocation) answer.resize(allocation);
    exchange.DataIn(answer);
    result.Good();
}

// False means the opcode is unknown here, and Execute then refuses it. A command refused for a bad
// field returns true, because it has been answered.
bool EmulatedDrive::ExecuteOwn(ScsiExchange& exchange, ScsiResult& result) {
    const auto invalidField = [&result]() {
        result.CheckCondition(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0x00));
    };
    switch (exchange.Opcode()) {
        case 0x00:  // TEST UNIT READY
            result.Good();
            return true;
        case 0x12:  // INQUIRY
            AnswerInquiry(exchange, result);
            return true;
        case 0xE0:  // bridge board: configuration block to the host
            exchange.DataIn(m_config.bridgeConfig);
            result.Good();
            return true;
        case 0xE1: {  // bridge board: new configuration block
            std::vector<uint8_t> block = exchange.DataOut();
            if (block.empty()) {
                invalidField();
                return true;
            }
            // A short block replaces the front and keeps the rest: 16 bytes leave bytes 16-127 as
            // they were. Anything beyond 128 is ignored.
            std::copy_n(block.begin(), std::min<size_t>(block.size(), 128),
                        m_config.bridgeConfig.begin());
            result.Good();
            return true;
        }
        case 0xE2: {  // bridge board: data, length in bytes 2-5
            // Big-endian: 00 00 02 00 asks for 512 bytes.
            const uint32_t length = (uint32_t(exchange.Cdb(2)) << 24) |
                                    (uint32_t(exchange.Cdb(3)) << 16) |
                                    (uint32_t(exchange.Cdb(4)) << 8) | exchange.Cdb(5);
            std::vector<uint8_t> data = m_bridgeData;
            // Less stored data than asked for is sent as it is, without padding.
            if (data.size() > length) data.resize(length);
            exchange.DataIn(data);
            result.Good();
            return true;
        }
        case 0xE3: {  // bridge board: firmware image bytes
            std::vector<uint8_t> chunk = exchange.DataOut();
            if (chunk.empty()) {
                invalidField();
                return true;
            }
            // The CDB's offset, if any, is not looked at; chunks are joined in order of arrival.
            m_bridgeImage.insert(m_bridgeImage.end(), chunk.begin(), chunk.end());
            result.Good();
            return true;
        }
        case 0xE4: {  // bridge board: firmware version, only as E4 07 00 07 F0 00
            static const uint8_t kVersionCdb[6] = {0xE4, 0x07, 0x00, 0x07, 0xF0, 0x00};
            if (!std::equal(kVersionCdb, kVersionCdb + 6, exchange.Cdb().begin())) {
                invalidField();
                return true;
            }
            exchange.DataIn(m_config.bridgeVersion.data(), m_config.bridgeVersion.size());
            result.Good();
            return true;
        }
        case 0xE8: {  // bridge board: relink the drive; 512 bytes of no meaning
            // Just counted: the drive stays attached under its handle until a test calls Replug.
            ++m_relinks;
            std::vector<uint8_t> filler(512, 0);
            exchange.DataIn(filler);
            result.Good();
            return true;
        }
        case 0x3B: {  // WRITE BUFFER(10)
            BufferWrite write;
            write.mode = exchange.Cdb(1);
            // Three bytes, big-endian: 01 00 00 is offset 65536. The whole of byte 1 is kept as
            // the mode, and byte 2 is not recorded.
            write.offset = (uint32_t(exchange.Cdb(3)) << 16) | (uint32_t(exchange.Cdb(4)) << 8) |
                           exchange.Cdb(5);
            write.bytes = exchange.DataOut();
            m_bufferWrites.push_back(std::move(write));
            result.Good();
            return true;
        }
        default:
            return false;
    }
}
