/*
 * Manages the single simulator client under one mutex, which also guards the configuration copied
 * into the next client made.
 */
#include "device/osal/SimClient.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_clientMutex;
std::unique_ptr<SimClient> g_client;
SimChannelConfig g_config;
bool g_exitHandlerRegistered = false;

void DestroyAtExit() { SimClient::DestroySimInstance(); }

}  // namespace

SimClient* SimClient::GetSimInstance() {
    std::lock_guard<std::mutex> lock(g_clientMutex);
    if (!g_client) {
        g_client.reset(new SimClient(g_config));
        if (!g_exitHandlerRegistered) {
            std::atexit(DestroyAtExit);
            g_exitHandlerRegistered = true;
        }
    }
    return g_client.get();
}

void SimClient::DestroySimInstance() {
    // Deletes the client after the lock is released. Ownership is not shared, so pointers from
    // GetSimInstance dangle from then on.
    std::unique_ptr<SimClient> doomed;
    {
        std::lock_guard<std::mutex> lock(g_clientMutex);
        doomed = std::move(g_client);
    }
}

void SimClient::SetSimChannelConfig(const SimChannelConfig& config) {
    std::lock_guard<std::mutex> lock(g_clientMutex);
    g_config = config;
}
