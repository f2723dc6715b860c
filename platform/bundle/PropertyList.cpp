/*
 * Reads an XML property list with a small parser, holds its root dictionary and writes it back. A
 * list keeps two views: m_strings has the decoded text of string values for lookups, m_entries has
 * the root's values as written, in document order, for output. A change must reach both, or a
 * lookup and a rewrite would disagree. Parsing moves one position forward through the text and
 * fails as a whole at the first thing it cannot read. Arrays are decoded only when asked for, from
 * their raw text.
 */
#include "platform/bundle/PropertyList.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/foundation/Utf8.h"

namespace {

// A property list is small; anything far larger is not one of ours.
constexpr std::streamoff kMaxDocumentBytes = 4 * 1024 * 1024;
// Bounds the recursion of SkipValue, so that deeply nested input fails instead of using up the
// stack.
constexpr int kMaxDepth = 64;

struct Tag {
    std::string name;
    bool closing = false;
    bool empty = false;  // <name/>
};

// Keeps a reference to the text, which must outlive the parser. The reading methods start at m_pos
// and leave it behind what they took, so the order of their calls is the grammar.
class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    using RawEntries = std::vector<std::pair<std::string, std::string>>;

    // Accepts a plist holding one dict. An empty dict tag gives an empty list, while an empty
    // plist tag is refused. What follows the closing plist tag is not looked at.
    bool ParseDocument(std::map<std::string, std::string>& strings, RawEntries& raw) {
        m_raw = &raw;
        SkipMisc();
        Tag tag;
        if (!ReadTag(tag) || tag.closing || tag.name != "plist" || tag.empty) return false;
        SkipMisc();
        if (!ReadTag(tag) || tag.closing || tag.name != "dict") return false;
        if (!tag.empty && !ParseDict(strings)) return false;
        SkipMisc();
        return ReadTag(tag) && tag.closing && tag.name == "plist";
    }

private:
    // Reads key/value pairs up to </dict>; the root's string values are kept.
    bool ParseDict(std::map<std::string, std::string>& strings) {
        for (;;) {
            SkipMisc();
            Tag tag;
            if (!ReadTag(tag)) return false;
            if (tag.closing) return tag.name == "dict";
            if (tag.name != "key") return false;
            std::string key;
            // An empty key tag stands for the empty key and has no text or closing tag to read.
            if (!tag.empty) {
                if (!ReadText(key)) return false;
                if (!ReadTag(tag) || !tag.closing || tag.name != "key") return false;
            }
            SkipMisc();
            // Taken after blanks and comments but before the tag, so the kept text runs from the
            // value's "<" to the end of its closing tag.
            const size_t valueStart = m_pos;
            Tag value;
            if (!ReadTag(value) || value.closing) return false;
            if (value.name == "string") {
                std::string text;
                if (!value.empty) {
                    if (!ReadText(text)) return false;
                    Tag end;
                    if (!ReadTag(end) || !end.closing || end.name != "string") return false;
                }
                // When one key has two strings the later wins here, while both stay in the raw
                // entries.
                strings[key] = text;
            } else if (!SkipValue(value, 1)) {
                return false;
            }
            // The value as written, so that a rewrite keeps what it does not change.
            m_raw->emplace_back(key, m_text.substr(valueStart, m_pos - valueStart));
        }
    }

    // Skips a value element that has just been opened, nested ones included.
    bool SkipValue(const Tag& open, int depth) {
        if (open.empty) return true;
        // Values of the root enter with depth 1, so 64 open levels pass and the 65th fails.
        if (depth > kMaxDepth) return false;
        for (;;) {
            std::string ignored;
            if (!ReadText(ignored)) return false;
            Tag tag;
            if (!ReadTag(tag)) return false;
            // Children have consumed their own closing tags by now, so the one met here must carry
            // this element's name.
            if (tag.closing) return tag.name == open.name;
            if (!SkipValue(tag, depth + 1)) return false;
        }
    }

    void SkipMisc() {
        for (;;) {
            while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
                ++m_pos;
            // Blanks may follow any skipped piece, so the loop starts over after each.
            if (Skip("<?", "?>") || Skip("<!--", "-->") || Skip("<!DOCTYPE", ">")) continue;
            return;
        }
    }

    bool Skip(const char* open, const char* close) {
        // m_pos may equal the text's size but must not pass it, because compare throws beyond
        // that. Without a match nothing moves.
        if (m_text.compare(m_pos, std::char_traits<char>::length(open), open) != 0) return false;
        const size_t end = m_text.find(close, m_pos);
        // A piece that is never closed swallows the rest of the text, so the next ReadTag fails.
        m_pos =
            end == std::string::npos ? m_text.size() : end + std::char_traits<char>::length(close);
        return true;
    }

