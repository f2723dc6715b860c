// Stand-in for the background agent until it is built: it runs until it is
// asked to stop, and does nothing else.
#include <signal.h>
#include <unistd.h>

namespace {
volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }
}  // namespace

int main() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    while (!g_stop) pause();
    return 0;
}
