/*
 * Implements reference-counted strings, numbers, booleans, dictionaries and iterators, and a
 * recursive reader that builds such objects from XML text. A successful factory call gives its one
 * reference to the caller, while dictionaries and iterators take references of their own and drop
 * them in free(). OSUnserializeXML hands the text to a PlistReader, whose one position moves
 * forward as its methods call one another. A failure travels up as a null result, partly built
 * dictionaries are released on the way, and the first reason recorded is the one reported.
 */
#include "platform/kernel/OSContainers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kernel {

// Each line registers a class by name with a factory for allocClassWithName. The static factory
// functions below use new directly, so failures set with FailAllocations do not touch them.
OSDefineMetaClassAndStructors(OSString, OSObject)
OSDefineMetaClassAndStructors(OSNumber, OSObject)
OSDefineMetaClassAndStructors(OSBoolean, OSObject)
OSDefineMetaClassAndStructors(OSDictionary, OSObject)
OSDefineMetaClassAndStructors(OSIterator, OSObject)
OSDefineMetaClassAndStructors(OSCollectionIterator, OSIterator)

OSString* OSString::withCString(const char* text) {
    if (text == nullptr) return nullptr;
    OSString* string = new OSString;
    string->m_text = text;
    return string;
}

bool OSString::isEqualTo(const char* text) const {
    return text != nullptr && m_text == text;
}

OSNumber* OSNumber::withNumber(uint64_t value, unsigned numberOfBits) {
    if (numberOfBits == 0 || numberOfBits > 64) return nullptr;
    OSNumber* number = new OSNumber;
    number->m_bits = numberOfBits;
    // The mask keeps the low bits: 0x1FF at 8 bits gives 0x1FF & 0xFF = 0xFF. A width of 64 is
    // handled apart because shifting a 64-bit value by 64 is undefined.
    number->m_value = numberOfBits == 64 ? value : value & ((uint64_t(1) << numberOfBits) - 1);
    return number;
}

OSBoolean* OSBoolean::withBoolean(bool value) {
    OSBoolean* boolean = new OSBoolean;
    boolean->m_value = value;
    return boolean;
}

OSDictionary* OSDictionary::withCapacity(unsigned capacity) {
    OSDictionary* dictionary = new OSDictionary;
    dictionary->m_entries.reserve(capacity);
    return dictionary;
}

bool OSDictionary::setObject(const char* key, const OSObject* value) {
    if (key == nullptr || value == nullptr) return false;
    // Taken before the old value is released: setting a key to the object it already holds could
    // otherwise destroy that object in between.
    value->retain();
    for (auto& entry : m_entries) {
        if (entry.first->isEqualTo(key)) {
            entry.second->release();
            // Only the value changes, so a replaced key keeps its place in the order.
            entry.second = const_cast<OSObject*>(value);
            return true;
        }
    }
    // The new key string's first reference passes to the entry, so only the value needed a retain.
    // removeObject and free release both.
    m_entries.emplace_back(OSString::withCString(key), const_cast<OSObject*>(value));
    return true;
}

OSObject* OSDictionary::getObject(const char* key) const {
    if (key == nullptr) return nullptr;
    for (const auto& entry : m_entries)
        if (entry.first->isEqualTo(key)) return entry.second;
    return nullptr;
}

void OSDictionary::removeObject(const char* key) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first->isEqualTo(key)) {
            it->first->release();
            it->second->release();
            m_entries.erase(it);
            return;
        }
    }
}

const OSString* OSDictionary::getKey(unsigned index) const {
    return index < m_entries.size() ? m_entries[index].first : nullptr;
}

void OSDictionary::free() {
    for (auto& entry : m_entries) {
        entry.first->release();
        entry.second->release();
    }
    m_entries.clear();
    // Must come last: the base destroys the object, and m_entries with it.
    OSObject::free();
}

OSObject* OSIterator::getNextObject() {
    return nullptr;
}

void OSIterator::reset() {}

