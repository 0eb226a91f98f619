// Exported descriptor functions, and the allocation of application descriptors.
#include "odbc/CallFunnel.h"
#include "odbc/Connection.h"
#include "odbc/DescriptorLifecycle.h"
#include "odbc/Export.h"
#include "odbc/OutputString.h"
#include "odbc/Statement.h"
#include "odbc/StatementSupport.h"

using namespace Simba::ODBC;

namespace {

// Common way in for the exported functions below: the funnel turns h into the Descriptor that body
// receives. SQLCopyDesc uses it for its target only and pins its source itself.
template <class F>
SQLRETURN OnDesc(SQLHDESC h, const char* name, F&& body) {
    return CallFunnel::Run<Descriptor>(h, name, std::forward<F>(body));
}

// Implicit descriptors belong to a statement whose call lock guards them too.
template <class F>
SQLRETURN WithOwnerLocked(Descriptor& d, F&& body) {
    // The lock is held until body has returned its result, so output written inside body is also
    // covered. A descriptor without an owner runs body with no lock added here.
    if (Statement* owner = d.GetOwner()) {
        std::lock_guard<std::recursive_mutex> lock(owner->GetMutex());
        return body();
    }
    return body();
}

// Shared by the narrow and wide SQLGetDescRec. Each null output pointer among the numeric fields
// is skipped, so a caller can ask for just some of them.
SQLRETURN GetRec(Descriptor& d, SQLSMALLINT rec, SQLPOINTER name, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                 SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                 SQLSMALLINT* nullable, bool wide) {
    // Zero is refused before the lookup, while a record that FindRecord doesn't find is no error:
    // it gives SQL_NO_DATA and leaves the outputs untouched.
    if (rec == 0) ThrowKit(KitError::InvalidDescIndex);
    const DescRecord* r = d.FindRecord(rec);
    if (!r) return SQL_NO_DATA;
    if (type) *type = r->type;
    if (subType) *subType = r->datetimeIntervalCode;
    if (length) *length = r->octetLength;
    if (precision) *precision = r->precision;
    if (scale) *scale = r->scale;
    if (nullable) *nullable = r->nullable;
    // The name goes last because its result becomes the result of the whole call; the numeric
    // outputs are already filled by then. Lengths count characters here, whereas ODBC gives
    // SQLGetDescField lengths in bytes: with a two-byte SQLWCHAR, a buffer of 10 characters takes
    // 20 bytes.
    return ReturnText<SQLSMALLINT>(d.GetDiagnostics(), r->name, name, bufferLength, stringLength, wide, LengthUnit::Chars);
}

}  // namespace

// The narrow and W forms differ only in the name given to the funnel and in the last flag, which
// selects wide text.
KELVANE_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                                 SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    return OnDesc(h, "SQLGetDescField", [&](Descriptor& d) {
        return WithOwnerLocked(d, [&] { return d.GetField(rec, field, value, bufferLength, stringLength, false); });
    });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                                  SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    return OnDesc(h, "SQLGetDescFieldW", [&](Descriptor& d) {
        return WithOwnerLocked(d, [&] { return d.GetField(rec, field, value, bufferLength, stringLength, true); });
    });
}

// Makes no check of its own on the descriptor kind or record number, unlike SQLSetDescRec; rec,
// field and value go to SetField as they came.
KELVANE_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                                 SQLINTEGER bufferLength) {
    return OnDesc(h, "SQLSetDescField", [&](Descriptor& d) {
        return WithOwnerLocked(d, [&] { return d.SetField(rec, field, value, bufferLength, false); });
    });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                                  SQLINTEGER bufferLength) {
    return OnDesc(h, "SQLSetDescFieldW", [&](Descriptor& d) {
        return WithOwnerLocked(d, [&] { return d.SetField(rec, field, value, bufferLength, true); });
    });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC h, SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT bufferLength,
                                               SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                               SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                               SQLSMALLINT* nullable) {
    return OnDesc(h, "SQLGetDescRec", [&](Descriptor& d) {
        return WithOwnerLocked(d, [&] {
            return GetRec(d, rec, name, bufferLength, stringLength, type, subType, length, precision, scale, nullable, false);
        });
    });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC h, SQLSMALLINT rec, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                                SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                                SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                                SQLSMALLINT* nullable) {
    return OnDesc(h, "SQLGetDescRecW", [&](Descriptor& d) {
        return WithOwnerLocked(d, [&] {
            return GetRec(d, rec, name, bufferLength, stringLength, type, subType, length, precision, scale, nullable, true);
        });
    });
}

