/*
 * Accepts loopback connections on one thread and gives each connection a worker thread that
 * answers its requests in turn. Run polls the listening socket and starts Serve, which repeats
 * ServeOne until the connection ends; ServeOne parses a request, logs it, asks the handler for a
 * reply and writes it. The mutex guards the request log and the handler, while the stop flag is
 * polled during waits so that the destructor can join the threads.
 */
#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testsupport {

LocalHttpServer::LocalHttpServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    if (m_listen < 0) throw std::runtime_error("socket");
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below, so servers
    // running side by side do not collide.
    addr.sin_port = 0;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 64) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Run(); });
}

LocalHttpServer::~LocalHttpServer() {
    m_stop = true;
    // The accept thread is joined first: it alone adds to m_workers, so after this the vector can
    // be walked without a lock.
    m_thread.join();
    close(m_listen);
    for (auto& w : m_workers) w.join();
}

std::string LocalHttpServer::Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

std::vector<HttpRequest> LocalHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void LocalHttpServer::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void LocalHttpServer::Run() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // Waits at most 50 ms at a time, so a set stop flag is noticed even when no client
        // connects.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0) continue;
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

namespace {

// Appends what one recv delivers, up to 4096 bytes. False means that stop was set, the peer closed
// or the socket failed.
bool ReadMore(int fd, std::string& buf, const std::atomic<bool>& stop) {
    char chunk[4096];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 50);
        if (r == 0) continue;
        if (r < 0) return false;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<size_t>(n));
        return true;
    }
    return false;
}

// False when the peer is gone.
bool SendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the test process.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void LocalHttpServer::Serve(int fd) {
    ++m_connections;
    std::string buf;
    while (ServeOne(fd, buf)) {
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

bool LocalHttpServer::ServeOne(int fd, std::string& buf) {
    size_t headerEnd;
    while ((headerEnd = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(fd, buf, m_stop)) return false;
    }
    HttpRequest req;
    std::string head = buf.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            req.headers[name] = line.substr(v);
        }
        pos = e + 2;
    }
    size_t contentLength = 0;
    if (!req.Header("content-length").empty()) contentLength = std::stoul(req.Header("content-length"));
    if (req.Header("expect") == "100-continue") SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    buf.erase(0, headerEnd + 4);
    while (buf.size() < contentLength) {
        if (!ReadMore(fd, buf, m_stop)) break;
    }
    req.body = buf.substr(0, contentLength);
    // Bytes past the body belong to the next request and stay in buf for the next ServeOne call.
    buf.erase(0, std::min(buf.size(), contentLength));

    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(req);
        // The handler is copied so that it runs outside the lock: a slow one does not block other
        // connections, and it may call Requests or SetHandler itself.
        handler = m_handler;
    }
    HttpReply reply = handler(req);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
    // Sleeps in 10 ms slices so that a long delay does not hold up the destructor.
    while (!m_stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reply.drop || m_stop) return false;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " + reply.contentType +
                      "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n" + reply.extraHeaders +
                      "\r\n";
    if (reply.byteDelayMs > 0 && req.method != "HEAD") {
        SendAll(fd, out);
        for (char c : reply.body) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.byteDelayMs));
            if (m_stop || !SendAll(fd, std::string(1, c))) return false;
        }
        return true;
    }
    // A HEAD reply announces the body's Content-Length but carries no body.
    if (req.method != "HEAD") out += reply.body;
    SendAll(fd, out);
    return true;
}

LocalHttpServer::Handler RoutesHandler(std::map<std::string, HttpReply> routes) {
    return [routes](const HttpRequest& req) {
        // The target "/api/x?n=1" and its absolute form through a proxy both give the key
        // "api/x?n=1", so one table serves both.
        size_t api = req.target.find("api/");
        std::string path = api == std::string::npos ? req.target : req.target.substr(api);
        auto it = routes.find(path);
        if (it != routes.end()) return it->second;
        HttpReply r;
        r.status = 404;
        r.body = R"({"error": {"error_code": 404, "error_message": "no route for )" + path + "\"}}";
        return r;
    };
}

}  // namespace testsupport
