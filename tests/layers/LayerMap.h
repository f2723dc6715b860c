#pragma once

#include <string>
#include <vector>

// The map of the product's floors, and a reader of the quoted includes of a
// source tree that checks them against it. Each folder of the product is a
// floor; a file may include its own floor, the floors below it, the build
// settings and the system's headers (<...>, outside the check), and no
// folder reaches another one that reaches back.
namespace layers {

// One quoted include: the including file and the file it names, both as
// paths from the tree's root. The target is taken relative to the including
// file's folder when such a file exists there, else relative to the root
// (where the generated headers of the build also sit, under their folder).
struct IncludeLine {
    std::string file;
    int line = 0;
    std::string written;  // as the directive writes it
    std::string target;   // resolved; empty when it leaves the tree
};

// What a check found. `include` is empty for a file that is on no floor.
struct Violation {
    enum class Rule {
        Upward,     // a floor reaching a floor above it, or outside the product
        Driver,     // the driver reaching anything but itself and the kernel stand-in
        Cycle,      // folders reaching one another
        Interface,  // a header a lower floor may read reaching beyond the standard library
        Facade,     // the platform's own stand-ins calling up into the user-side IOKit library
        Unmapped,   // a file or an include target on no floor
    };
    Rule rule;
    IncludeLine include;
    std::string why;
};

// An include the check lets pass for now: `file` including `written`.
struct PendingException {
    std::string file;
    std::string written;
};

struct Report {
    std::vector<Violation> violations;
    // Pending exceptions that no include of the tree needs any more.
    std::vector<PendingException> unused;
};

// The floor a path (from the root) lies on, or "" for none; the folders
// outside the product (emulator/, monitor/, tests/) are named as such.
std::string FolderOf(const std::string& path);

// The product's folders that are read, from the root.
const std::vector<std::string>& ProductFolders();

// Every quoted include of the sources and headers below the product folders.
std::vector<IncludeLine> ReadIncludes(const std::string& root);

// Checks a tree against the map, with `pending` left out of every rule.
Report CheckTree(const std::string& root, const std::vector<PendingException>& pending);

// One line per violation: "file:line: #include "x": why".
std::string Describe(const std::vector<Violation>& violations);

const char* RuleName(Violation::Rule rule);

}  // namespace layers
