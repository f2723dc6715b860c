/*
 * Hands out the bundle's property list text and, once both driver classes answer to their names in
 * the runtime's registry, the personalities parsed from it.
 */
#include "driver/RoamingDiskBundle.h"

#include "driver/RoamingDiskBundleInfo.h"
#include "driver/com_korvane_driver_RoamingDisk.h"
#include "driver/com_korvane_driver_RoamingDiskClient.h"
#include "platform/kernel/IOMatching.h"

const char* RoamingDiskBundleInfo() {
    return kRoamingDiskInfoPlist;
}

kernel::OSDictionary* LoadRoamingDiskBundle() {
    // Naming both metaclasses keeps their registration in the program.
    const kernel::OSMetaClass* classes[] = {&com_korvane_driver_RoamingDisk::gMetaClass,
                                            &com_korvane_driver_RoamingDiskClient::gMetaClass};
    // A name that resolves to another metaclass, or to none, ends the load with null.
    for (const kernel::OSMetaClass* meta : classes)
        if (kernel::OSMetaClass::getMetaClassWithName(meta->getClassName()) != meta) return nullptr;
    return kernel::BundlePersonalities(kRoamingDiskInfoPlist);
}
