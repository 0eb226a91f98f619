/*
 * Runs a Python service emulator as a child process and talks to it over HTTP. Get starts it when
 * no child is recorded: Start makes a temporary directory, forks, reads one line from the child's
 * standard output and builds from it the endpoint that Control addresses. Reset and Requests both
 * go through Control. A global gtest environment calls Stop after the tests, which ends the child
 * and deletes its directory.
 */
#include "EmulatorProcess.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace setuptest {

namespace {

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

class EmulatorEnvironment : public ::testing::Environment {
public:
    void TearDown() override { Emulator::Get().Stop(); }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new EmulatorEnvironment);

}  // namespace

Emulator& Emulator::Get() {
    // Allocated and never deleted, so no destructor runs at exit; the cleanup is left to Stop.
    static Emulator* emulator = new Emulator();
    if (emulator->m_pid <= 0) emulator->Start();
    return *emulator;
}

void Emulator::Start() {
    char dirTemplate[] = "/tmp/kelvane-setup-XXXXXX";
    if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
    m_dataDir = dirTemplate;
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        // The emulator ends with the test process, also when that one crashes, and keeps none of
        // its output streams open.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        close(out[0]);
        std::string errors = m_dataDir + "/emulator.log";
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) dup2(err, 2);
        std::string script = std::string(KELVANE_FAKES_DIR) + "/emulator.py";
        std::string data = m_dataDir + "/data";
        execl("/usr/bin/python3", "python3", script.c_str(), "--token", m_token.c_str(), "--data-dir", data.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its copy of the write end, or the read loop below would never see end
    // of file when the child exits without printing a line.
    close(out[1]);
    m_pid = pid;
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    std::smatch m;
    // A first line holding "http": 8123 gives an endpoint on port 8123; a line without such a
    // number, or none at all, throws.
    if (!std::regex_search(line, m, std::regex("\"http\": (\\d+)")))
        throw std::runtime_error("the emulator did not start: " + line);
    m_endpoint = "http://127.0.0.1:" + std::string(m[1]);
}

void Emulator::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    // Makes a second Stop do nothing and lets the next Get start a new child.
    m_pid = -1;
    std::error_code ignored;
    std::filesystem::remove_all(m_dataDir, ignored);
}

rapidjson::Document Emulator::Control(const std::string& method, const std::string& what, const std::string& json) {
    CURL* h = curl_easy_init();
    std::string answer;
    std::string url = m_endpoint + "/_control/" + what;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // An empty proxy string makes libcurl ignore the proxy environment variables, so the request
    // goes straight to the local port.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (!json.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) throw std::runtime_error("control request failed: " + std::string(curl_easy_strerror(rc)));
    rapidjson::Document d;
    d.Parse(answer.c_str());
    return d;
}

void Emulator::Reset() { Control("POST", "reset"); }

rapidjson::Document Emulator::Requests() {
    rapidjson::Document log = Control("GET", "log");
    rapidjson::Document entries;
    // Copied with the result's own allocator, because the memory behind log ends with this
    // function.
    entries.CopyFrom(log["entries"], entries.GetAllocator());
    return entries;
}

}  // namespace setuptest