    bool ReadTag(Tag& tag) {
        SkipComments();
        if (m_pos >= m_text.size() || m_text[m_pos] != '<') return false;
        ++m_pos;
        tag = Tag();
        if (m_pos < m_text.size() && m_text[m_pos] == '/') {
            tag.closing = true;
            ++m_pos;
        }
        while (m_pos < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) ||
                                         m_text[m_pos] == '_' || m_text[m_pos] == '-'))
            tag.name += m_text[m_pos++];
        if (tag.name.empty()) return false;
        // Attributes are not needed; quoted values may hold '>'.
        char quote = 0;
        for (; m_pos < m_text.size(); ++m_pos) {
            const char c = m_text[m_pos];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                // The character before ">" tells an empty element from an opening tag. A name has
                // been read by now, so there is one to look at.
                tag.empty = m_text[m_pos - 1] == '/';
                ++m_pos;
                // A tag with a slash at both ends is neither form and is refused.
                return !(tag.closing && tag.empty);
            }
        }
        return false;
    }

    void SkipComments() {
        while (Skip("<!--", "-->")) {
        }
    }

    // Character data up to the next tag, with the entities replaced.
    bool ReadText(std::string& out) {
        // Appends to out, so plain text, CDATA sections and entities join up in order, and a
        // comment between them leaves no gap. "a&lt;b" gives "a<b".
        for (;;) {
            if (m_text.compare(m_pos, 9, "<![CDATA[") == 0) {
                const size_t end = m_text.find("]]>", m_pos + 9);
                if (end == std::string::npos) return false;
                // CDATA is copied as it stands; an "&" inside it starts no entity.
                out.append(m_text, m_pos + 9, end - m_pos - 9);
                m_pos = end + 3;
                continue;
            }
            if (m_text.compare(m_pos, 4, "<!--") == 0) {
                SkipComments();
                continue;
            }
            // Text must be ended by a tag, so reaching the end of the document is a failure.
            if (m_pos >= m_text.size()) return false;
            const char c = m_text[m_pos];
            // The "<" stays unread because ReadTag expects to find it.
            if (c == '<') return true;
            if (c != '&') {
                out += c;
                ++m_pos;
                continue;
            }
            const size_t end = m_text.find(';', m_pos);
            // Allows at most 11 characters between "&" and ";", so a stray "&" fails here instead
            // of pairing with a distant ";".
            if (end == std::string::npos || end - m_pos > 12) return false;
            const std::string name = m_text.substr(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            if (name == "amp")
                out += '&';
            else if (name == "lt")
                out += '<';
            else if (name == "gt")
                out += '>';
            else if (name == "quot")
                out += '"';
            else if (name == "apos")
                out += '\'';
            else if (name.size() > 1 && name[0] == '#') {
                char* stop = nullptr;
                // The number starts after "#" or after "#x": "#65" and "#x41" both give "A".
                const bool hex = name[1] == 'x' || name[1] == 'X';
                const unsigned long code =
                    std::strtoul(name.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
                // The digits must use up the whole name. Zero, surrogate halves and values above
                // 0x10FFFF are no valid XML characters; "#x" alone reads as 0 and fails with them.
                if (stop == nullptr || *stop != '\0' || code == 0 || code > 0x10FFFF ||
                    (code >= 0xD800 && code <= 0xDFFF))
                    return false;
                AppendUtf8CodePoint(static_cast<uint32_t>(code), out);
            } else {
                return false;
            }
        }
    }

    const std::string& m_text;
    size_t m_pos = 0;
    RawEntries* m_raw = nullptr;
};

// Works through the text once, so the "&" of an added entity is not escaped again. Quotes may stay
// as they are, because the result is placed between tags and not in an attribute. "a&b" becomes
// "a&amp;b", which ReadText turns back.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::unique_ptr<PropertyList> PropertyList::LoadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg answers -1 on failure, so the size is checked before it becomes the length of a
    // string.
    if (size < 0 || size > kMaxDocumentBytes) return nullptr;
    in.seekg(0, std::ios::beg);
    std::string document(static_cast<size_t>(size), '\0');
    // An empty file skips the read and is then refused by the parser, which finds no tag.
    if (size > 0 && !in.read(&document[0], size)) return nullptr;
    return Parse(document);
}

std::unique_ptr<PropertyList> PropertyList::Parse(const std::string& document) {
    std::unique_ptr<PropertyList> list(new PropertyList());
    Parser parser(document);
    // A failed parse may have filled part of both views; the list is dropped with them, so no
    // caller sees half a document.
    if (!parser.ParseDocument(list->m_strings, list->m_entries)) return nullptr;
    return list;
}

