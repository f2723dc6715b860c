#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/language/Language.h"
#include "update/UpdateHandler.h"
#include "update/UpdateItem.h"

class RDSK_MessageHandler;

// What the command manager asks of the update handler. The update service
// provides it; the manager owns one, made with the message thread it
// reports through.
class BLUpdateSide {
public:
    virtual ~BLUpdateSide() = default;

    virtual void ResetUpdateCheck() = 0;
    virtual bool StartUpdateCheck() = 0;
    virtual bool DownloadAndUpdateExecute(int32_t buttonIdx) = 0;
    virtual bool CancelDownload() = 0;
    virtual void SetLanguage(RDSKLanguage language) = 0;
    // Stops and joins the download thread, if one runs.
    virtual void DeleteDownloadThread() = 0;
    virtual bool IsUpdateInProgress() = 0;
    virtual int32_t GetTotalUpdateItemCount() = 0;
    virtual std::wstring GetSWUpdateItemPath() = 0;
    virtual bool IsAutoUpdateCheckEnabled() = 0;
    virtual void SetAutoUpdateCheck(bool enabled) = 0;

    // The check's drive list and the page's rows (nothing by default).
    virtual void AddDevice(const UpdateDriveRecord& /*drive*/) {}
    virtual std::vector<UpdateItem> GetUpdateItems() { return {}; }
    virtual void CheckModifyedDevice(const std::vector<UpdateDriveRecord>& /*connected*/) {}
};

// The update side made of the update service's handler, reporting through
// the message thread.
std::unique_ptr<BLUpdateSide> MakeUpdateHandlerSide(RDSK_MessageHandler* messages);
