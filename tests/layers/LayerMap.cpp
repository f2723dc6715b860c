#include "tests/layers/LayerMap.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace layers {

namespace {

// The floors, bottom up; folders on one level stand side by side and may use
// one another as long as no two reach each other. The build settings are
// generated values (version, names, identifiers) that every floor reads.
struct Floor {
    const char* folder;
    int level;
};
const Floor kFloors[] = {
    {"settings", -1},        // the generated build settings
    {"platform", 0},         // stand-ins of the OS services
    {"support", 1},          // logger, text, own cryptography, configuration
    {"device/osal", 2},      // OS layer and simulator client
    {"device/protocol", 2},  // command builders and bridges
    {"device/model", 2},     // the models' table
    {"security", 3},         // vendor security sets, TCG Opal
    {"device/drive", 4},     // drive objects, device manager
    {"driver", 4},           // the pass-through driver
    {"update", 5},           // update service
    {"command", 6},          // command layer
    {"gui/toolkit", 7},      // controls, pictures, GUI workers
    {"gui/window", 8},       // main frame and its own pages
    {"gui/pages", 9},        // the jobs' pages
    {"app", 10},             // the composition root
};

// Outside the product's stack: the drive emulator, the agent's decisions and
// the tests. Only the composition root reaches one of them, to build the
// agent's program from its decisions.
const char* const kOutside[] = {"emulator", "monitor", "tests"};
struct OutsideUse {
    const char* from;
    const char* to;
};
const OutsideUse kOutsideUses[] = {{"app", "monitor"}};

// Headers a floor publishes to a floor below it. The driver's request
// layout is its interface to the OS layer, which builds the request.
struct Interface {
    const char* header;
    const char* reader;
};
const Interface kInterfaces[] = {{"driver/PassThroughRequest.h", "device/osal"}};

// The driver sees the kernel, never the application: itself and the kernel
// stand-in only.
const char* const kDriverReach[] = {"driver", "platform/kernel"};

// The user-side IOKit library is the facade the OS layer calls; the
// registry behind it and the kernel stand-in share only IOKitTypes.h with it.
const char kIOKitFacade[] = "platform/iokit/IOKitLib.h";
const char kIOKitFacadeSource[] = "platform/iokit/IOKitLib.cpp";

bool Under(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

const Floor* FloorOf(const std::string& path) {
    const Floor* best = nullptr;
    for (const Floor& floor : kFloors) {
        if (Under(path, floor.folder) && (best == nullptr || std::string(floor.folder).size() >
                                                                 std::string(best->folder).size()))
            best = &floor;
    }
    return best;
}

bool IsSourceName(const std::string& name) {
    static const char* const kEndings[] = {".h",   ".hh",  ".hpp", ".c", ".cc", ".cpp",
                                           ".cxx", ".inc", ".ipp", ".m", ".mm"};
    std::string base = name;
    if (base.size() > 3 && base.compare(base.size() - 3, 3, ".in") == 0)
        base.resize(base.size() - 3);  // a template the build turns into a source
    for (const char* ending : kEndings) {
        const size_t length = std::char_traits<char>::length(ending);
        if (base.size() > length && base.compare(base.size() - length, length, ending) == 0)
            return true;
    }
    return false;
}

// Reads the quoted include directives of one file, past comments, string
// literals and raw strings, so that a "/*" inside a literal hides nothing.
class DirectiveReader {
public:
    // The text of each directive that opens a line outside any comment or
    // literal, with its line number.
    std::vector<std::pair<int, std::string>> Read(std::istream& in) {
        std::vector<std::pair<int, std::string>> found;
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            if (m_state == State::Code) {
                std::string written;
                if (QuotedInclude(line, &written)) found.emplace_back(number, written);
            }
            Scan(line);
        }
        return found;
    }

private:
    enum class State { Code, BlockComment, RawString };

    static bool QuotedInclude(const std::string& line, std::string* written) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] != '#') return false;
        at = line.find_first_not_of(" \t", at + 1);
        static const std::string kInclude = "include";
        if (at == std::string::npos || line.compare(at, kInclude.size(), kInclude) != 0)
            return false;
        at = line.find_first_not_of(" \t", at + kInclude.size());
        if (at == std::string::npos || line[at] != '"') return false;
        const size_t end = line.find('"', at + 1);
        if (end == std::string::npos) return false;
        *written = line.substr(at + 1, end - at - 1);
        return true;
    }

    // Follows the line's comments and literals into the state the next line
    // starts in.
    void Scan(const std::string& line) {
        size_t i = 0;
        while (i < line.size()) {
            if (m_state == State::BlockComment) {
                const size_t end = line.find("*/", i);
                if (end == std::string::npos) return;
                m_state = State::Code;
                i = end + 2;
                continue;
            }
            if (m_state == State::RawString) {
                const size_t end = line.find(m_rawEnd, i);
                if (end == std::string::npos) return;
                m_state = State::Code;
                i = end + m_rawEnd.size();
                continue;
            }
            const char c = line[i];
            if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') return;
            if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
                m_state = State::BlockComment;
                i += 2;
                continue;
            }
            if (c == '"' && RawStringOpens(line, i)) {
                const size_t open = line.find('(', i + 1);
                if (open == std::string::npos) return;
                m_rawEnd = ")" + line.substr(i + 1, open - i - 1) + "\"";
                m_state = State::RawString;
                i = open + 1;
                continue;
            }
            if (c == '"' || c == '\'') {
                i = SkipLiteral(line, i);
                continue;
            }
            ++i;
        }
    }

    static bool RawStringOpens(const std::string& line, size_t quote) {
        if (quote == 0 || line[quote - 1] != 'R') return false;
        if (quote == 1) return true;
        const char before = line[quote - 2];
        // R"(...)", or with one of the encoding prefixes (u8R, uR, UR, LR).
        return !(std::isalnum(static_cast<unsigned char>(before)) || before == '_') ||
               before == '8' || before == 'u' || before == 'U' || before == 'L';
    }

    static size_t SkipLiteral(const std::string& line, size_t open) {
        const char quote = line[open];
        size_t i = open + 1;
        while (i < line.size() && line[i] != quote) i += line[i] == '\\' ? 2 : 1;
        return i + 1;
    }

    State m_state = State::Code;
    std::string m_rawEnd;
};

