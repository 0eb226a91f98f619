#include "S3Peers.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace s3test {

namespace {

Peers g_peers;
std::string g_workdir;
pid_t g_child = -1;
int g_childStdin = -1;

int ReadPort(const std::string& line, const char* name) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(std::string("\"") + name + "\": (\\d+)")))
        throw std::runtime_error("no " + std::string(name) + " in " + line);
    return std::stoi(m[1]);
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

class PeersEnvironment : public ::testing::Environment {
public:
    void TearDown() override { StopPeers(); }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

}  // namespace

const Peers& StartPeers() {
    if (g_child > 0) return g_peers;
    char dirTemplate[] = "/tmp/kelvane-s3-XXXXXX";
    if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
    g_workdir = dirTemplate;
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        std::string script = std::string(KELVANE_FAKES_DIR) + "/s3peers.py";
        execl("/usr/bin/python3", "python3", script.c_str(), "--dir", dirTemplate, "--fill", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    g_child = pid;
    g_childStdin = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    g_peers.s3rverPort = ReadPort(line, "s3rver_port");
    g_peers.frontPort = ReadPort(line, "front_port");
    std::smatch m;
    if (std::regex_search(line, m, std::regex("\"ca_dir\": \"([^\"]+)\""))) g_peers.caDir = m[1];
    return g_peers;
}

void StopPeers() {
    if (g_child <= 0) return;
    close(g_childStdin);
    int status = 0;
    waitpid(g_child, &status, 0);
    g_child = -1;
    std::error_code ignored;
    std::filesystem::remove_all(g_workdir, ignored);
}

std::string FrontControl(const std::string& what, const std::string& json) {
    const Peers& p = StartPeers();
    CURL* h = curl_easy_init();
    std::string answer;
    std::string url = "https://127.0.0.1:" + std::to_string(p.frontPort) + "/__front/" + what;
    std::string ca = p.caDir + "/cacert.pem";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (what != "requests") curl_easy_setopt(h, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) throw std::runtime_error("front control failed: " + std::string(curl_easy_strerror(rc)));
    return answer;
}

}  // namespace s3test
