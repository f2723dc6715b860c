/*
 * Models memory ranges in a task, which must be prepared before bytes move or a mapping is made. A
 * descriptor takes its address, length, direction and task at creation; prepare() asks the task
 * whether the range is mapped, and reads, writes and map() then work until complete() brings the
 * count back to zero. The addresses are used directly, as the memory lies in this process. Test
 * faults sit in one shared, locked set of counters that creation and mapping use up.
 */
#include "platform/kernel/IOMemoryDescriptor.h"

#include <cstring>
#include <map>
#include <memory>

#include "platform/iokit/IOKitTypes.h"

namespace kernel {

OSDefineMetaClassAndStructors(IOMemoryDescriptor, OSObject)
OSDefineMetaClassAndStructors(IOMemoryMap, OSObject)

namespace {

// The null page is never mapped in a user task.
constexpr uint64_t kNullPageEnd = 4096;

struct DescriptorFaults {
    std::mutex lock;
    int failCreate = 0;
    int failMap = 0;
    int mapWithoutAddress = 0;
    size_t freedWhilePrepared = 0;
};

// Allocated once and never deleted, so it stays usable while other static objects are being
// destroyed at exit.
DescriptorFaults& Faults() {
    static DescriptorFaults* faults = new DescriptorFaults;
    return *faults;
}

// Uses up one injected failure if any is left. With a counter of 2, two calls answer true and the
// third answers false, leaving it at 0.
bool TakeFault(int& counter) {
    std::lock_guard<std::mutex> guard(Faults().lock);
    if (counter <= 0) return false;
    --counter;
    return true;
}

struct UserTasks {
    std::mutex lock;
    std::map<task_port_t, std::unique_ptr<KernelTask>> tasks;
};

UserTasks& Tasks() {
    static UserTasks* tasks = new UserTasks;
    return *tasks;
}

}  // namespace

// --- tasks -----------------------------------------------------------------------

KernelTask* KernelTask::Kernel() {
    static KernelTask* task = new KernelTask(Kind::KernelSpace);
    return task;
}

KernelTask* KernelTask::ForUserPort(task_port_t port) {
    UserTasks& tasks = Tasks();
    std::lock_guard<std::mutex> guard(tasks.lock);
    // operator[] inserts an empty entry for a new port, which is filled below under the same lock,
    // so two callers with one port get the same task.
    std::unique_ptr<KernelTask>& task = tasks.tasks[port];
    if (!task)
        task.reset(new KernelTask(port == kIOSelfTaskPort ? Kind::WholeProcess : Kind::Ranges));
    return task.get();
}

// Destroys the tasks themselves. Descriptors keep bare task pointers, so none made for a user task
// may be prepared after this.
void KernelTask::ResetUserTasks() {
    UserTasks& tasks = Tasks();
    std::lock_guard<std::mutex> guard(tasks.lock);
    tasks.tasks.clear();
}

void KernelTask::MapRange(uint64_t address, uint64_t length) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ranges.emplace_back(address, length);
}

void KernelTask::UnmapAll() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ranges.clear();
}

