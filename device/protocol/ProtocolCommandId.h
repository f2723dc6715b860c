#pragma once

#include <cstdint>

// The numbered commands of IRDSKProtocolInterface::ExecuteCommandById. Both
// drive protocols answer the same identifiers, each in its bridge's wire form;
// an identifier a protocol does not carry answers status 5 and sends nothing.
enum ProtocolCommandId : uint32_t {
    kCmdReadUserNameBlock = 0,         // master user-name block (512 bytes in)
    kCmdReadStatusBlock = 1,           // security status block (in)
    kCmdReadRandomNumber = 2,          // current random number (in)
    kCmdWritePasswordBlock = 3,        // user password, factory user name (out)
    kCmdWriteSecurityRequest = 4,      // security request blocks (out)
    kCmdSAreaInfoControl = 5,          // S-Area information start, end, complete (out)
    kCmdWriteUnlockBlock = 6,          // unlock block (out)
    kCmdWriteFactoryBlock = 7,         // factory mode, factory reset (out)
    kCmdBridgeRelink = 9,              // bridge relink
    kCmdSAreaInfoWrite = 10,           // S-Area information write (out)
    kCmdWritePasswordValidation = 11,  // password validation block (out)
    kCmdReadSaltOrPublicKey = 12,      // password salt or public key (in)
    kCmdSAreaInfoVerify = 13,          // S-Area information verify (in)
    kCmdReadSAreaWriteKeyInput = 14,   // S-Area write-key input (in)
    kCmdFirmwareCommit = 15,           // drive firmware commit (ProtocolRequest)
    kCmdFirmwareChunk = 16,            // drive firmware chunk (ProtocolRequest)
    kCmdVendorEnable = 20,             // vendor-command enable sequence (ProtocolRequest)
    kCmdVendorAta8E = 21,              // vendor ATA command 8Eh (SAT)
    kCmdSendRelink = 22,               // relink through the bridge's vendor CDB (SAT)
    kCmdInquiry = 23,                  // standard INQUIRY
    kCmdReadBBConfig = 24,             // bridge-board configuration read
    kCmdWriteBBConfig = 25,            // bridge-board configuration write
    kCmdWriteBBImage = 26,             // bridge-board image write
    kCmdReadBBData = 27,               // bridge-board data read (SAT)
    kCmdReadBBVersion = 28,            // bridge-board firmware version, 7 bytes (SAT)
    kCmdReadRBuf = 29,                 // RBuf as 8 hexadecimal digits
    kCmdPrivateRead = 30,              // private log page read (ProtocolRequest)
    kCmdPrivateWrite = 31,             // private log page write (ProtocolRequest)
    kCmdNvmePassStep1First = 32,       // NVMe pass-through command phase, 32 to 34 (SNT)
    kCmdNvmePassStep2First = 35,       // NVMe pass-through data phase, 35 to 37 (SNT)
    kCmdNvmePassStep3First = 38,       // NVMe pass-through completion phase, 38 to 40 (SNT)
    kCmdNvmePassLast = 40,
};

// Identifiers 0 to 14 are the vendor security block exchanges.
inline constexpr uint32_t kVendorSecurityCommandCount = 15;
