#include "win32/DesktopDialogHost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "DialogProtocol.h"
#include "win32/Dialogs.h"

extern char** environ;

namespace Simba {
namespace Win32 {

namespace {

using KelvaneDialogProtocol::Join;
using KelvaneDialogProtocol::Split;
using Simba::Support::simba_wstring;
using Words = std::vector<std::string>;

// How long the helper may take to open the display and answer the handshake, counted from its
// start whatever it sends before its answer.
constexpr int kHandshakeLimitMs = 15000;
// How long the helper may stay silent (it says "alive" every second) before it counts as hung; also
// how long one line may wait for the helper to take it.
constexpr int kHangLimitMs = 10000;
// How much of what the helper sends is read ahead while a line waits to be taken (far more than a
// person's input; a helper that sends more and does not read is left to the write limit).
constexpr std::size_t kReadAheadLimit = 4u << 20;
// The longest line the helper may send: its input events and answers are short, so a line that
// grows past this without its newline comes from a helper gone wrong, and is not held any further.
constexpr std::size_t kLineLimit = 4u << 20;

std::string HandleWord(HWND h) { return std::to_string(reinterpret_cast<std::uintptr_t>(h)); }

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One running helper and the socket to it.
class HelperChannel {
public:
    ~HelperChannel() { Stop(); }

