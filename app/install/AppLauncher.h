#pragma once

#include <functional>
#include <string>

// Starts the other programs of the system, each only after its code
// signature was accepted: the background agent through the per-user launch
// service, and the installed copy of the application. No state.
class AppLauncher {
public:
    bool IsMonitorRunning();
    bool InvokeMonitorApp();
    bool InvokeRDSKSW(bool startMonitorFirst);
    bool OpenWithDefaultApp(const std::wstring& path);
};

// Test seam: the signature check the launcher uses (returns the verdict, 5
// rejected); null restores VerifySignatureFromExecuteFile.
void SetSignatureCheckForTesting(std::function<int(const std::wstring&)> check);
