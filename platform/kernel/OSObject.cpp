/*
 * Keeps the reference counts of objects and a table of classes by name. Each class's static
 * OSMetaClass enters itself in the table when constructed and leaves it when destroyed. Casting by
 * name and creation by name both look classes up there, under one lock.
 */
#include "platform/kernel/OSObject.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace kernel {

namespace {

std::atomic<size_t> g_liveObjects{0};

struct ClassTable {
    std::mutex lock;
    std::map<std::string, const OSMetaClass*> classes;
    std::map<std::string, int> failures;
};

ClassTable& Classes() {
    static ClassTable* table = new ClassTable;  // outlives every static object
    return *table;
}

}  // namespace

// The empty base name ends the walk in isSubclassOf, and the null factory makes allocClassWithName
// refuse this class.
const OSMetaClass OSObject::gMetaClass("OSObject", "", nullptr);

OSObject::OSObject() {
    ++g_liveObjects;
}

OSObject::~OSObject() {
    --g_liveObjects;
}

bool OSObject::init() {
    return true;
}

void OSObject::free() {
    // Overrides release what they hold and call this last, since no member may be touched
    // afterwards.
    delete this;
}

void OSObject::retain() const {
    m_retainCount.fetch_add(1, std::memory_order_relaxed);
}

void OSObject::release() const {
    // fetch_sub returns the count before the subtraction, so 1 means the last reference. The
    // acquire-release order makes other threads' earlier writes visible before the object is
    // destroyed.
    if (m_retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        const_cast<OSObject*>(this)->free();
}

int OSObject::getRetainCount() const {
    return m_retainCount.load(std::memory_order_relaxed);
}

const OSMetaClass* OSObject::getMetaClass() const {
    return &gMetaClass;
}

bool OSObject::metaCastTo(const char* className) const {
    return className != nullptr && getMetaClass()->isSubclassOf(className);
}

size_t OSObject::LiveObjectCount() {
    return g_liveObjects.load();
}

OSMetaClass::OSMetaClass(const char* className, const char* superClassName, Factory factory)
    : m_name(className), m_superName(superClassName), m_factory(factory) {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    table.classes[m_name] = this;
}

OSMetaClass::~OSMetaClass() {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.classes.find(m_name);
    // A later class may have taken the name; its entry must stay.
    if (it != table.classes.end() && it->second == this) table.classes.erase(it);
}

const OSMetaClass* OSMetaClass::getSuperClass() const {
    return getMetaClassWithName(m_superName);
}

bool OSMetaClass::isSubclassOf(const char* className) const {
    // Bases are found by name at each step, so the order in which classes register does not
    // matter.
    for (const OSMetaClass* meta = this; meta != nullptr; meta = meta->getSuperClass())
        if (std::strcmp(meta->m_name, className) == 0) return true;
    return false;
}

const OSMetaClass* OSMetaClass::getMetaClassWithName(const char* className) {
    if (className == nullptr || *className == '\0') return nullptr;
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.classes.find(className);
    return it == table.classes.end() ? nullptr : it->second;
}

OSObject* OSMetaClass::allocClassWithName(const char* className) {
    // Done before the lock below, because the lookup takes the same non-recursive mutex.
    const OSMetaClass* meta = getMetaClassWithName(className);
    if (meta == nullptr || meta->m_factory == nullptr) return nullptr;
    {
        ClassTable& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.failures.find(className);
        if (it != table.failures.end() && it->second > 0) {
            // With a count of 2, two calls return null (2 to 1, then 1 to 0 and erased) and the
            // third creates the object.
            if (--it->second == 0) table.failures.erase(it);
            return nullptr;
        }
    }
    return meta->m_factory();
}

void OSMetaClass::FailAllocations(const char* className, int count) {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    if (count <= 0)
        table.failures.erase(className);
    else
        table.failures[className] = count;
}

void OSReservedSlotCalled(const char* className, int index) {
    std::fprintf(stderr, "reserved virtual slot %d of %s called\n", index, className);
    std::abort();
}

}  // namespace kernel
