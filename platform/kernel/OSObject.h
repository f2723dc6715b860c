#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The kernel's object runtime as the pass-through driver uses it: reference
// counted objects, a registry of classes by name (so that a class can be
// created from its name, as matching and user-client creation do), and
// reserved virtual slots. Everything of the kernel stand-in lives in the
// namespace `kernel`.
namespace kernel {

class OSMetaClass;

// A reference-counted object. It is born with one reference; the last
// release() calls free(), which destroys it.
class OSObject {
public:
    OSObject();
    OSObject(const OSObject&) = delete;
    OSObject& operator=(const OSObject&) = delete;

    void retain() const;
    void release() const;
    int getRetainCount() const;

    virtual const OSMetaClass* getMetaClass() const;
    // True when the object's class is the named class or derives from it.
    bool metaCastTo(const char* className) const;

    // Objects alive now, of every class of the kernel stand-in.
    static size_t LiveObjectCount();

    static const OSMetaClass gMetaClass;

protected:
    virtual ~OSObject();
    virtual bool init();
    // Called at the last release; the default destroys the object.
    virtual void free();

private:
    mutable std::atomic<int> m_retainCount{1};
};

// One class known to the runtime by name.
class OSMetaClass {
public:
    using Factory = OSObject* (*)();

    // Registers the class; a later class of the same name replaces it.
    OSMetaClass(const char* className, const char* superClassName, Factory factory);
    ~OSMetaClass();
    OSMetaClass(const OSMetaClass&) = delete;
    OSMetaClass& operator=(const OSMetaClass&) = delete;

    const char* getClassName() const { return m_name; }
    const OSMetaClass* getSuperClass() const;
    bool isSubclassOf(const char* className) const;

    // A new object of the named class (one reference), or null when no such
    // class is registered or it cannot be created.
    static OSObject* allocClassWithName(const char* className);
    static const OSMetaClass* getMetaClassWithName(const char* className);

    // Makes allocClassWithName of this class fail `count` times (no memory).
    static void FailAllocations(const char* className, int count);

private:
    const char* m_name;
    const char* m_superName;
    Factory m_factory;
};

// What calling a reserved virtual slot does: the kernel's reserved-slot
// failure, which ends the system.
[[noreturn]] void OSReservedSlotCalled(const char* className, int index);

template <class T>
T* OSDynamicCastTo(const OSObject* object) {
    return dynamic_cast<T*>(const_cast<OSObject*>(object));
}

}  // namespace kernel

#define OSDynamicCast(type, object) (::kernel::OSDynamicCastTo<type>(object))

// In a class declaration: the class's entry in the runtime and its default
// constructor and destructor.
#define OSDeclareDefaultStructors(className)                                    \
public:                                                                         \
    static const ::kernel::OSMetaClass gMetaClass;                              \
    const ::kernel::OSMetaClass* getMetaClass() const override {                \
        return &gMetaClass;                                                     \
    }                                                                           \
    className();                                                                \
                                                                                \
protected:                                                                      \
    ~className() override;                                                      \
                                                                                \
private:

// In the class's source file: registers it under its name, with its base
// class's name, and defines the default structors.
#define OSDefineMetaClassAndStructors(className, superClassName)                          \
    const ::kernel::OSMetaClass className::gMetaClass(#className, #superClassName,        \
                                                      []() -> ::kernel::OSObject* {       \
                                                          return new className;           \
                                                      });                                 \
    className::className() = default;                                                     \
    className::~className() = default;

// A virtual slot kept free for later growth of the class.
#define OSMetaClassDeclareReservedUnused(className, index)         \
private:                                                           \
    virtual void _RESERVED##className##index() {                   \
        ::kernel::OSReservedSlotCalled(#className, index);         \
    }
