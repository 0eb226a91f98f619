// The per-statement engine object: prepares statement texts into query executors and opens the
// row sources of catalog functions.
#pragma once

#include <memory>

#include "dsi/DSIDataEngine.h"

namespace kelvane {
class Interface;
}

namespace KelvaneODBC {

class KCatalogCancel;

class KDataEngine : public Simba::DSI::DSIDataEngine {
public:
    // catalogCancel: the statement's catalog cancel, which catalog functions watch (null: none).
    KDataEngine(Simba::DSI::DSIStatement* statement, kelvane::Interface* interface,
                KCatalogCancel* catalogCancel = nullptr);
    ~KDataEngine() override;

    // Adds the schema prefix, finds the parameter markers and, for SQLPrepare of a statement that
    // returns rows, runs it once (with NULL for every marker, and asking for no rows when
    // APPEND_LIMIT is on) to learn its result columns. Statements that return no rows are not sent
    // to the service before they are executed.
    std::unique_ptr<Simba::DSI::IQueryExecutor> Prepare(const simba_wstring& sqlText) override;

    std::unique_ptr<Simba::DSI::DSIMetadataSource> MakeNewMetadataTable(
        Simba::DSI::DSIMetadataTableID tableId, const Simba::DSI::DSIMetadataRestrictions& restrictions) override;

private:
    std::unique_ptr<Simba::DSI::DSIMetadataSource> MakeMetadataSource(
        Simba::DSI::DSIMetadataTableID tableId, const Simba::DSI::DSIMetadataRestrictions& restrictions);

    kelvane::Interface* m_interface;
    // The statement's catalog cancel (null when none was given).
    KCatalogCancel* m_catalogCancel;
};

}  // namespace KelvaneODBC
