// A small HTTP/1.1 server on 127.0.0.1 for unit tests of the service client. Connections stay open
// for further requests (and are counted); the test's handler decides the reply (status, body, a
// delay before the reply, or dropping the connection) and every request is kept for the test to
// inspect.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: origin form ("/api/...") or, through a proxy, absolute form
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    std::string Header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;    // wait before replying
    int byteDelayMs = 0;  // send the body one byte at a time, with this pause before each
    bool drop = false;  // close the connection without a reply
    std::string extraHeaders = std::string();  // further header lines, each ending in "\r\n"
};

// A 200 reply with the JSON body.
inline HttpReply Json(std::string body) {
    HttpReply r;
    r.body = std::move(body);
    return r;
}

class LocalHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit LocalHttpServer(Handler handler);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>/"
    std::string Url() const;
    std::vector<HttpRequest> Requests() const;
    // Connections accepted so far.
    int Connections() const { return m_connections.load(); }
    void SetHandler(Handler handler);

private:
    void Run();
    void Serve(int fd);
    // Reads and answers one request of the connection; false when the connection is to end.
    bool ServeOne(int fd, std::string& buf);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<HttpRequest> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_thread;
};

// A handler that answers by path (the part of the target from "api/" on, query included) from a
// fixed table; unknown paths get 404 with a service error object.
LocalHttpServer::Handler RoutesHandler(std::map<std::string, HttpReply> routes);

}  // namespace testsupport
