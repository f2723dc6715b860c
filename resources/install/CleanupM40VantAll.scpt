#!/bin/sh
# Removes the installed Korvane Roaming Disk Software of the current user:
# stops the background agent's launch job and deletes the installed
# application, its deployed files and its Desktop link. The configuration and
# the logs stay unless "--all" is given.
set -u
data="$HOME/Library/Application Support/Roaming_Disk"
for list in "$HOME"/Library/LaunchAgents/*.plist; do
  [ -f "$list" ] || continue
  if grep -q "KorvaneRoamingDiskMon_1.0" "$list"; then
    /bin/launchctl unload "$list" 2>/dev/null
    rm -f -- "$list"
  fi
done
rm -rf -- "$data/KorvaneRoamingDisk_1.0.app" "$data/Downloads" \
          "$data/CleanupM40VantAll.scpt" "$data/ComodoCA.crt" "$data/RootCA.crt"
if [ -L "$HOME/Desktop/KorvaneRoamingDisk_1.0.app" ]; then
  rm -f -- "$HOME/Desktop/KorvaneRoamingDisk_1.0.app"
fi
if [ "${1:-}" = "--all" ]; then
  rm -rf -- "$data"
fi