// Sets the numeric fields through SetField, one by one, then stores the three pointers directly in
// the record. The order matters: in ODBC, setting the type can reset length, precision and scale
// to defaults, and setting such fields can unbind the record, so the type comes first and the data
// pointer last.
KELVANE_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT subType,
                                               SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                               SQLLEN* stringLength, SQLLEN* indicator) {
    return OnDesc(h, "SQLSetDescRec", [&](Descriptor& d) {
        return WithOwnerLocked(d, [&]() -> SQLRETURN {
            if (d.GetDescKind() == DescKind::IRD) ThrowKit(KitError::CannotModifyIRD);
            if (rec <= 0) ThrowKit(KitError::InvalidDescIndex);
            // SetField takes integers in its pointer argument, as SQLSetDescField does: a
            // precision of 10 travels as the pointer value 10, not as an address. Going through
            // intptr_t keeps the sign of negative values.
            auto asPtr = [](SQLLEN v) { return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(v)); };
            d.SetField(rec, SQL_DESC_TYPE, asPtr(type), 0, false);
            // The subtype counts only for the two verbose types; with SQL_INTEGER, for instance,
            // subType is ignored.
            if (type == SQL_DATETIME || type == SQL_INTERVAL) d.SetField(rec, SQL_DESC_DATETIME_INTERVAL_CODE, asPtr(subType), 0, false);
            d.SetField(rec, SQL_DESC_OCTET_LENGTH, asPtr(length), 0, false);
            d.SetField(rec, SQL_DESC_PRECISION, asPtr(precision), 0, false);
            d.SetField(rec, SQL_DESC_SCALE, asPtr(scale), 0, false);
            DescRecord& r = d.GetRecord(rec);
            r.octetLengthPtr = stringLength;
            r.indicatorPtr = indicator;
            r.dataPtr = data;
            // A null data pointer leaves the record unbound, so the check waits until there is a
            // buffer to bind.
            if (data && d.IsApplication()) d.CheckConsistency(rec);
            return SQL_SUCCESS;
        });
    });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
    // The pin lives until the function returns, so it spans the whole copy. An invalid source
    // handle ends the call before the target is looked at.
    PinnedHandle srcPin(source, HandleKind::Desc);
    if (!srcPin) return SQL_INVALID_HANDLE;
    auto* src = static_cast<Descriptor*>(srcPin.get());
    return OnDesc(target, "SQLCopyDesc", [&](Descriptor& dst) -> SQLRETURN {
        if (dst.GetDescKind() == DescKind::IRD) ThrowKit(KitError::CannotModifyIRD);
        // Comes after the IRD test, so copying an IRD onto itself still raises the error; for
        // other kinds a self-copy succeeds with no work done.
        if (src == &dst) return SQL_SUCCESS;
        std::unique_lock<std::recursive_mutex> srcLock(src->GetMutex());
        return WithOwnerLocked(dst, [&] {
            if (Statement* owner = src->GetOwner()) {
                // Both descriptors may belong to one statement, as when its ARD is copied to its
                // APD. The same mutex is then locked twice on this thread, which works only
                // because it is recursive.
                std::lock_guard<std::recursive_mutex> lock(owner->GetMutex());
                // Tested under the source owner's lock, so the count seen here is the one the copy
                // works from. An IRD with no records is taken to mean that the statement has not
                // been prepared.
                if (src->GetDescKind() == DescKind::IRD && src->GetCount() == 0) ThrowKit(KitError::StatementNotPrepared);
                dst.CopyFrom(*src);
            } else {
                dst.CopyFrom(*src);
            }
            return SQL_SUCCESS;
        });
    });
}
