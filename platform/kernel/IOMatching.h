#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/IOService.h"

namespace kernel {

// The personalities ("IOKitPersonalities") of a driver bundle's property
// list, as one dictionary of personality dictionaries (one reference), or
// null with the reason in `error`.
OSDictionary* BundlePersonalities(const char* propertyListText, std::string* error = nullptr);

// The kernel's matching of one personality on a provider: the provider must
// be of the personality's "IOProviderClass"; an object of its "IOClass" is
// made by name, initialised with the personality, attached, probed with the
// personality's "IOProbeScore" and started. Answers the started driver,
// which the provider holds (no reference for the caller), or null; `score`
// receives the score after the probe.
IOService* MatchPersonality(IOService* provider, OSDictionary* personality,
                            int32_t* score = nullptr);

// A USB mass-storage device as the transport publishes it: the USB device
// service with "idVendor" and "idProduct", and below it the logical unit nub
// whose tasks go to `target`. Answers the nub (one reference); the USB
// device lives as long as the nub is attached to it.
class IOSCSIProtocolInterface;
class SCSITaskTarget;
IOSCSIProtocolInterface* PublishUsbMassStorage(uint32_t vendorId, uint32_t productId,
                                               SCSITaskTarget* target);

// Ends a device published above: terminates the nub (and every driver and
// user client on it) and the USB device, and gives back the nub's reference.
void RemoveUsbMassStorage(IOSCSIProtocolInterface* nub);

}  // namespace kernel
