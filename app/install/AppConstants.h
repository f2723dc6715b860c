#pragma once

// Names and texts of the application that the start-up and the installation
// steps share.
namespace AppConstants {

inline constexpr char kAppTitle[] = "Korvane Roaming Disk Software 1.0";
inline constexpr char kAppVersion[] = "1.7.5";
inline constexpr char kAppBuildNumber[] = "4";
inline constexpr char kBuildDate[] = "16th Mar 2023";
inline constexpr char kBaseName[] = "KorvaneRoamingDisk_1.0";
inline constexpr char kBundleName[] = "KorvaneRoamingDisk_1.0.app";
inline constexpr char kAgentName[] = "KorvaneRoamingDiskMon_1.0";
inline constexpr char kDataFolderName[] = "Roaming_Disk";
inline constexpr char kDownloadsFolderName[] = "Downloads";
inline constexpr char kCleanupScript[] = "CleanupM40VantAll.scpt";
inline constexpr char kComodoCACert[] = "ComodoCA.crt";
inline constexpr char kRootCACert[] = "RootCA.crt";
inline constexpr char kInstallCaption[] = "Software Installation";

// The pass-through driver's bundle below the system root, the version it
// must carry and the installer package among the application's resources.
inline constexpr char kDriverBundle[] = "/Library/Extensions/KorvaneRoamingDiskDriver.kext";
inline constexpr char kDriverRequiredVersion[] = "2.1.0";
inline constexpr char kDriverPackageName[] = "KorvaneRoamingDiskDriver1.7.0";
inline constexpr char kDriverPackageType[] = "pkg";

}  // namespace AppConstants
