#pragma once

// Points the update service at the application's own folders: the user data
// folder and the two CA certificate files, copied there from the bundle's
// resources on first use.
void InstallAppUpdatePaths();
