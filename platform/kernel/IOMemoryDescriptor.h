#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/iokit/IOKitTypes.h"
#include "platform/kernel/OSObject.h"

namespace kernel {

// Which way data move through a descriptor's memory: inbound, data enter
// the memory (a device writes it); outbound, data leave it.
enum IODirection : uint32_t {
    kIODirectionNone = 0,
    kIODirectionIn = 1,
    kIODirectionOut = 2,
    kIODirectionInOut = 3,
};

constexpr IOOptionBits kIOMapAnywhere = 0x1;

// The address space of a task. The kernel's own maps every address; a user
// task maps the ranges set on it, or, for the task of this process as the
// user-side stand-in opens connections, every address of the process
// outside the null page.
class KernelTask {
public:
    static KernelTask* Kernel();
    // The task behind a user-side task port, made on first use: the port of
    // this process maps the whole process; any other port maps nothing yet.
    static KernelTask* ForUserPort(task_port_t port);
    // Forgets every user task (tests start afresh).
    static void ResetUserTasks();

    void MapRange(uint64_t address, uint64_t length);
    void UnmapAll();
    // True when every byte of [address, address + length) is mapped.
    bool IsMapped(uint64_t address, uint64_t length) const;

private:
    enum class Kind { KernelSpace, WholeProcess, Ranges };
    explicit KernelTask(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    mutable std::mutex m_lock;
    std::vector<std::pair<uint64_t, uint64_t>> m_ranges;
};

using task_t = KernelTask*;

class IOMemoryMap;

// A range of memory in a task, with a direction. Data move through it only
// while it is prepared (wired): prepare() checks that the task maps the range.
class IOMemoryDescriptor : public OSObject {
    OSDeclareDefaultStructors(IOMemoryDescriptor)

public:
    // Over kernel memory.
    static IOMemoryDescriptor* withAddress(void* address, uint64_t length, IODirection direction);
    // Over a range of a task.
    static IOMemoryDescriptor* withAddressRange(uint64_t address, uint64_t length,
                                                IOOptionBits options, task_t task);

    IOReturn prepare(IODirection forDirection = kIODirectionNone);
    IOReturn complete(IODirection forDirection = kIODirectionNone);
    bool isPrepared() const { return m_prepareCount > 0; }
    // A mapping into the kernel's address space (one reference), or null.
    IOMemoryMap* map(IOOptionBits options = kIOMapAnywhere);

    uint64_t getLength() const { return m_length; }
    IODirection getDirection() const { return m_direction; }

    // Moves bytes while prepared: readBytes out of the memory (any
    // direction but none); writeBytes into it, only for an inbound
    // descriptor. Answers the bytes moved.
    uint64_t readBytes(uint64_t offset, void* bytes, uint64_t length) const;
    uint64_t writeBytes(uint64_t offset, const void* bytes, uint64_t length);

    // Fault injection and checks for tests.
    static void FailNextCreate(int count);
    static void FailNextMap(int count);
    static void NextMapWithoutAddress(int count);
    // Descriptors freed while still prepared, since the last reset.
    static size_t FreedWhilePrepared();
    static void ResetFaults();

protected:
    void free() override;

private:
    friend class IOMemoryMap;
    static IOMemoryDescriptor* Make(uint64_t address, uint64_t length, IODirection direction,
                                    task_t task);

    uint64_t m_address = 0;
    uint64_t m_length = 0;
    IODirection m_direction = kIODirectionNone;
    task_t m_task = nullptr;
    int m_prepareCount = 0;
};

// A descriptor's memory as the kernel sees it; it holds its descriptor.
class IOMemoryMap : public OSObject {
    OSDeclareDefaultStructors(IOMemoryMap)

public:
    // The kernel address of the memory; 0 when the mapping has none.
    uint64_t getVirtualAddress() const { return m_address; }
    uint64_t getLength() const { return m_length; }

protected:
    void free() override;

private:
    friend class IOMemoryDescriptor;
    IOMemoryDescriptor* m_descriptor = nullptr;
    uint64_t m_address = 0;
    uint64_t m_length = 0;
};

}  // namespace kernel