    bool Start(const std::string& path, std::string& why) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            why = std::string("no socket for the dialog helper: ") + std::strerror(errno);
            return false;
        }
        m_fd = sv[0];
        // The helper's end goes to descriptor 3 in the child only; here it stays close-on-exec and
        // above 3, so dup2 always makes a fresh descriptor without close-on-exec.
        int theirs = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
        close(sv[1]);
        if (theirs < 0) {
            why = std::string("no socket for the dialog helper: ") + std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, theirs, KelvaneDialogProtocol::kSocketFd);
        posix_spawn_file_actions_addclosefrom_np(&actions, KelvaneDialogProtocol::kSocketFd + 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // The child starts with default signal handling whatever the application set.
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attr, &all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        // Only the program's own path: no dialog text ever goes into argv or the environment.
        std::string program = path;
        char* argv[] = {&program[0], nullptr};
        int rc = posix_spawn(&m_pid, path.c_str(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(theirs);
        if (rc != 0) {
            m_pid = -1;
            why = "the dialog helper " + path + " cannot be started: " + std::strerror(rc);
            return false;
        }
        Words reply;
        if (!Send({"hello", std::to_string(KelvaneDialogProtocol::kVersion)}) ||
            !Read(reply, kHandshakeLimitMs, Limit::Total)) {
            why = "the dialog helper did not start: " + (m_error.empty() ? std::string("no answer") : m_error);
            return false;
        }
        if (reply.size() >= 2 && reply[0] == "error") {
            why = "the dialog helper cannot show a window: " + reply[1];
            return false;
        }
        if (reply.empty() || reply[0] != "ready") {
            why = "the dialog helper did not start: unexpected answer";
            return false;
        }
        return true;
    }

    // Writes one line; false when the helper is gone or has not taken all of it within kHangLimitMs.
    bool Send(const Words& words) {
        if (m_fd < 0) return false;
        std::string line = Join(words) + "\n";
        std::size_t done = 0;
        int64_t deadline = NowMs() + kHangLimitMs;
        while (done < line.size()) {
            // MSG_NOSIGNAL: a helper that is gone must not raise SIGPIPE in the application.
            ssize_t n = send(m_fd, line.data() + done, line.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!AwaitRoom(deadline)) return false;
                continue;
            }
            m_error = "the dialog helper is gone";
            return false;
        }
        return true;
    }

    // The next line other than "alive"; false when the helper is gone or the limit passes. With
    // Limit::Silence each "alive" starts the limit again; with Limit::Total it runs from the call.
    enum class Limit { Silence, Total };
    bool Read(Words& words, int limitMs, Limit limit = Limit::Silence) {
        int64_t deadline = NowMs() + limitMs;
        for (;;) {
            std::size_t eol = m_buffer.find('\n', m_scanned);
            if (eol != std::string::npos) {
                // "alive" comes every second, and by the thousand once read ahead: the bare word is
                // told apart without splitting the line.
                bool alive = m_buffer.compare(m_start, eol - m_start, "alive") == 0;
                if (!alive) {
                    words = Split(m_buffer.substr(m_start, eol - m_start));
                    alive = !words.empty() && words[0] == "alive";
                }
                Consume(eol + 1);
                if (!alive) return true;
                if (limit == Limit::Silence) deadline = NowMs() + limitMs;
                continue;
            }
            // Nothing up to the end holds a newline: the next search starts where this one ended.
            m_scanned = m_buffer.size();
            if (Unread() > kLineLimit) {
                m_error = "the dialog helper sent a line longer than " + std::to_string(kLineLimit >> 20) + " MiB";
                m_hung = true;
                return false;
            }
            if (m_fd < 0) return false;
            int64_t left = deadline - NowMs();
            if (left <= 0) {
                m_error = limit == Limit::Silence ? std::string("the dialog helper stopped answering")
                                                  : "no answer within " + std::to_string(limitMs / 1000) + " seconds";
                m_hung = true;
                return false;
            }
            pollfd p{m_fd, POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) continue;
            if (!Receive()) return false;
        }
    }

    const std::string& Error() const { return m_error; }

    void Stop() {
        if (m_fd >= 0) {
            if (!m_hung) Send({"quit"});
            close(m_fd);
            m_fd = -1;
        }
        if (m_pid > 0) {
            // The helper exits when its socket closes; one that does not is killed, and a hung one
            // at once.
            int status = 0;
            int64_t deadline = m_hung ? 0 : NowMs() + 2000;
            while (waitpid(m_pid, &status, WNOHANG) == 0) {
                if (NowMs() >= deadline) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_pid = -1;
        }
    }

private:
    std::size_t Unread() const { return m_buffer.size() - m_start; }

    // Marks m_buffer up to `end` as read. The read head is dropped only once it is all there is or
    // more than half the buffer, so moving the rest costs no more than what was read before it:
    // many short lines read ahead are worked through in time linear in their size.
    void Consume(std::size_t end) {
        m_start = end;
        m_scanned = end;
        if (m_start == m_buffer.size()) {
            m_buffer.clear();
        } else if (m_start > m_buffer.size() / 2) {
            m_buffer.erase(0, m_start);
        } else {
            return;
        }
        m_start = 0;
        m_scanned = 0;
    }

    // Reads what the socket holds into m_buffer; false when the helper is gone.
    bool Receive() {
        char chunk[4096];
        ssize_t n = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            m_error = "the dialog helper ended or its window was closed from outside";
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Waits until the socket takes more of a line, at most until `deadline`. What the helper sends
    // meanwhile is read ahead for Read: a helper sending input may itself wait for the driver to
    // read before it reads again, and both would wait for ever. Its "alive" does not extend the
    // wait: a helper that keeps talking but takes nothing is hung.
    bool AwaitRoom(int64_t deadline) {
        for (;;) {
            int64_t left = deadline - NowMs();
            if (left <= 0) {
                m_error = "the dialog helper stopped reading";
                m_hung = true;
                return false;
            }
            short events = POLLOUT;
            if (Unread() < kReadAheadLimit) events |= POLLIN;
            pollfd p{m_fd, events, 0};
            int r = poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) continue;
            // Room, a closed socket or an error: the next send tells which.
            if (!(p.revents & POLLIN) || (p.revents & POLLOUT)) return true;
            if (!Receive()) return false;
        }
    }

    int m_fd = -1;
    pid_t m_pid = -1;
    bool m_hung = false;  // silent, not reading past its limit or sending too long a line: killed without waiting
    std::string m_buffer;
    std::size_t m_start = 0;    // where the lines not yet read begin in m_buffer
    std::size_t m_scanned = 0;  // m_buffer holds no newline from m_start up to here
    std::string m_error;
};

// This thread's helper, how many of its dialogs are open, and why it failed.
struct Session {
    std::unique_ptr<HelperChannel> channel;
    int depth = 0;
    bool failed = false;
    long serial = 0;  // the last input event applied
};
thread_local Session t_session;
thread_local std::string t_failure;

void Fail(const std::string& why) {
    if (!t_session.failed) t_failure = why;
    t_session.failed = true;
    t_session.channel.reset();
}

// The helper of this thread, started when needed; null after a failure inside the current
// outermost dialog (the person is gone, so nothing more is shown).
HelperChannel* Channel(const std::string& path) {
    if (t_session.failed) return nullptr;
    if (!t_session.channel) {
        auto channel = std::make_unique<HelperChannel>();
        std::string why;
        if (!channel->Start(path, why)) {
            Fail(why);
            return nullptr;
        }
        t_session.channel = std::move(channel);
    }
    return t_session.channel.get();
}

bool SendOrFail(const Words& words) {
    if (!t_session.channel) return false;
    if (t_session.channel->Send(words)) return true;
    Fail(t_session.channel->Error());
    return false;
}

// Ends the session once nothing of this thread is shown.
void EndIdleSession() {
    if (t_session.depth > 0) return;
    t_session.channel.reset();
    t_session.failed = false;
    t_session.serial = 0;
}

// Something of this thread is shown for the life of this object; the helper ends with the last.
struct SessionUse {
    SessionUse() { ++t_session.depth; }
    ~SessionUse() {
        --t_session.depth;
        EndIdleSession();
    }
    SessionUse(const SessionUse&) = delete;
    SessionUse& operator=(const SessionUse&) = delete;
};

const char* KindWord(ControlKind kind) {
    switch (kind) {
        case ControlKind::Label: return "label";
        case ControlKind::GroupBox: return "group";
        case ControlKind::Edit: return "edit";
        case ControlKind::Button: return "button";
        case ControlKind::CheckBox: return "check";
        case ControlKind::RadioButton: return "radio";
        case ControlKind::ComboBox: return "combo";
        case ControlKind::ListBox: return "list";
    }
    return "label";
}

std::string Flags(const ControlTemplate& c) {
    std::string f;
    bool edit = c.kind == ControlKind::Edit;
    if (edit && (c.style & ES_PASSWORD)) f += 'p';
    if (edit && (c.style & ES_MULTILINE)) f += 'm';
    if (edit && (c.style & ES_READONLY)) f += 'r';
    if (edit && (c.style & ES_NUMBER)) f += 'n';
    if (c.kind == ControlKind::Button && (c.style & 0xF) == BS_DEFPUSHBUTTON) f += 'd';
    if (c.style & WS_TABSTOP) f += 't';
    return f.empty() ? "-" : f;
}

bool Describe(HWND dialog) {
    const DialogTemplate* tpl = FindDialogTemplate(GetDialogTemplateId(dialog));
    std::vector<HWND> controls = GetDialogControls(dialog);
    if (!tpl || tpl->controls.size() != controls.size()) {
        Fail("dialog " + std::to_string(GetDialogTemplateId(dialog)) + " has no template to draw it from");
        return false;
    }
    std::string h = HandleWord(dialog);
    HWND owner = GetWindow(dialog, GW_OWNER);
    if (!SendOrFail({"dialog", h, owner ? HandleWord(owner) : "0", std::to_string(tpl->cx), std::to_string(tpl->cy),
                     GetWindowTextW(dialog).GetAsUTF8()}))
        return false;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlTemplate& c = tpl->controls[i];
        if (!SendOrFail({"control", h, std::to_string(i), KindWord(c.kind), std::to_string(c.id), std::to_string(c.x),
                         std::to_string(c.y), std::to_string(c.cx), std::to_string(c.cy), Flags(c), c.text}))
            return false;
    }
    return true;
}

// Sends the state of every control of `dialog` (after the input events up to t_session.serial).
bool Refresh(HWND dialog) {
    std::string h = HandleWord(dialog);
    if (!SendOrFail({"refresh", h, std::to_string(t_session.serial)})) return false;
    if (!SendOrFail({"title", h, GetWindowTextW(dialog).GetAsUTF8()})) return false;
    std::vector<HWND> controls = GetDialogControls(dialog);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        HWND c = controls[i];
        ControlKind kind = ControlKind::Label;
        GetControlKind(c, kind);
        long selection = -1, limit = 0, checked = 0;
        if (kind == ControlKind::ComboBox) selection = static_cast<long>(SendMessageW(c, CB_GETCURSEL, 0, 0));
        if (kind == ControlKind::ListBox) selection = static_cast<long>(SendMessageW(c, LB_GETCURSEL, 0, 0));
        if (kind == ControlKind::Edit) limit = static_cast<long>(SendMessageW(c, EM_GETLIMITTEXT, 0, 0));
        if (kind == ControlKind::CheckBox || kind == ControlKind::RadioButton)
            checked = SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        Words w = {"state", h, std::to_string(i), IsWindowEnabled(c) ? "1" : "0", IsWindowVisible(c) ? "1" : "0",
                   std::to_string(checked), std::to_string(selection), std::to_string(limit),
                   GetWindowTextW(c).GetAsUTF8()};
        for (const simba_wstring& item : GetListItems(c)) w.push_back(item.GetAsUTF8());
        if (!SendOrFail(w)) return false;
    }
    return true;
}

long Number(const std::string& word) {
    char* end = nullptr;
    long v = std::strtol(word.c_str(), &end, 10);
    return end && *end == 0 ? v : -1;
}

// Applies one input event of the helper to `dialog` through the layer's user-input functions,
// which refuse input to controls that are disabled or hidden (a stale event loses nothing).
void Apply(HWND dialog, const Words& e) {
    if (e.size() < 3 || Number(e[1]) <= 0) return;
    t_session.serial = Number(e[1]);
    if (e[2] != HandleWord(dialog)) return;
    std::vector<HWND> controls = GetDialogControls(dialog);
    HWND control = nullptr;
    if (e.size() >= 4) {
        long index = Number(e[3]);
        if (index >= 0 && static_cast<std::size_t>(index) < controls.size()) control = controls[static_cast<std::size_t>(index)];
    }
    std::string why;
    if (e[0] == "close") {
        UserClose(dialog, why);
    } else if (e[0] == "typed" && control && e.size() >= 5) {
        UserType(control, simba_wstring(e[4]), why);
    } else if (e[0] == "clicked" && control) {
        UserClick(control, why);
    } else if (e[0] == "chose" && control && e.size() >= 5) {
        long item = Number(e[4]);
        if (item >= 0) UserChoose(control, static_cast<int>(item), why);
    }
}

// Waits for the answer to a message box or folder browser; events for dialogs are dropped (the
// helper shows the box modal over them).
bool WaitAnswer(const char* verb, Words& answer) {
    for (;;) {
        if (!t_session.channel) return false;
        if (!t_session.channel->Read(answer, kHangLimitMs)) {
            Fail(t_session.channel->Error());
            return false;
        }
        if (!answer.empty() && answer[0] == verb) return true;
        if (answer.size() >= 2 && Number(answer[1]) > 0) t_session.serial = Number(answer[1]);
    }
}

std::string HelperBesideLibrary() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&SelectDesktopDialogHost), &info) || !info.dli_fname) return std::string();
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return std::string();
    std::string dir(resolved);
    std::size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1) + kDialogHelperName;
}

