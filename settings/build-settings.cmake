# Build settings.
#
# Every value that the design calls a build setting or a built-in secret lives
# here and nowhere else; CMake turns them into one generated header,
# <settings/BuildSettings.h>. The values below are development values of this
# project, not a maker's production values. A production build overrides them
# with -D options on the cmake command line, or with an untracked file
# settings/local-settings.cmake that sets the same variables with set().
# None of these values is ever written to a log.

include(${CMAKE_CURRENT_LIST_DIR}/local-settings.cmake OPTIONAL)

# rdsk_setting(<name> <default> <doc>): keeps a value given by -D or by the
# local file, else takes the development default.
macro(rdsk_setting name default doc)
  if(NOT DEFINED ${name})
    set(${name} "${default}" CACHE STRING "${doc}")
  endif()
endmacro()

rdsk_setting(RDSK_DATA_KEY_TABLE
  "a3faa6d0de196925fd40a84d696035c1f1830b1f2480b379f6850b81a6290d3e1128062d9b3d08fe32089badfabecc2b05d801b80b5eda744a18997f4e296e80"
  "64-byte table behind the data key, as 128 hex digits")
rdsk_setting(RDSK_CONTAINER_MARKER "RDSK-DEV-CNTNR01"
  "16-character marker text at the start of every encrypted file container")
rdsk_setting(RDSK_USB_VENDOR_ID "0x1d6b" "USB vendor identifier of the drives")
rdsk_setting(RDSK_PRODUCT_ID_TABLE
  "0x7001;0x7002;0x7003;0x7004;0x7005;0x7006;0x7007;0x7101;0x7102;0x7103;0x7104;0x7105;0x7106;0x7201;0x7202"
  "15 USB product identifiers: 0-6 older models, 7-12 NVMe bridge, 13-14 SATA bridge")
rdsk_setting(RDSK_VENDOR_ENABLE_CONST_1 "96634d50c166ac395f9dc0dd5660c600"
  "first 16-byte constant of the bridge vendor-command enable sequence, hex")
rdsk_setting(RDSK_VENDOR_ENABLE_CONST_2 "eeaeb2495e8ec233d3977e3b70c42861"
  "second 16-byte constant of the bridge vendor-command enable sequence, hex")
rdsk_setting(RDSK_SAREA_KEY_PREFIX
  "cccb43e8952f9f7e1156a3a02bc637c5bec9596684cf82a9f937f8817f90eb05"
  "32-byte S-Area key prefix, hex")
rdsk_setting(RDSK_SIGNING_IDENTITY "Roaming Disk Developers (RDSKDEV001)"
  "code-signing identity expected on every executable the maker signs")
rdsk_setting(RDSK_CODESIGN_TOOL "${PROJECT_BINARY_DIR}/bin/rdsk-codesign"
  "code-signing tool that checks executables at run time (the development build's own)")
rdsk_setting(RDSK_APP_BUNDLE_ID "org.example.roamingdisk.app" "bundle identifier of the application")
rdsk_setting(RDSK_MONITOR_BUNDLE_ID "org.example.roamingdisk.monitor"
  "bundle identifier of the background agent")
rdsk_setting(RDSK_DRIVER_BUNDLE_ID "org.example.roamingdisk.driver"
  "bundle identifier of the pass-through driver")
rdsk_setting(RDSK_OS_VERSION_STAND_IN "10.15"
  "OS version (major.minor) the OS-version query answers where the platform has none to give")

# --- turn the values into C++ initialisers -----------------------------------

function(rdsk_hex_bytes out hex bytes name)
  string(LENGTH "${hex}" len)
  math(EXPR want "${bytes} * 2")
  if(NOT len EQUAL want OR NOT hex MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "${name} must be ${bytes} bytes written as ${want} hex digits")
  endif()
  string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " list "${hex}")
  string(REGEX REPLACE ", $" "" list "${list}")
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