std::string Normal(const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    if (normal.empty() || normal.is_absolute() || *normal.begin() == "..") return std::string();
    return normal.generic_string();
}

bool MatchesPending(const IncludeLine& include, const PendingException& pending) {
    return include.file == pending.file && include.written == pending.written;
}

std::string Quote(const IncludeLine& include) {
    return include.file + ":" + std::to_string(include.line) + ": #include \"" + include.written +
           "\"";
}

bool Published(const IncludeLine& include, const Floor& from) {
    return std::any_of(std::begin(kInterfaces), std::end(kInterfaces),
                       [&](const Interface& interface) {
                           return include.target == interface.header &&
                                  from.folder == std::string(interface.reader);
                       });
}

void CheckUpward(const std::vector<IncludeLine>& includes, std::vector<Violation>& out) {
    for (const IncludeLine& include : includes) {
        const Floor* from = FloorOf(include.file);
        if (from == nullptr || include.target.empty()) continue;
        const std::string to = FolderOf(include.target);
        const Floor* target = FloorOf(include.target);
        if (target == nullptr) {
            if (to.empty()) continue;  // reported as unmapped
            const bool allowed = std::any_of(
                std::begin(kOutsideUses), std::end(kOutsideUses), [&](const OutsideUse& use) {
                    return from->folder == std::string(use.from) && to == use.to;
                });
            if (!allowed)
                out.push_back({Violation::Rule::Upward, include,
                               std::string(from->folder) + " may not use " + to +
                                   ", which is outside the product"});
            continue;
        }
        if (target->level <= from->level || Published(include, *from)) continue;
        out.push_back({Violation::Rule::Upward, include,
                       std::string(from->folder) + " may not include " + target->folder +
                           ", a floor above it"});
    }
}

