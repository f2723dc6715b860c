/*
 * Turns a driver bundle's property list into running drivers and stages a USB device for them to
 * match. The personalities come out of the parsed list, and each one given to the matcher makes a
 * driver object that is initialised, attached, probed and started on a provider. Ownership rests
 * on attachments: a client holds its provider and the provider holds its client, so the creating
 * references are dropped once attached. Teardown therefore has to keep its own reference to
 * whatever it still needs after a detach.
 */
#include "platform/kernel/IOMatching.h"

#include "platform/kernel/IOSCSIPeripheral.h"

namespace kernel {

OSDictionary* BundlePersonalities(const char* propertyListText, std::string* error) {
    OSObject* top = OSUnserializeXML(propertyListText, error);
    OSDictionary* info = OSDynamicCast(OSDictionary, top);
    OSDictionary* personalities =
        info == nullptr ? nullptr : OSDynamicCast(OSDictionary, info->getObject("IOKitPersonalities"));
    // The inner dictionary is borrowed from the parsed tree, so it needs its own reference before
    // the tree is released below.
    if (personalities != nullptr)
        personalities->retain();
    else if (error != nullptr && error->empty())
        *error = "no IOKitPersonalities dictionary";
    if (top != nullptr) top->release();
    return personalities;
}

// A failure before the driver object exists leaves `score` untouched; after that it is written
// even when the driver does not start.
IOService* MatchPersonality(IOService* provider, OSDictionary* personality, int32_t* score) {
    if (provider == nullptr || personality == nullptr) return nullptr;
    OSString* providerClass = OSDynamicCast(OSString, personality->getObject("IOProviderClass"));
    OSString* driverClass = OSDynamicCast(OSString, personality->getObject("IOClass"));
    if (providerClass == nullptr || driverClass == nullptr ||
        !provider->metaCastTo(providerClass->getCStringNoCopy()))
        return nullptr;

    OSObject* object = OSMetaClass::allocClassWithName(driverClass->getCStringNoCopy());
    IOService* driver = OSDynamicCast(IOService, object);
    if (driver == nullptr) {
        if (object != nullptr) object->release();
        return nullptr;
    }
    int32_t probeScore = 0;
    if (OSNumber* number = OSDynamicCast(OSNumber, personality->getObject("IOProbeScore")))
        probeScore = static_cast<int32_t>(number->unsigned32BitValue());
    bool started = false;
    // Attaching precedes probe and start because a driver finds its nub through getProvider(),
    // which is null until then.
    if (driver->init(personality) && driver->attach(provider)) {
        if (driver->probe(provider, &probeScore) != nullptr && driver->start(provider))
            started = true;
        else
            driver->detach(provider);
    }
    if (score != nullptr) *score = probeScore;
    // The provider holds a started driver through the attachment.
    driver->release();
    return started ? driver : nullptr;
}

IOSCSIProtocolInterface* PublishUsbMassStorage(uint32_t vendorId, uint32_t productId,
                                               SCSITaskTarget* target) {
    IOService* usbDevice = new IOService;
    usbDevice->init();
    usbDevice->setProperty("idVendor", vendorId, 32);
    usbDevice->setProperty("idProduct", productId, 32);
    IOSCSILogicalUnitNub* nub = new IOSCSILogicalUnitNub;
    nub->init();
    nub->SetTaskTarget(target);
    nub->attach(usbDevice);
    // The nub's attachment now holds the USB device.
    usbDevice->release();
    return nub;
}

void RemoveUsbMassStorage(IOSCSIProtocolInterface* nub) {
    if (nub == nullptr) return;
    IOService* usbDevice = nub->getProvider();
    // Terminating the nub detaches it and drops the reference that its attachment held on the USB
    // device, possibly the last one.
    if (usbDevice != nullptr) usbDevice->retain();
    nub->terminate();
    // Cleared only after terminate(), so drivers can still send commands while they stop.
    nub->SetTaskTarget(nullptr);
    if (usbDevice != nullptr) {
        usbDevice->terminate();
        usbDevice->release();
    }
    nub->release();
}

}  // namespace kernel
