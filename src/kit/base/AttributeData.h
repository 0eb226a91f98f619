// A typed property value: what the DSI objects publish (driver and connection properties) and
// what SQLGetInfo / SQLGetConnectAttr hand back to the application.
#pragma once

#include <cstdint>

#include "base/simba_wstring.h"

namespace Simba {
namespace Support {

// Holds one value tagged with its Kind: text lives in m_str, and numbers of every width share the
// signed 64-bit m_num. The Make functions set the tag and the matching member, leaving the other
// at its default. The getters do not check the tag, so callers look at GetKind or IsString first;
// a numeric getter on a string value returns 0.
class AttributeData {
public:
    enum class Kind { WString, Int16, UInt16, Int32, UInt32, UInt64 };

    AttributeData() = default;
    static AttributeData MakeWString(const simba_wstring& v) { AttributeData a; a.m_kind = Kind::WString; a.m_str = v; return a; }
    static AttributeData MakeInt16(int16_t v) { return MakeNum(Kind::Int16, v); }
    static AttributeData MakeUInt16(uint16_t v) { return MakeNum(Kind::UInt16, v); }
    static AttributeData MakeInt32(int32_t v) { return MakeNum(Kind::Int32, v); }
    static AttributeData MakeUInt32(uint32_t v) { return MakeNum(Kind::UInt32, v); }
    // Values above INT64_MAX are stored as negative numbers with the same bits; GetUInt64Value
    // casts them back, while GetAsInt64 shows them negative.
    static AttributeData MakeUInt64(uint64_t v) { return MakeNum(Kind::UInt64, static_cast<int64_t>(v)); }

    Kind GetKind() const { return m_kind; }
    bool IsString() const { return m_kind == Kind::WString; }
    const simba_wstring& GetWStringValue() const { return m_str; }
    // The narrower getters keep only the low bits: 65535 made as UInt16 reads as -1 here.
    int16_t GetInt16Value() const { return static_cast<int16_t>(m_num); }
    uint16_t GetUInt16Value() const { return static_cast<uint16_t>(m_num); }
    int32_t GetInt32Value() const { return static_cast<int32_t>(m_num); }
    uint32_t GetUInt32Value() const { return static_cast<uint32_t>(m_num); }
    uint64_t GetUInt64Value() const { return static_cast<uint64_t>(m_num); }
    // The numeric value whatever its width.
    int64_t GetAsInt64() const { return m_num; }

private:
    static AttributeData MakeNum(Kind k, int64_t v) { AttributeData a; a.m_kind = k; a.m_num = v; return a; }
    // A default-constructed object is therefore a UInt32 zero, not an empty string.
    Kind m_kind = Kind::UInt32;
    int64_t m_num = 0;
    simba_wstring m_str;
};

}  // namespace Support
}  // namespace Simba

using Simba::Support::AttributeData;
