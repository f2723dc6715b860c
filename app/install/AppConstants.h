#pragma once

#include "settings/ProductIdentity.h"

// Names and texts of the application that the start-up and the installation
// steps share.
namespace AppConstants {

inline constexpr auto& kAppTitle = ProductIdentity::kTitle;
inline constexpr auto& kAppVersion = ProductIdentity::kVersion;
inline constexpr auto& kAppBuildNumber = ProductIdentity::kBuildNumber;
inline constexpr auto& kBuildDate = ProductIdentity::kBuildDate;
inline constexpr auto& kBaseName = ProductIdentity::kBaseName;
inline constexpr auto& kBundleName = ProductIdentity::kBundleName;
inline constexpr auto& kAgentName = ProductIdentity::kAgentName;
inline constexpr auto& kDataFolderName = ProductIdentity::kDataFolderName;
inline constexpr auto& kDownloadsFolderName = ProductIdentity::kDownloadsFolderName;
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
