// What the handler tells others: results as messages to the pages, and
// reports of applied updates to the update server.
#include "update/Communicator.h"
#include "update/UpdateHandler.h"
#include "update/UpdateMessages.h"

void UpdateHandler::PostResult(int32_t id, int32_t buttonIndex, int32_t result) {
    if (m_messages) m_messages->PostMsg(id, UpdateResultMessage(buttonIndex, result));
}

void UpdateHandler::SendReport(const UpdateInfoReport& report) {
    std::string text;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_info.SetReportInfo(report);
        text = m_info.BuildT3Report();
    }
    m_reportSender(text, GetUpdateServerURL());
}

void UpdateHandler::SendReportThroughCommunicator(const std::string& text,
                                                  const std::string& address) {
    Communicator communicator;
    communicator.SendData(text, address, nullptr, true);
}
