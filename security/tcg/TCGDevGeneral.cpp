/*
 * Passes the constructor's arguments on: the link to TCGDevBase, the status to m_status.
 */
#include "security/tcg/TCGDevGeneral.h"

TCGDevGeneral::TCGDevGeneral(IRDSKProtocolInterface* protocol, uint64_t handle, uint32_t status)
    : TCGDevBase(protocol, handle), m_status(status) {}