// The iterator works on a snapshot of the keys. Keys added to the dictionary later do not show up,
// and removed ones stay alive through the iterator's references.
OSCollectionIterator* OSCollectionIterator::withCollection(const OSDictionary* dictionary) {
    if (dictionary == nullptr) return nullptr;
    std::vector<OSObject*> keys;
    for (unsigned i = 0; i < dictionary->getCount(); ++i)
        keys.push_back(const_cast<OSString*>(dictionary->getKey(i)));
    return withObjects(keys);
}

OSCollectionIterator* OSCollectionIterator::withObjects(const std::vector<OSObject*>& objects) {
    OSCollectionIterator* iterator = new OSCollectionIterator;
    for (OSObject* object : objects) {
        object->retain();
        iterator->m_objects.push_back(object);
    }
    return iterator;
}

OSObject* OSCollectionIterator::getNextObject() {
    return m_position < m_objects.size() ? m_objects[m_position++] : nullptr;
}

void OSCollectionIterator::free() {
    for (OSObject* object : m_objects) object->release();
    m_objects.clear();
    OSIterator::free();
}

// --- XML property lists --------------------------------------------------------

namespace {

// Reads one text once. The text is borrowed, so it must be null-terminated and outlive the reader;
// m_pos is the offset of the first character not yet consumed.
class PlistReader {
public:
    explicit PlistReader(const char* text) : m_text(text) {}

    OSObject* ReadDocument(std::string* error) {
        OSObject* top = nullptr;
        std::string tag;
        while (NextTag(tag)) {
            if (tag == "plist") {
                top = ReadValue();
                if (top == nullptr) break;
                if (!NextTag(tag) || tag != "/plist") {
                    Fail("missing </plist>");
                    // The value was read completely, but without the closing tag the document is
                    // refused, so the reference held here has to go.
                    top->release();
                    top = nullptr;
                }
                break;
            }
        }
        if (top == nullptr && m_error.empty()) m_error = "no <plist> element";
        // Written on success too, when it is empty, so that an old message in the caller's string
        // does not linger.
        if (error != nullptr) *error = m_error;
        return top;
    }

private:
    void Fail(const std::string& why) {
        // The first reason wins because it comes from the innermost failure. A bad entity in a key
        // records "unknown entity", and the "key expected in <dict>" that ReadDict adds afterwards
        // is dropped.
        if (m_error.empty()) m_error = why;
    }

