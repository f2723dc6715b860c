/*
 * Chooses the model object for a drive and forwards questions to it. CreateModel turns the product
 * text into an index, and MakeModel turns that index and the bridge kind into an object, or null
 * when they do not fit. The index and the object change together, so a failed creation leaves
 * kModelNone with no object. SetIncompleteModel can run only after a successful creation, since it
 * replaces an existing M35.
 */
#include "device/model/RDSKModelHolder.h"

#include "device/model/CRDSKM10.h"
#include "device/model/CRDSKM20.h"
#include "device/model/CRDSKM30.h"
#include "device/model/CRDSKM35_Imcomplete.h"
#include "device/model/CRDSKM40.h"
#include "device/model/CRDSKM50.h"
#include "device/model/CRDSKN10.h"

namespace {

constexpr int kSataBridge = 0;
constexpr int kNvmeBridge = 1;

// The model class of an index, made only when the drive sits behind the
// bridge kind that model is built with.
std::unique_ptr<CRDSKModel> MakeModel(RDSKModelIndex index, int protocolKind) {
    switch (index) {
        case kModelM10:
            if (protocolKind == kSataBridge) return std::make_unique<CRDSKM10>();
            break;
        case kModelM20:
            if (protocolKind == kSataBridge) return std::make_unique<CRDSKM20>();
            break;
        // M30 and M35 share one class, so only the stored index tells them apart afterwards.
        case kModelM30:
        case kModelM35:
            if (protocolKind == kSataBridge) return std::make_unique<CRDSKM30>();
            break;
        case kModelN10:
            if (protocolKind == kNvmeBridge) return std::make_unique<CRDSKN10>();
            break;
        case kModelM40Sense:
        case kModelM40:
        case kModelM40Rugged:
            // The three M40 variants differ here only in the sensor flag, which is true for index
            // 4 and false for 5 and 6.
            if (protocolKind == kNvmeBridge)
                return std::make_unique<CRDSKM40>(index == kModelM40Sense);
            break;
        case kModelM50:
            if (protocolKind == kNvmeBridge) return std::make_unique<CRDSKM50>();
            break;
        default:
            break;
    }
    return nullptr;
}

}  // namespace

bool RDSKModelHolder::CreateModel(const std::string& productText, int protocolKind) {
    // Dropping the old model first means a failed second call cannot leave the previous drive's
    // constants in place.
    m_model.reset();
    m_index = ModelIndexFromProductText(productText);
    // kModelNone is 255, so this one comparison with 8 rejects unknown text before any model is
    // made.
    if (m_index > kModelM35) {
        m_index = kModelNone;
        return false;
    }
    m_model = MakeModel(m_index, protocolKind);
    if (!m_model) {
        m_index = kModelNone;
        return false;
    }
    return true;
}

bool RDSKModelHolder::SetIncompleteModel(std::string& out) {
    // A repeated call fails here, because the first one moved the index from 8 to 9.
    if (!m_model || m_index != kModelM35) return false;
    m_model = std::make_unique<CRDSKM35_Imcomplete>();
    m_index = kModelM35Incomplete;
    out = "M35(Incomplete)";
    return true;
}

uint16_t RDSKModelHolder::GetBridgeAsicId() const {
    // Zero does not prove the holder is empty, since the N10 also stores 0 here; GetModelIndex
    // tells them apart.
    return m_model ? m_model->GetBridgeAsicId() : 0;
}

uint32_t RDSKModelHolder::GetBridgeImageModelId() const {
    return m_model ? m_model->GetBridgeImageModelId() : 0;
}

uint8_t RDSKModelHolder::GetBridgeConfigModelId() const {
    return m_model ? m_model->GetBridgeConfigModelId() : 0;
}

std::string RDSKModelHolder::GetDefaultBridgeFwVersion() const {
    return m_model ? m_model->GetDefaultBridgeFwVersion() : std::string();
}

uint32_t RDSKModelHolder::GetRBufSize() const {
    return m_model ? m_model->GetRBufSize() : 0;
}

// An empty holder rejects even status 1, which every created model accepts.
bool RDSKModelHolder::IsSAreaStatusValid(uint8_t status) const {
    return m_model ? m_model->IsSAreaStatusValid(status) : false;
}

std::string RDSKModelHolder::GetFamilyTag() const {
    return m_model ? m_model->GetFamilyTag() : std::string();
}

bool RDSKModelHolder::RequiresVUEnable() const {
    return m_model ? m_model->RequiresVUEnable() : false;
}

bool RDSKModelHolder::UsesPaddedSerial() const {
    return m_model ? m_model->UsesPaddedSerial() : false;
}

bool RDSKModelHolder::IsRelinkRequired() const {
    return m_model ? m_model->IsRelinkRequired() : false;
}

bool RDSKModelHolder::IsTCGModel() const {
    return m_model ? m_model->IsTCGModel() : false;
}

bool RDSKModelHolder::HasFingerPrintSensor() const {
    return m_model ? m_model->HasFingerPrintSensor() : false;
}

bool RDSKModelHolder::IsM30Family() const {
    return m_model ? m_model->IsM30Family() : false;
}
