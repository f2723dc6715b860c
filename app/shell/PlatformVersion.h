#pragma once

// Makes the OS version queries answer for this platform: the system version
// file below "/" or below the system root when one exists, and otherwise the
// newest OS version the application was made for (10.15). Called by the
// program before the application object starts.
void UsePlatformVersionSource();