void CheckDriver(const std::vector<IncludeLine>& includes, std::vector<Violation>& out) {
    for (const IncludeLine& include : includes) {
        if (!Under(include.file, "driver")) continue;
        const bool reachable =
            !include.target.empty() &&
            std::any_of(std::begin(kDriverReach), std::end(kDriverReach),
                        [&](const char* folder) { return Under(include.target, folder); });
        if (!reachable)
            out.push_back({Violation::Rule::Driver, include,
                           "the driver includes only driver/ and platform/kernel/"});
    }
}

void CheckInterfaces(const std::vector<IncludeLine>& includes, std::vector<Violation>& out) {
    for (const IncludeLine& include : includes) {
        for (const Interface& interface : kInterfaces) {
            if (include.file == interface.header)
                out.push_back({Violation::Rule::Interface, include,
                               std::string(interface.header) + " is read by " + interface.reader +
                                   " and includes only the standard library"});
        }
    }
}

void CheckFacade(const std::vector<IncludeLine>& includes, std::vector<Violation>& out) {
    for (const IncludeLine& include : includes) {
        if (Under(include.file, "platform") && include.target == kIOKitFacade &&
            include.file != kIOKitFacadeSource)
            out.push_back({Violation::Rule::Facade, include,
                           "the platform's stand-ins share platform/iokit/IOKitTypes.h with the "
                           "user-side library and never call up into it"});
    }
}

void CheckUnmapped(const std::vector<IncludeLine>& includes, const std::set<std::string>& files,
                   std::vector<Violation>& out) {
    for (const std::string& file : files) {
        if (FloorOf(file) == nullptr) {
            IncludeLine none;
            none.file = file;
            out.push_back(
                {Violation::Rule::Unmapped, none, "the file lies on no floor of the map"});
        }
    }
    for (const IncludeLine& include : includes) {
        if (include.target.empty())
            out.push_back({Violation::Rule::Unmapped, include, "the include leaves the tree"});
        else if (FolderOf(include.target).empty())
            out.push_back({Violation::Rule::Unmapped, include,
                           "the included file lies on no floor of the map"});
    }
}

// Folders that reach one another through their includes, each step of the
// cycle named with one include that makes it. An include up the floors is
// reported as such and left out here, so a cycle is one among folders side
// by side, or one that a published header closes.
void CheckCycles(const std::vector<IncludeLine>& includes, std::vector<Violation>& out) {
    std::map<std::string, std::map<std::string, IncludeLine>> edges;
    for (const IncludeLine& include : includes) {
        const Floor* from = FloorOf(include.file);
        const Floor* to = include.target.empty() ? nullptr : FloorOf(include.target);
        if (from == nullptr || to == nullptr || from == to) continue;
        if (to->level > from->level && !Published(include, *from)) continue;
        edges[from->folder].emplace(to->folder, include);
    }
    // Tarjan's strongly connected components.
    std::map<std::string, int> index;
    std::map<std::string, int> low;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    std::vector<std::set<std::string>> components;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        index[folder] = low[folder] = next++;
        stack.push_back(folder);
        onStack.insert(folder);
        for (const auto& edge : edges[folder]) {
            const std::string& to = edge.first;
            if (index.count(to) == 0) {
                visit(to);
                low[folder] = std::min(low[folder], low[to]);
            } else if (onStack.count(to) != 0) {
                low[folder] = std::min(low[folder], index[to]);
            }
        }
        if (low[folder] != index[folder]) return;
        std::set<std::string> component;
        std::string member;
        do {
            member = stack.back();
            stack.pop_back();
            onStack.erase(member);
            component.insert(member);
        } while (member != folder);
        if (component.size() > 1) components.push_back(component);
    };
    for (const Floor& floor : kFloors) {
        if (index.count(floor.folder) == 0) visit(floor.folder);
    }
    for (const std::set<std::string>& component : components) {
        std::string names;
        for (const std::string& folder : component) names += (names.empty() ? "" : ", ") + folder;
        for (const std::string& folder : component) {
            for (const auto& edge : edges[folder]) {
                if (component.count(edge.first) == 0) continue;
                out.push_back({Violation::Rule::Cycle, edge.second,
                               "these folders reach one another: " + names});
            }
        }
    }
}

}  // namespace

