#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/events/RDSKEvents.h"
#include "command/logic/BLCommand.h"
#include "command/logic/CRDSKBL.h"
#include "command/manager/BLUpdateSide.h"
#include "command/message/RDSK_MessageHandler.h"
#include "support/language/Language.h"

// The pages' one entry into the logic: a process-wide object owning the
// message thread, the business logic object and the update handler. Drive
// commands go to the business logic, whose worker posts each result to the
// page's destination; update commands go to the update handler, whose
// reports come back as messages that are turned into events for the window
// registered for them.
class BLManager {
public:
    using LogicFactory = std::function<std::unique_ptr<CRDSKBL>()>;
    using UpdateSideFactory = std::function<std::unique_ptr<BLUpdateSide>(RDSK_MessageHandler*)>;

    // The instance, made on first use (main thread).
    static BLManager* GetInstance();
    // Closes and destroys the instance: new commands and blocking commands
    // are refused from the start, the download thread is stopped and joined,
    // then the business logic (waiting for a running drive command), the
    // update handler and the message thread go.
    static void ReleaseInstance();

    // How the next instance makes its update handler (none: update commands
    // answer false).
    static void SetUpdateSideFactory(UpdateSideFactory factory);
    // Test seam: how the next instance makes its business logic object. It
    // is set on the class, not handed to a constructor, because no caller
    // builds the instance: every page reaches it through GetInstance.
    static void SetLogicFactoryForTesting(LogicFactory factory);

    virtual ~BLManager();
    BLManager(const BLManager&) = delete;
    BLManager& operator=(const BLManager&) = delete;

    // A command message. False when the text does not parse or has no
    // integer "CommandID", when the target is absent or busy.
    bool SendCommand(const std::string& text, RDSKEventTarget destination,
                     ProgressFunction progress = ProgressFunction());

    // Update events go to this window (an earlier registration stays).
    void RegisterEventWindow(RDSKEventTarget window);
    void UnregisterEventWindow();

    void SetLanguage(RDSKLanguage language);

    // Handlers of the message thread.
    int32_t BLCommBlocker(int32_t id, const std::string& text);
    int32_t BLCommResponse(int32_t id, const std::string& text);
    int32_t SendEVTMessage(int32_t id, const std::string& text);

    // Read-only queries (-1: the current drive).
    bool CheckFWUpdateRecord(const std::string& serial, const std::string& firmware);
    bool CanAddFingerPrint(int32_t index);
    void SetFingerPrintScanState(int32_t value);
    bool IsFingerPrintScanning();
    std::string GetCurRDSKFingerPrintName(uint8_t slot, int32_t index);
    uint8_t GetCurRDSKFingerPrintCnt(int32_t index);
    uint64_t GetDevSize();
    int32_t GetDevSecurityState(int32_t index);
    std::string GetDevName(int32_t index);
    bool GetDevInfo(RDSKDevInfo& info, int32_t index);
    int32_t GetCurOprRDSKIdx();
    bool SetCurOprRDSKIdx(int32_t index);
    uint16_t GetDevCount();
    bool IsFingerPrintSupported(int32_t index);
    bool IsDeviceVersionSupported(int32_t index);
    bool GetVolumeSpace(uint64_t& freeBytes, uint64_t& totalBytes);
    void DeleteDownloadThread();
    bool IsUpdateInProgress();
    int32_t GetTotalUpdateItemCount();
    std::wstring GetSWUpdateItemPath();
    bool IsAutoUpdateCheckEnabled();
    void SetAutoUpdateCheck(bool enabled);
    std::vector<UpdateItem> GetUpdateItems();

    // Hands every readable drive to the update side as a request drive.
    void GetDeviceListInfo();
    // Before the update page redraws: drops the items of drives that are gone
    // or now carry other firmware, and follows the drives' new indexes.
    void CheckModifyedDevice();

    // The code a page knows for an update result; false for a result
    // outside the table.
    static bool TranslateUpdateResult(int32_t result, int32_t& code);

private:
    BLManager();
    void InitMsgHandlers();
    // Refuses blocking commands and stops the download thread.
    void Close();
    std::vector<UpdateDriveRecord> ConnectedDrives();

    std::unique_ptr<RDSK_MessageHandler> m_messages;
    std::map<int32_t, RDSKEventTarget> m_windows;
    int32_t m_lastRequestCode = 0;
    int32_t m_lastResult = 0;
    bool m_responseArrived = false;
    bool m_closing = false;
    std::mutex m_commandLock;
    std::condition_variable m_commandCond;
    std::mutex m_windowLock;
    std::unique_ptr<CRDSKBL> m_logic;
    std::unique_ptr<BLUpdateSide> m_update;
};
