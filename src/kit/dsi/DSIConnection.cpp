/*
 * Supplies the default behaviour a concrete connection inherits: a keyed property store, helpers
 * that check and fetch settings, and refusals for transactions. The Verify helpers record gaps in
 * a response map without failing, while GetRequiredSetting raises an error, so verification comes
 * before fetching. Setting keys are found without regard to letter case because the maps order
 * them that way.
 */
#include "dsi/DSIConnection.h"

#include "base/KitError.h"
#include "dsi/DSIMessageSource.h"

namespace Simba {
namespace DSI {

using Simba::Support::DIAG_INVALID_AUTH_SPEC;
using Simba::Support::DIAG_DRIVER_NOT_CAPABLE;

DSIConnection::DSIConnection(DSIEnvironment* env, bool applyDefaults) : m_env(env) {
    // Runs before a derived constructor's body, so a driver can still overwrite these values with
    // SetProperty.
    if (applyDefaults) DSIPropertyUtilities::SetCatalogSupport(this, true);
}

bool DSIConnection::IsSensitiveSetting(const simba_wstring& key) {
    return key.IsEqual("UID", false) || key.IsEqual("PWD", false);
}

bool DSIConnection::PromptDialog(DSIConnSettingResponseMap&, DSIConnSettingRequestMap&, void*, PromptType) {
    return false;
}

void DSIConnection::ToNativeSQL(const simba_wstring& in, simba_wstring& out) { out = in; }

void DSIConnection::BeginTransaction() {
    ThrowKit(KitError::FuncNotSupported, {"BeginTransaction"});
}
void DSIConnection::Commit() {
    ThrowKit(KitError::FuncNotSupported, {"Commit"});
}
void DSIConnection::Rollback() {
    ThrowKit(KitError::FuncNotSupported, {"Rollback"});
}

void DSIConnection::SetProperty(uint32_t key, const AttributeData& value) { m_properties[key] = value; }

// The pointer refers to the stored entry: a later SetProperty for the same key changes the value
// seen through it.
const AttributeData* DSIConnection::GetProperty(uint32_t key) const {
    auto it = m_properties.find(key);
    return it == m_properties.end() ? nullptr : &it->second;
}

void DSIConnection::VerifyRequiredSetting(const simba_wstring& key, const DSIConnSettingRequestMap& in,
                                          DSIConnSettingResponseMap& out) {
    auto it = in.find(key);
    // A present but empty value counts as missing here, whereas VerifyOptionalSetting accepts an
    // empty value as given.
    if (it == in.end() || it->second.GetWStringValue().IsEmpty()) {
        DSIConnSettingResponse r;
        r.required = true;
        r.label = key;
        out[key] = r;
    }
}

void DSIConnection::VerifyOptionalSetting(const simba_wstring& key, const DSIConnSettingRequestMap& in,
                                          DSIConnSettingResponseMap& out) {
    if (in.find(key) == in.end()) {
        DSIConnSettingResponse r;
        r.required = false;
        r.label = key;
        out[key] = r;
    }
}

const ConnSettingValue& DSIConnection::GetRequiredSetting(const simba_wstring& key, const DSIConnSettingRequestMap& in) {
    auto it = in.find(key);
    // Only absence is an error; an empty value is returned as it is. The result refers into the
    // caller's map and must not outlive that entry.
    if (it == in.end()) ThrowKit(KitError::DSIReqSettingNotFound, {key});
    return it->second;
}

const ConnSettingValue* DSIConnection::GetOptionalSetting(const simba_wstring& key, const DSIConnSettingRequestMap& in) {
    auto it = in.find(key);
    return it == in.end() ? nullptr : &it->second;
}

// Turning support off stores "N", empty texts and zeros instead of removing the keys, so
// GetProperty still finds an answer and the lookup does not move on to the driver's properties.
void DSIPropertyUtilities::SetCatalogSupport(DSIConnection* conn, bool supported) {
    conn->SetProperty(DSI_CONN_CATALOG_NAME, AttributeData::MakeWString(supported ? "Y" : "N"));
    conn->SetProperty(DSI_CONN_CATALOG_TERM, AttributeData::MakeWString(supported ? "catalog" : ""));
    conn->SetProperty(DSI_CONN_CATALOG_USAGE,
                      AttributeData::MakeUInt32(supported ? (SQL_CU_DML_STATEMENTS | SQL_CU_PROCEDURE_INVOCATION |
                                                             SQL_CU_TABLE_DEFINITION | SQL_CU_INDEX_DEFINITION |
                                                             SQL_CU_PRIVILEGE_DEFINITION)
                                                          : 0));
    conn->SetProperty(DSI_CONN_CATALOG_NAME_SEPARATOR, AttributeData::MakeWString(supported ? "." : ""));
    conn->SetProperty(DSI_CONN_CATALOG_LOCATION, AttributeData::MakeUInt16(supported ? SQL_CL_START : 0));
    conn->SetProperty(DSI_CONN_MAX_CATALOG_NAME_LEN, AttributeData::MakeUInt16(supported ? 128 : 0));
}

}  // namespace DSI
}  // namespace Simba