    void SkipSpace() {
        while (m_text[m_pos] != '\0' && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }

    // The next element tag, skipping declarations and comments; "name",
    // "/name" or "name/" for an empty element. False at the end.
    bool NextTag(std::string& tag) {
        for (;;) {
            SkipSpace();
            // Stray text between elements ends the search just as the end of the input does. The
            // callers turn false into a message that fits what they expected.
            if (m_text[m_pos] != '<') return false;
            if (std::strncmp(m_text + m_pos, "<?", 2) == 0 ||
                std::strncmp(m_text + m_pos, "<!", 2) == 0) {
                const char* end = std::strchr(m_text + m_pos, '>');
                if (end == nullptr) return false;
                m_pos = static_cast<size_t>(end - m_text) + 1;
                continue;
            }
            const char* end = std::strchr(m_text + m_pos, '>');
            if (end == nullptr) return false;
            tag.assign(m_text + m_pos + 1, end);
            // Attributes are not used: keep the name (and a closing slash).
            size_t space = tag.find_first_of(" \t\r\n");
            if (space != std::string::npos) {
                // The slash is noted before the cut, which would remove it: "true /" is cut to
                // "true" and then becomes "true/", the form ReadValueOf compares with.
                bool empty = !tag.empty() && tag.back() == '/';
                tag.erase(space);
                if (empty) tag += '/';
            }
            m_pos = static_cast<size_t>(end - m_text) + 1;
            return true;
        }
    }

    // Text up to the closing tag of `name`, with the five entities decoded.
    bool ReadText(const std::string& name, std::string& text) {
        const std::string close = "</" + name + ">";
        const char* end = std::strstr(m_text + m_pos, close.c_str());
        if (end == nullptr) {
            Fail("missing " + close);
            return false;
        }
        std::string raw(m_text + m_pos, end);
        m_pos = static_cast<size_t>(end - m_text) + close.size();
        text.clear();
        static const std::pair<const char*, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        // A single pass, so decoded characters are not decoded again: "&amp;lt;" yields '&' for
        // its first five characters, then "lt;" is copied, giving the text "&lt;".
        for (size_t i = 0; i < raw.size();) {
            bool decoded = false;
            if (raw[i] == '&') {
                for (const auto& entity : kEntities) {
                    const size_t length = std::strlen(entity.first);
                    if (raw.compare(i, length, entity.first) == 0) {
                        text += entity.second;
                        i += length;
                        decoded = true;
                        break;
                    }
                }
                // An ampersand that starts none of the five entities fails the whole text and is
                // not copied as it stands.
                if (!decoded) {
                    Fail("unknown entity");
                    return false;
                }
                continue;
            }
            text += raw[i++];
        }
        return true;
    }

    OSObject* ReadValue() {
        std::string tag;
        if (!NextTag(tag)) {
            Fail("value expected");
            return nullptr;
        }
        return ReadValueOf(tag);
    }

    OSObject* ReadValueOf(const std::string& tag) {
        std::string text;
        if (tag == "string") return ReadText("string", text) ? OSString::withCString(text.c_str())
                                                             : nullptr;
        if (tag == "string/") return OSString::withCString("");
        if (tag == "true/" || tag == "false/") return OSBoolean::withBoolean(tag == "true/");
        if (tag == "integer") {
            if (!ReadText("integer", text)) return nullptr;
            const char* begin = text.c_str();
            while (std::isspace(static_cast<unsigned char>(*begin))) ++begin;
            char* end = nullptr;
            // strtoull sets errno on overflow but does not clear it on success, so an older error
            // would look like a bad number.
            errno = 0;
            const unsigned long long value = std::strtoull(begin, &end, 0);
            while (end != nullptr && std::isspace(static_cast<unsigned char>(*end))) ++end;
            // Refuses empty text, trailing characters such as in "12x", and values beyond 64 bits.
            // The minus sign needs its own test because strtoull accepts it and wraps the value
            // round.
            if (*begin == '\0' || *begin == '-' || end == nullptr || *end != '\0' || errno != 0) {
                Fail("bad integer");
                return nullptr;
            }
            return OSNumber::withNumber(value, 64);
        }
        if (tag == "dict/") return OSDictionary::withCapacity(0);
        if (tag == "dict") return ReadDict();
        Fail("unsupported element <" + tag + ">");
        return nullptr;
    }

    // Called with the opening tag already consumed; reads pairs until the closing tag. When a key
    // appears twice, the later value replaces the earlier one in the first one's place.
    OSObject* ReadDict() {
        OSDictionary* dictionary = OSDictionary::withCapacity(8);
        std::string tag;
        for (;;) {
            if (!NextTag(tag)) {
                Fail("missing </dict>");
                break;
            }
            if (tag == "/dict") return dictionary;
            std::string key;
            if (tag != "key" || !ReadText("key", key)) {
                Fail("key expected in <dict>");
                break;
            }
            OSObject* value = ReadValue();
            if (value == nullptr) break;
            dictionary->setObject(key.c_str(), value);
            // setObject took its own reference, so the one from ReadValue is given up here,
            // leaving the dictionary as the owner.
            value->release();
        }
        // Every failure leaves the loop to here, and this release also frees the pairs read so
        // far.
        dictionary->release();
        return nullptr;
    }

    const char* m_text;
    size_t m_pos = 0;
    std::string m_error;
};

}  // namespace

OSObject* OSUnserializeXML(const char* text, std::string* error) {
    if (text == nullptr) {
        if (error != nullptr) *error = "no text";
        return nullptr;
    }
    return PlistReader(text).ReadDocument(error);
}

}  // namespace kernel