bool IsProgram(const std::string& path) {
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindHelper() {
    std::string beside = HelperBesideLibrary();
    if (IsProgram(beside)) return beside;
#ifdef KELVANE_HELPER_DIR
    std::string installed = std::string(KELVANE_HELPER_DIR) + "/" + kDialogHelperName;
    if (IsProgram(installed)) return installed;
#endif
    return std::string();
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

}  // namespace

void DesktopDialogHost::RunModal(HWND dialog) {
    SessionUse use;
    if (!Channel(m_helper) || !Describe(dialog) || !Refresh(dialog) || !SendOrFail({"show", HandleWord(dialog)})) {
        EndDialog(dialog, 0);
        return;
    }
    while (!IsDialogEnded(dialog)) {
        Words event;
        if (!t_session.channel) break;  // a nested dialog lost the helper
        if (!t_session.channel->Read(event, kHangLimitMs)) {
            Fail(t_session.channel->Error());
            break;
        }
        Apply(dialog, event);
        if (!IsDialogEnded(dialog) && t_session.channel) Refresh(dialog);
    }
    if (t_session.failed) {
        EndDialog(dialog, 0);
        return;
    }
    SendOrFail({"destroy", HandleWord(dialog)});
}

int DesktopDialogHost::MessageBox(HWND, const simba_wstring& text, const simba_wstring& caption, UINT type) {
    SessionUse use;
    Words answer;
    if (!Channel(m_helper) || !SendOrFail({"message", std::to_string(type), caption.GetAsUTF8(), text.GetAsUTF8()}) ||
        !WaitAnswer("answer", answer) || answer.size() < 2)
        return 0;
    long button = Number(answer[1]);
    return button == IDOK || button == IDCANCEL || button == IDYES || button == IDNO ? static_cast<int>(button) : 0;
}

bool DesktopDialogHost::BrowseForFolder(HWND, const simba_wstring& title, simba_wstring& folder) {
    SessionUse use;
    Words answer;
    if (!Channel(m_helper) || !SendOrFail({"browse", title.GetAsUTF8()}) || !WaitAnswer("folder", answer) ||
        answer.size() < 2 || answer[1].empty())
        return false;
    folder = simba_wstring(answer[1]);
    return true;
}

void DesktopDialogHost::SetBusy(bool busy) {
    if (t_session.channel) SendOrFail({"busy", busy ? "1" : "0"});
}

bool SelectDesktopDialogHost(std::string& why) {
    std::shared_ptr<DialogHost> current = GetDialogHost();
    bool ours = dynamic_cast<NoDialogHost*>(current.get()) || dynamic_cast<DesktopDialogHost*>(current.get());
    if (!ours) return current->CanShowDialogs();
    if (!HasDisplay()) {
        why = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        SetDialogHost(nullptr);
        return false;
    }
    std::string helper = FindHelper();
    if (helper.empty()) {
        why = std::string("the dialog helper ") + kDialogHelperName +
              " is not installed (install the package kelvaneodbc-gtk)";
        SetDialogHost(nullptr);
        return false;
    }
    auto desktop = std::dynamic_pointer_cast<DesktopDialogHost>(current);
    if (!desktop || desktop->HelperPath() != helper) SetDialogHost(std::make_shared<DesktopDialogHost>(helper));
    return true;
}

bool TakeDialogFailure(std::string& why) {
    if (t_failure.empty()) return false;
    why = t_failure;
    t_failure.clear();
    return true;
}

}  // namespace Win32
}  // namespace Simba
