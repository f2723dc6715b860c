#pragma once

#include <cstdint>
#include <string>

#include "support/language/Language.h"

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
};
