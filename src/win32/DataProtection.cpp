#include "win32/DataProtection.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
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

[[noreturn]] void ThrowUnsafe(const std::string& path, const std::string& why) {
    throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KKeyFileUnsafe", {simba_wstring(path), simba_wstring(why)});
}

// Why the open key file `st` describes may not serve as the key of `scope`, or empty. The user's
// key must be a regular file of this user that no one else may read or write; the machine key, a
// regular file that only its owner may change.
std::string KeyFileProblem(ProtectionScope scope, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (scope == ProtectionScope::User) {
        if (st.st_uid != ::geteuid()) return "it belongs to another user";
        if ((st.st_mode & 077) != 0) return "its mode lets other users read or change it (it must be 0600)";
    } else if ((st.st_mode & 022) != 0) {
        return "its mode lets other users change it";
    }
    return std::string();
}

// Reads the key of `scope`: false when the file does not exist or is shorter than a key. A file
// that is not safe to use raises KKeyFileUnsafe naming it. The file is opened without blocking (a
// FIFO there must not hang the caller) and, for the user's key, without following a link; what
// was opened is checked with fstat before a byte is read.
bool ReadKey(ProtectionScope scope, std::vector<unsigned char>& key) {
    std::string path = KeyPath(scope);
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (scope == ProtectionScope::User ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        if (errno == ELOOP) ThrowUnsafe(path, "it is a symbolic link");
        return false;
    }
    struct stat st {};
    std::string problem = ::fstat(fd, &st) != 0 ? std::string("its status cannot be read") : KeyFileProblem(scope, st);
    if (!problem.empty()) {
        ::close(fd);
        ThrowUnsafe(path, problem);
    }
    key.assign(kKeySize, 0);
    std::size_t got = 0;
    while (got < kKeySize) {
        ssize_t n = ::read(fd, key.data() + got, kKeySize - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == kKeySize;
}

bool CreateKey(ProtectionScope scope, std::vector<unsigned char>& key) {
    key.assign(kKeySize, 0);
    if (RAND_bytes(key.data(), static_cast<int>(kKeySize)) != 1) return false;
    std::string path = KeyPath(scope);
    bool user = scope == ProtectionScope::User;
    if (user) {
        // The user's key is made only in a folder of that user: elsewhere another user could
        // replace it.
        std::size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()))
            ThrowUnsafe(path, "its folder " + folder + " belongs to another user");
    }
    // Created once, never overwritten: values protected with it must stay readable. The user's key
    // is for that user alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, user ? 0600 : 0644);
    if (fd < 0) return errno == EEXIST && ReadKey(scope, key);  // another process made it first
    bool ok = (!user || ::fchmod(fd, 0600) == 0) &&
              ::write(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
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
