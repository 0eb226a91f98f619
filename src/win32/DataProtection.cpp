#include "win32/DataProtection.h"

#include <fcntl.h>
#include <pwd.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "base/Base64.h"
#include "base/ErrorException.h"
#include "win32/RegistryIni.h"
#include "win32/DriverComponent.h"

namespace Simba {
namespace Support {

namespace {
const char kMachineMarker[] = "KVPROT1:";
const char kUserMarker[] = "KVUSER1:";
constexpr std::size_t kMarkerLength = sizeof(kMachineMarker) - 1;
static_assert(sizeof(kMachineMarker) == sizeof(kUserMarker), "markers of one length");
const std::size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::string KeyPath(ProtectionScope scope) { return scope == ProtectionScope::User ? GetUserKeyPath() : GetMachineKeyPath(); }

bool ReadKey(ProtectionScope scope, std::vector<unsigned char>& key) {
    std::ifstream f(KeyPath(scope), std::ios::binary);
    if (!f) return false;
    key.assign(kKeySize, 0);
    f.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(kKeySize));
    return static_cast<std::size_t>(f.gcount()) == kKeySize;
}

bool CreateKey(ProtectionScope scope, std::vector<unsigned char>& key) {
    key.assign(kKeySize, 0);
    if (RAND_bytes(key.data(), static_cast<int>(kKeySize)) != 1) return false;
    std::string path = KeyPath(scope);
    // Created once, never overwritten: values protected with it must stay readable. The user's key
    // is for that user alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, scope == ProtectionScope::User ? 0600 : 0644);
    if (fd < 0) return ReadKey(scope, key);  // another process made it first
    bool ok = ::write(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
    ok = ::close(fd) == 0 && ok;
    return ok;
}

}  // namespace

std::string GetMachineKeyPath() {
    std::string settings = RegistryConfigurationReader::GetSettingsFilePath();
    std::size_t slash = settings.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : settings.substr(0, slash);
    if (folder.empty()) folder = "/";
    return folder + (folder.back() == '/' ? "" : "/") + "kelvaneodbc.key";
}

std::string GetUserKeyPath() {
    std::string ini;
    if (const char* e = std::getenv("ODBCINI"); e && *e) {
        ini = e;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            struct passwd* pw = getpwuid(getuid());
            home = pw && pw->pw_dir ? pw->pw_dir : "/";
        }
        ini = std::string(home) + "/.odbc.ini";
    }
    std::size_t slash = ini.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : ini.substr(0, slash);
    if (folder.empty()) folder = "/";
    return folder + (folder.back() == '/' ? "" : "/") + ".kelvaneodbc.key";
}

bool IsProtectedValue(const simba_wstring& value) {
    return value.StartsWith(kMachineMarker) || value.StartsWith(kUserMarker);
}

simba_wstring UnprotectValue(const simba_wstring& value, const simba_wstring& settingName) {
    if (!IsProtectedValue(value)) return value;
    auto fail = [&]() { return ErrorException(DIAG_INVALID_AUTH_SPEC_SETTING, KELVANE_COMPONENT_ID, "KProtectedValueUnreadable", {settingName}); };
    std::vector<unsigned char> blob, key;
    ProtectionScope scope = value.StartsWith(kUserMarker) ? ProtectionScope::User : ProtectionScope::Machine;
    if (!Base64Decode(value.Substr(kMarkerLength).GetAsUTF8(), blob) || blob.size() < kNonceSize + kTagSize)
        throw fail();
    if (!ReadKey(scope, key)) throw fail();
    std::size_t textLen = blob.size() - kNonceSize - kTagSize;
    std::vector<unsigned char> plain(textLen + 1);
    CipherCtx c;
    int n = 0, fin = 0;
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), blob.data()) == 1 &&
              EVP_DecryptUpdate(c.ctx, plain.data(), &n, blob.data() + kNonceSize, static_cast<int>(textLen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                  blob.data() + kNonceSize + textLen) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, plain.data() + n, &fin) == 1;
    if (!ok) throw fail();
    return simba_wstring::FromUtf8(reinterpret_cast<const char*>(plain.data()), static_cast<std::size_t>(n + fin));
}

simba_wstring ProtectValue(const simba_wstring& plain, ProtectionScope scope) {
    if (plain.IsEmpty()) return plain;
    auto fail = []() { return ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KProtectFailed"); };
    std::vector<unsigned char> key;
    if (!ReadKey(scope, key) && !CreateKey(scope, key)) throw fail();
    std::string text = plain.GetAsUTF8();
    std::vector<unsigned char> blob(kNonceSize + text.size() + kTagSize);
    if (RAND_bytes(blob.data(), static_cast<int>(kNonceSize)) != 1) throw fail();
    CipherCtx c;
    int n = 0, fin = 0;
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), blob.data()) == 1 &&
              EVP_EncryptUpdate(c.ctx, blob.data() + kNonceSize, &n, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size())) == 1 &&
              EVP_EncryptFinal_ex(c.ctx, blob.data() + kNonceSize + n, &fin) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                  blob.data() + kNonceSize + text.size()) == 1;
    if (!ok) throw fail();
    return simba_wstring(std::string(scope == ProtectionScope::User ? kUserMarker : kMachineMarker) +
                         Base64Encode(blob.data(), blob.size()));
}

}  // namespace Support
}  // namespace Simba
