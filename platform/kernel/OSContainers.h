#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/OSObject.h"

namespace kernel {

class OSString : public OSObject {
    OSDeclareDefaultStructors(OSString)

public:
    static OSString* withCString(const char* text);
    const char* getCStringNoCopy() const { return m_text.c_str(); }
    bool isEqualTo(const char* text) const;

private:
    std::string m_text;
};

// An unsigned number of 8 to 64 bits.
class OSNumber : public OSObject {
    OSDeclareDefaultStructors(OSNumber)

public:
    static OSNumber* withNumber(uint64_t value, unsigned numberOfBits);
    uint32_t unsigned32BitValue() const { return static_cast<uint32_t>(m_value); }
    uint64_t unsigned64BitValue() const { return m_value; }
    unsigned numberOfBits() const { return m_bits; }

private:
    uint64_t m_value = 0;
    unsigned m_bits = 64;
};

class OSBoolean : public OSObject {
    OSDeclareDefaultStructors(OSBoolean)

public:
    static OSBoolean* withBoolean(bool value);
    bool isTrue() const { return m_value; }

private:
    bool m_value = false;
};

// Keys with values, kept in the order the keys were first set. The
// dictionary holds a reference to every value.
class OSDictionary : public OSObject {
    OSDeclareDefaultStructors(OSDictionary)

public:
    static OSDictionary* withCapacity(unsigned capacity);
    // Sets (or replaces) the value of a key; false for a null key or value.
    bool setObject(const char* key, const OSObject* value);
    // The value (not retained), or null.
    OSObject* getObject(const char* key) const;
    void removeObject(const char* key);
    unsigned getCount() const { return static_cast<unsigned>(m_entries.size()); }
    // The key at a position of the dictionary's order, or null.
    const OSString* getKey(unsigned index) const;

protected:
    void free() override;

private:
    std::vector<std::pair<OSString*, OSObject*>> m_entries;
};

// Walks a collection; each object it gives is not retained for the caller.
class OSIterator : public OSObject {
    OSDeclareDefaultStructors(OSIterator)

public:
    virtual OSObject* getNextObject();
    virtual void reset();
};

// Over a dictionary: its keys, in the dictionary's order; over a list of
// objects: the objects. The iterator holds references to what it walks.
class OSCollectionIterator : public OSIterator {
    OSDeclareDefaultStructors(OSCollectionIterator)

public:
    static OSCollectionIterator* withCollection(const OSDictionary* dictionary);
    static OSCollectionIterator* withObjects(const std::vector<OSObject*>& objects);
    OSObject* getNextObject() override;
    void reset() override { m_position = 0; }

protected:
    void free() override;

private:
    std::vector<OSObject*> m_objects;
    size_t m_position = 0;
};

// The kernel's reader of XML property lists: dict, key, string, integer
// (decimal or 0x hexadecimal), true and false. Answers the top object (one
// reference), or null with the reason in `error`.
OSObject* OSUnserializeXML(const char* text, std::string* error = nullptr);

}  // namespace kernel
