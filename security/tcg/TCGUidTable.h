#pragma once

#include <cstdint>

// The TCG object and method UIDs that the Opal device uses, addressed by
// index. Object and method indexes are two separate enumerations; an index
// past the end of its list has no UID (null).
class TCGUidTable {
public:
    enum Object : uint32_t {
        kAdminSP = 0,
        kLockingSP = 1,
        kSID = 2,
        kPSID = 3,
        kAdmin1 = 4,
        kAdmin2 = 5,
        kUser1 = 6,
        kUser2 = 7,
        kUser3 = 8,
        kUser4 = 9,
        kAnybody = 10,
        kSessionManager = 11,
        kLockingGlobalRange = 12,
        kMBRControl = 13,
        kMBRTable = 14,
        kDataStoreTable = 15,
        kCPinTable = 16,
        kCPinMSID = 17,
        kCPinSID = 18,
        kCPinAdmin1 = 19,
        kCPinAdmin2 = 20,
        kHalfAuthorityObjectRef = 21,
        kHalfBooleanACE = 22,
        kNoAuthority = 23,
        kACELockingGlobalRangeSetRdLocked = 24,
        kACELockingGlobalRangeSetWrLocked = 25,
        kACEMBRControlSetDoneToDOR = 26,
        kACEDataStoreGetAll = 27,
        kACEUser1SetCommonName = 28,
        kACEUser2SetCommonName = 29,
        kACEUser3SetCommonName = 30,
        kACEUser4SetCommonName = 31,
        kACEAuthorityGetAll = 32,
        kObjectEnd = 33,
    };

    enum Method : uint32_t {
        kProperties = 0,
        kStartSession = 1,
        kRevert = 2,
        kActivate = 3,
        kGet = 4,
        kSet = 5,
        kMethodEnd = 6,
    };

    static constexpr uint32_t kUidSize = 8;

    // The 8 UID bytes in wire order, or null for an index past the list
    // (the end entries themselves are all FF and are never sent).
    static const uint8_t* ObjectUid(uint32_t index);
    static const uint8_t* MethodUid(uint32_t index);
};
