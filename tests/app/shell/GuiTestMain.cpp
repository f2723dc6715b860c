// Test entry point of the application object's tests: the toolkit runs on a
// display (Xvfb under test), its failed asserts fail the test instead of
// showing a dialog, and one helper mode lets a second real process hold a
// named lock.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/snglinst.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message) {
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assert in " << function.utf8_str() << ": " << condition.utf8_str() << " "
        << message.utf8_str();
}

// "--hold-lock <name>": takes the named lock in the home folder, says "held"
// on stdout and keeps it until stdin closes.
int HoldLock(const char* name) {
    wxInitializer init;
    wxSingleInstanceChecker checker;
    if (!checker.Create(name) || checker.IsAnotherRunning()) return 1;
    printf("held\n");
    fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

}  // namespace

// Allocations the GUI libraries keep for the life of the process are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
           "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libfontconfig.so\nleak:libpango\n"
           "leak:libcairo.so\nleak:libatk\n"
           // The C library keeps the names of locales it has loaded.
           "leak:argz_add_sep\n";
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--hold-lock") == 0) return HoldLock(argv[2]);
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("LOCPATH", RDSK_TEST_LOCALES, 1);
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
    wxSetAssertHandler(FailOnAssert);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "no display: run the tests under xvfb-run\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
