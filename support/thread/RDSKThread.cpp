/*
 * Drops both stored functions of a thread object on destruction.
 */
#include "support/thread/RDSKThread.h"

RDSKThread::~RDSKThread() {
    m_workFunction = nullptr;
    m_finishedFunction = nullptr;
}