bool PropertyList::GetString(const std::string& key, std::string& value) const {
    const auto found = m_strings.find(key);
    if (found == m_strings.end()) return false;
    value = found->second;
    return true;
}

std::unique_ptr<PropertyList> PropertyList::CreateEmpty() {
    return std::unique_ptr<PropertyList>(new PropertyList());
}

// Stores the value unescaped, so it must already be well-formed XML for one value. m_strings is
// left to the caller.
void PropertyList::SetRaw(const std::string& key, const std::string& rawValue) {
    // A key the document gave twice is kept once, in its first place: a
    // reader takes the last one, so a value set here must not leave an older
    // one after it.
    bool set = false;
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->first != key) {
            ++entry;
        } else if (set) {
            // erase returns the entry that follows, so there is no step forward here. Setting A to
            // 9 in A=1, B=2, A=3 leaves A=9, B=2.
            entry = m_entries.erase(entry);
        } else {
            entry->second = rawValue;
            set = true;
            ++entry;
        }
    }
    if (!set) m_entries.emplace_back(key, rawValue);
}

void PropertyList::SetString(const std::string& key, const std::string& value) {
    m_strings[key] = value;
    SetRaw(key, "<string>" + Escape(value) + "</string>");
}

void PropertyList::SetStringArray(const std::string& key, const std::vector<std::string>& values) {
    // Without this GetString would go on answering the text the key held before it became an
    // array.
    m_strings.erase(key);
    std::string raw = "<array>\n";
    // The tabs and line breaks are only layout; GetStringArray looks for the next "<" and so
    // passes over them.
    for (const std::string& value : values) raw += "\t\t<string>" + Escape(value) + "</string>\n";
    raw += "\t</array>";
    SetRaw(key, raw);
}

std::string PropertyList::ToXml() const {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n<dict>\n";
    // Keys are held decoded and need escaping again, while values are already XML and would be
    // spoiled by it.
    for (const auto& entry : m_entries)
        xml += "\t<key>" + Escape(entry.first) + "</key>\n\t" + entry.second + "\n";
    xml += "</dict>\n</plist>\n";
    return xml;
}

bool PropertyList::WriteFileAtomically(const std::string& path) const {
    return WriteWholeFileAtomically(path, ToXml(), 0644);
}

// Answers false when the key is absent or its value is not an array of plain strings, and then
// leaves values untouched. Going through Parse once more gives the elements the same entity and
// CDATA decoding as other strings.
bool PropertyList::GetStringArray(const std::string& key, std::vector<std::string>& values) const {
    for (const auto& entry : m_entries) {
        if (entry.first != key) continue;
        // Read the array as the root of a list of its own: <dict><key>a</key>...
        const std::unique_ptr<PropertyList> items = Parse(
            "<plist><dict>" + [&entry]() {
                // Each array element becomes one numbered string key.
                std::string raw = entry.second;
                // The array tags take 7 and 8 characters, so 15 is the shortest array. The size is
                // tested before the subtractions below, which would wrap around on shorter text.
                if (raw.compare(0, 7, "<array>") != 0 || raw.size() < 15 ||
                    raw.compare(raw.size() - 8, 8, "</array>") != 0)
                    return std::string("<bad/>");
                std::string body = raw.substr(7, raw.size() - 15), out;
                size_t pos = 0, index = 0;
                for (;;) {
                    const size_t open = body.find('<', pos);
                    if (open == std::string::npos) break;
                    // A number, a nested array or another element refuses the whole array: the
                    // returned tag stands where ParseDict expects a key, so Parse fails.
                    if (body.compare(open, 8, "<string>") != 0) return std::string("<bad/>");
                    const size_t close = body.find("</string>", open);
                    if (close == std::string::npos) return std::string("<bad/>");
                    // Strings "x" and "y" become key 0 with "x" and key 1 with "y". The 9 is the
                    // length of the closing string tag, which is copied too.
                    out += "<key>" + std::to_string(index++) + "</key>" +
                           body.substr(open, close + 9 - open);
                    pos = close + 9;
                }
                return out;
            }() + "</dict></plist>");
        if (items == nullptr) return false;
        std::vector<std::string> found;
        for (size_t index = 0;; ++index) {
            std::string value;
            if (!items->GetString(std::to_string(index), value)) break;
            found.push_back(value);
        }
        // Each entry of the rebuilt list must be one of the numbered strings, or the array is
        // refused as a whole.
        if (found.size() != items->m_entries.size()) return false;
        values = found;
        return true;
    }
    return false;
}