const char* RuleName(Violation::Rule rule) {
    switch (rule) {
        case Violation::Rule::Upward:
            return "upward";
        case Violation::Rule::Driver:
            return "driver";
        case Violation::Rule::Cycle:
            return "cycle";
        case Violation::Rule::Interface:
            return "interface";
        case Violation::Rule::Facade:
            return "facade";
        case Violation::Rule::Unmapped:
            return "unmapped";
    }
    return "";
}

std::string FolderOf(const std::string& path) {
    if (const Floor* floor = FloorOf(path)) return floor->folder;
    for (const char* outside : kOutside) {
        if (Under(path, outside)) return outside;
    }
    return std::string();
}

const std::vector<std::string>& ProductFolders() {
    static const std::vector<std::string> folders = {
        "app",    "gui",      "command", "update",   "device",
        "driver", "security", "support", "platform", "settings",
    };
    return folders;
}

namespace {

std::set<std::string> SourceFiles(const fs::path& root) {
    std::set<std::string> files;
    for (const std::string& folder : ProductFolders()) {
        std::error_code error;
        if (!fs::is_directory(root / folder, error)) continue;
        for (fs::recursive_directory_iterator it(root / folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_regular_file(error) && IsSourceName(it->path().filename().string()))
                files.insert(it->path().lexically_relative(root).generic_string());
        }
    }
    return files;
}

}  // namespace

std::vector<IncludeLine> ReadIncludes(const std::string& rootPath) {
    const fs::path root(rootPath);
    std::vector<IncludeLine> includes;
    for (const std::string& file : SourceFiles(root)) {
        std::ifstream in(root / file);
        DirectiveReader reader;
        for (const auto& directive : reader.Read(in)) {
            IncludeLine include;
            include.file = file;
            include.line = directive.first;
            include.written = directive.second;
            // As the compiler looks: beside the including file first, then
            // from the root (and the generated headers' folder, which
            // mirrors the root's folders).
            const std::string beside = Normal(fs::path(file).parent_path() / directive.second);
            std::error_code error;
            if (!beside.empty() && fs::is_regular_file(root / beside, error))
                include.target = beside;
            else
                include.target = Normal(directive.second);
            includes.push_back(include);
        }
    }
    return includes;
}

Report CheckTree(const std::string& root, const std::vector<PendingException>& pending) {
    Report report;
    std::vector<IncludeLine> includes;
    std::vector<bool> used(pending.size(), false);
    for (const IncludeLine& include : ReadIncludes(root)) {
        bool excepted = false;
        for (size_t i = 0; i < pending.size(); ++i) {
            if (MatchesPending(include, pending[i])) {
                used[i] = true;
                excepted = true;
            }
        }
        if (!excepted) includes.push_back(include);
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!used[i]) report.unused.push_back(pending[i]);
    }
    CheckUpward(includes, report.violations);
    CheckDriver(includes, report.violations);
    CheckInterfaces(includes, report.violations);
    CheckFacade(includes, report.violations);
    CheckCycles(includes, report.violations);
    CheckUnmapped(includes, SourceFiles(fs::path(root)), report.violations);
    return report;
}

std::string Describe(const std::vector<Violation>& violations) {
    std::ostringstream text;
    for (const Violation& violation : violations) {
        text << "  [" << RuleName(violation.rule) << "] ";
        if (violation.include.written.empty())
            text << violation.include.file;
        else
            text << Quote(violation.include);
        text << ": " << violation.why << "\n";
    }
    return text.str();
}

}  // namespace layers