function(rdsk_c_string out text name length)
  if(NOT "${length}" STREQUAL "")
    string(LENGTH "${text}" len)
    if(NOT len EQUAL length)
      message(FATAL_ERROR "${name} must be exactly ${length} characters")
    endif()
  endif()
  if(text MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${name} must not hold quotes or backslashes")
  endif()
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

rdsk_hex_bytes(RDSK_GEN_DATA_KEY_TABLE "${RDSK_DATA_KEY_TABLE}" 64 RDSK_DATA_KEY_TABLE)
rdsk_hex_bytes(RDSK_GEN_VENDOR_ENABLE_1 "${RDSK_VENDOR_ENABLE_CONST_1}" 16 RDSK_VENDOR_ENABLE_CONST_1)
rdsk_hex_bytes(RDSK_GEN_VENDOR_ENABLE_2 "${RDSK_VENDOR_ENABLE_CONST_2}" 16 RDSK_VENDOR_ENABLE_CONST_2)
rdsk_hex_bytes(RDSK_GEN_SAREA_KEY_PREFIX "${RDSK_SAREA_KEY_PREFIX}" 32 RDSK_SAREA_KEY_PREFIX)
rdsk_c_string(RDSK_GEN_CONTAINER_MARKER "${RDSK_CONTAINER_MARKER}" RDSK_CONTAINER_MARKER 16)
rdsk_c_string(RDSK_GEN_SIGNING_IDENTITY "${RDSK_SIGNING_IDENTITY}" RDSK_SIGNING_IDENTITY "")
rdsk_c_string(RDSK_GEN_CODESIGN_TOOL "${RDSK_CODESIGN_TOOL}" RDSK_CODESIGN_TOOL "")
rdsk_c_string(RDSK_GEN_APP_BUNDLE_ID "${RDSK_APP_BUNDLE_ID}" RDSK_APP_BUNDLE_ID "")
rdsk_c_string(RDSK_GEN_MONITOR_BUNDLE_ID "${RDSK_MONITOR_BUNDLE_ID}" RDSK_MONITOR_BUNDLE_ID "")
rdsk_c_string(RDSK_GEN_DRIVER_BUNDLE_ID "${RDSK_DRIVER_BUNDLE_ID}" RDSK_DRIVER_BUNDLE_ID "")
if(NOT RDSK_OS_VERSION_STAND_IN MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "RDSK_OS_VERSION_STAND_IN must be a version such as 10.15")
endif()
rdsk_c_string(RDSK_GEN_OS_VERSION_STAND_IN "${RDSK_OS_VERSION_STAND_IN}" RDSK_OS_VERSION_STAND_IN "")

list(LENGTH RDSK_PRODUCT_ID_TABLE product_count)
if(NOT product_count EQUAL 15)
  message(FATAL_ERROR "RDSK_PRODUCT_ID_TABLE must hold 15 product identifiers")
endif()
string(REPLACE ";" ", " RDSK_GEN_PRODUCT_ID_TABLE "${RDSK_PRODUCT_ID_TABLE}")
set(RDSK_GEN_USB_VENDOR_ID "${RDSK_USB_VENDOR_ID}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${PROJECT_BINARY_DIR}/generated/settings/BuildSettings.h @ONLY)

# --- product identity ----------------------------------------------------------
# Who the product is: its version (the project's), names and folders. CMake
# names its targets and bundle with these, and <settings/ProductIdentity.h>
# gives them to the code, so each is written here once.
set(RDSK_PRODUCT_TITLE "Korvane Roaming Disk Software 1.0")
set(RDSK_PRODUCT_BUILD_NUMBER "4")
set(RDSK_PRODUCT_BUILD_DATE "16th Mar 2023")
set(RDSK_PRODUCT_BASE_NAME "KorvaneRoamingDisk_1.0")
set(RDSK_PRODUCT_AGENT_NAME "KorvaneRoamingDiskMon_1.0")
set(RDSK_PRODUCT_DATA_FOLDER "Roaming_Disk")
set(RDSK_PRODUCT_DOWNLOADS_FOLDER "Downloads")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/settings/ProductIdentity.h CONTENT [[
#pragma once
// Generated from settings/build-settings.cmake; do not edit.
namespace ProductIdentity {
inline constexpr char kTitle[] = "@RDSK_PRODUCT_TITLE@";
inline constexpr char kVersion[] = "@PROJECT_VERSION@";
inline constexpr char kBuildNumber[] = "@RDSK_PRODUCT_BUILD_NUMBER@";
// The version that runs: the version and its build number.
inline constexpr char kRunningVersion[] = "@PROJECT_VERSION@.@RDSK_PRODUCT_BUILD_NUMBER@";
inline constexpr char kBuildDate[] = "@RDSK_PRODUCT_BUILD_DATE@";
inline constexpr char kBaseName[] = "@RDSK_PRODUCT_BASE_NAME@";
inline constexpr char kBundleName[] = "@RDSK_PRODUCT_BASE_NAME@.app";
inline constexpr char kAgentName[] = "@RDSK_PRODUCT_AGENT_NAME@";
// The user's data folder below Application Support, and the folder in it
// that downloads are unpacked into.
inline constexpr char kDataFolderName[] = "@RDSK_PRODUCT_DATA_FOLDER@";
inline constexpr char kDownloadsFolderName[] = "@RDSK_PRODUCT_DOWNLOADS_FOLDER@";
}  // namespace ProductIdentity
]] @ONLY)

# --- update service ----------------------------------------------------------
# The update-server address and the SHA-256 digests (Base64, 44 characters) of
# the CA certificate files that ship with the application. The development
# values point at a server on this machine and name the test CA of
# tests/update/ca (made by tests/update/make-test-ca.sh).
rdsk_setting(RDSK_UPDATE_SERVER_URL "https://localhost/update/check"
  "address of the update server: https://host/path")
# Configuration key 2 selects one of these by naming it in full; any other
# value gives the address above.
rdsk_setting(RDSK_UPDATE_SERVER_URL_ALT1 "https://localhost/update/check-alt1"
  "first alternative update-server address")
rdsk_setting(RDSK_UPDATE_SERVER_URL_ALT2 "https://localhost/update/check-alt2"
  "second alternative update-server address")
rdsk_setting(RDSK_COMODO_CA_SHA256_1 "G9scGZQqaDPYpkRLoMSMDIc04IQQjoIVjTovBPKoYWg="
  "first accepted SHA-256 digest of ComodoCA.crt, Base64")
rdsk_setting(RDSK_COMODO_CA_SHA256_2 "odi2j3h3UG4GieMVnu8C5fRt66wW7KwJQj9Bk+jCvmU="
  "second accepted SHA-256 digest of ComodoCA.crt, Base64")
rdsk_setting(RDSK_ROOT_CA_SHA256 "odi2j3h3UG4GieMVnu8C5fRt66wW7KwJQj9Bk+jCvmU="
  "accepted SHA-256 digest of RootCA.crt, Base64")
foreach(rdsk_digest RDSK_COMODO_CA_SHA256_1 RDSK_COMODO_CA_SHA256_2 RDSK_ROOT_CA_SHA256)
  if(NOT "${${rdsk_digest}}" MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "${rdsk_digest} must be a 32-byte digest in Base64 (44 characters)")
  endif()
  string(LENGTH "${${rdsk_digest}}" rdsk_digest_length)
  if(NOT rdsk_digest_length EQUAL 44)
    message(FATAL_ERROR "${rdsk_digest} must be a 32-byte digest in Base64 (44 characters)")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/settings/UpdateSettings.h CONTENT [[
#pragma once
// Generated from settings/build-settings.cmake; do not edit.
namespace UpdateSettings {
inline constexpr char kUpdateServerUrl[] = "@RDSK_UPDATE_SERVER_URL@";
inline constexpr char kUpdateServerUrlFirstAlternative[] = "@RDSK_UPDATE_SERVER_URL_ALT1@";
inline constexpr char kUpdateServerUrlSecondAlternative[] = "@RDSK_UPDATE_SERVER_URL_ALT2@";
inline constexpr char kComodoCaSha256First[] = "@RDSK_COMODO_CA_SHA256_1@";
inline constexpr char kComodoCaSha256Second[] = "@RDSK_COMODO_CA_SHA256_2@";
inline constexpr char kRootCaSha256[] = "@RDSK_ROOT_CA_SHA256@";
}  // namespace UpdateSettings
]] @ONLY)