bool KernelTask::IsMapped(uint64_t address, uint64_t length) const {
    // Refuses an empty range and one whose end wraps past 64 bits, so the end computed below can
    // be trusted as a plain sum.
    if (length == 0 || address + length < address) return false;
    switch (m_kind) {
        case Kind::KernelSpace:
            return address != 0;
        case Kind::WholeProcess:
            return address >= kNullPageEnd;
        case Kind::Ranges:
            break;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // The request must fit inside a single entry; adjoining entries are not joined. With an entry
    // at 0x1000 of length 0x1000, address 0x1800 with length 0x800 ends at 0x2000 and passes,
    // while length 0x801 fails.
    for (const auto& range : m_ranges)
        if (address >= range.first && address + length <= range.first + range.second) return true;
    return false;
}

// --- descriptors ---------------------------------------------------------------

IOMemoryDescriptor* IOMemoryDescriptor::Make(uint64_t address, uint64_t length,
                                             IODirection direction, task_t task) {
    // The fault is tested last, so a call that fails on its arguments does not use up an injected
    // failure.
    if (task == nullptr || length == 0 || TakeFault(Faults().failCreate)) return nullptr;
    IOMemoryDescriptor* descriptor = new IOMemoryDescriptor;
    descriptor->m_address = address;
    descriptor->m_length = length;
    descriptor->m_direction = direction;
    descriptor->m_task = task;
    return descriptor;
}

IOMemoryDescriptor* IOMemoryDescriptor::withAddress(void* address, uint64_t length,
                                                    IODirection direction) {
    if (address == nullptr) return nullptr;
    return Make(reinterpret_cast<uintptr_t>(address), length, direction, KernelTask::Kernel());
}

IOMemoryDescriptor* IOMemoryDescriptor::withAddressRange(uint64_t address, uint64_t length,
                                                         IOOptionBits options, task_t task) {
    // Keeps only the two direction bits: options 0x13 give 3, which is kIODirectionInOut.
    return Make(address, length, static_cast<IODirection>(options & kIODirectionInOut), task);
}

// Preparations nest: two successful calls need two calls of complete() before the descriptor
// counts as unprepared. A failed call adds nothing and needs no complete().
IOReturn IOMemoryDescriptor::prepare(IODirection /*forDirection*/) {
    if (!m_task->IsMapped(m_address, m_length)) return kIOReturnVMError;
    ++m_prepareCount;
    return kIOReturnSuccess;
}

IOReturn IOMemoryDescriptor::complete(IODirection /*forDirection*/) {
    if (m_prepareCount == 0) return kIOReturnNotReady;
    --m_prepareCount;
    return kIOReturnSuccess;
}

IOMemoryMap* IOMemoryDescriptor::map(IOOptionBits /*options*/) {
    if (m_prepareCount == 0 || TakeFault(Faults().failMap)) return nullptr;
    IOMemoryMap* mapping = new IOMemoryMap;
    // The mapping owns this reference and gives it back in IOMemoryMap::free(), so the descriptor
    // outlives its mappings.
    retain();
    mapping->m_descriptor = this;
    // An injected fault gives a mapping object whose address is 0, a different case for callers
    // than a null mapping.
    mapping->m_address = TakeFault(Faults().mapWithoutAddress) ? 0 : m_address;
    mapping->m_length = m_length;
    return mapping;
}

uint64_t IOMemoryDescriptor::readBytes(uint64_t offset, void* bytes, uint64_t length) const {
    // Rejecting offsets at or past the end also keeps m_length - offset from wrapping. For a
    // length of 512, an offset of 500 and a request of 100, 12 bytes move.
    if (m_prepareCount == 0 || bytes == nullptr || offset >= m_length) return 0;
    const uint64_t moved = std::min(length, m_length - offset);
    std::memcpy(bytes, reinterpret_cast<const void*>(static_cast<uintptr_t>(m_address + offset)),
                moved);
    return moved;
}

uint64_t IOMemoryDescriptor::writeBytes(uint64_t offset, const void* bytes, uint64_t length) {
    // The direction fixed at creation decides here: an outbound-only descriptor takes no bytes,
    // and the answer is 0.
    if (m_prepareCount == 0 || bytes == nullptr || offset >= m_length ||
        (m_direction & kIODirectionIn) == 0)
        return 0;
    const uint64_t moved = std::min(length, m_length - offset);
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(m_address + offset)), bytes, moved);
    return moved;
}

void IOMemoryDescriptor::free() {
    // Records an unbalanced prepare() when the last reference goes, which tests read through
    // FreedWhilePrepared().
    if (m_prepareCount > 0) {
        std::lock_guard<std::mutex> guard(Faults().lock);
        ++Faults().freedWhilePrepared;
    }
    OSObject::free();
}

// Sets the number of failures rather than adding to it, so 0 cancels those still pending.
void IOMemoryDescriptor::FailNextCreate(int count) {
    std::lock_guard<std::mutex> guard(Faults().lock);
    Faults().failCreate = count;
}

void IOMemoryDescriptor::FailNextMap(int count) {
    std::lock_guard<std::mutex> guard(Faults().lock);
    Faults().failMap = count;
}

void IOMemoryDescriptor::NextMapWithoutAddress(int count) {
    std::lock_guard<std::mutex> guard(Faults().lock);
    Faults().mapWithoutAddress = count;
}

size_t IOMemoryDescriptor::FreedWhilePrepared() {
    std::lock_guard<std::mutex> guard(Faults().lock);
    return Faults().freedWhilePrepared;
}

void IOMemoryDescriptor::ResetFaults() {
    std::lock_guard<std::mutex> guard(Faults().lock);
    Faults().failCreate = Faults().failMap = Faults().mapWithoutAddress = 0;
    Faults().freedWhilePrepared = 0;
}

void IOMemoryMap::free() {
    if (m_descriptor != nullptr) m_descriptor->release();
    m_descriptor = nullptr;
    OSObject::free();
}

}  // namespace kernel
