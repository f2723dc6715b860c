# The pass-through driver's bundle property list, made at configure time
# from the build settings: one "Identifiers" entry per product identifier of
# RDSK_PRODUCT_ID_TABLE, all with RDSK_USB_VENDOR_ID, and the bundle version.
# It goes to <build>/driver/Info.plist (the deliverable) and, as text, into
# <build>/generated/driver/RoamingDiskBundleInfo.h for the driver library.

set(RDSK_DRIVER_VERSION "2.1.0")

set(RDSK_DRIVER_IDENTIFIERS "")
set(model_index 0)
foreach(product_id ${RDSK_PRODUCT_ID_TABLE})
  math(EXPR vendor_decimal "${RDSK_USB_VENDOR_ID}" OUTPUT_FORMAT DECIMAL)
  math(EXPR product_decimal "${product_id}" OUTPUT_FORMAT DECIMAL)
  string(APPEND RDSK_DRIVER_IDENTIFIERS
    "\t\t\t\t<key>Model${model_index}</key>\n"
    "\t\t\t\t<dict>\n"
    "\t\t\t\t\t<key>VendorID</key>\n"
    "\t\t\t\t\t<integer>${vendor_decimal}</integer>\n"
    "\t\t\t\t\t<key>ProductID</key>\n"
    "\t\t\t\t\t<integer>${product_decimal}</integer>\n"
    "\t\t\t\t</dict>\n")
  math(EXPR model_index "${model_index} + 1")
endforeach()

if(RDSK_DRIVER_BUNDLE_ID MATCHES "[<>&\"]")
  message(FATAL_ERROR "RDSK_DRIVER_BUNDLE_ID must not hold XML markup characters")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${PROJECT_BINARY_DIR}/driver/Info.plist @ONLY)
file(READ ${PROJECT_BINARY_DIR}/driver/Info.plist RDSK_DRIVER_INFO_PLIST)
configure_file(${CMAKE_CURRENT_LIST_DIR}/RoamingDiskBundleInfo.h.in
               ${PROJECT_BINARY_DIR}/generated/driver/RoamingDiskBundleInfo.h @ONLY)
