// The transfer object of one S3 request: the request's date and extra headers, and what the answer
// brings back (status, headers, body). The body of an accepted answer goes to the caller's string;
// the body of an error answer is kept apart, bounded, so that it never mixes with result data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kelvane {

struct AWS_IO {
    // body receives the body of a successful answer; null selects the object's own string.
    explicit AWS_IO(std::string* body = nullptr);
    virtual ~AWS_IO() = default;
    AWS_IO(const AWS_IO&) = delete;
    AWS_IO& operator=(const AWS_IO&) = delete;

    virtual void StartTransfer() {}
    virtual void EndTransfer() {}
    // libcurl's write callback. Returns the bytes taken; fewer than offered aborts the transfer.
    virtual std::size_t WriteBody(const char* data, std::size_t size, std::size_t count);
    // libcurl's header callback: one header line, not terminated.
    virtual std::size_t ParseHeader(const char* line, std::size_t size, std::size_t count);

    void Reset(std::string* body);

    // A response header by name, letter case ignored; false when absent.
    bool GetResponseHeader(const std::string& name, std::string& value) const;

    // Set by the sender before each attempt: the status that makes the answer a success, and for a
    // ranged read the first byte asked for (-1 for none). Anything else is an error answer.
    void ExpectAnswer(int status, int64_t rangeStart);
    // Whether the answer received so far is the expected one (status and, for a range, Content-Range).
    bool AnswerAccepted() const;

    std::string date;
    std::map<std::string, std::string> requestHeaders;  // signed and sent, in name order
    std::string statusText;                            // the status line after the version
    int statusCode = 0;
    std::map<std::string, std::string> responseHeaders;  // lower-case names, values without line end
    std::string ownBody;
    std::string* body = nullptr;
    int64_t bytesReceived = 0;
    bool errorFlag = false;

    // The start of an error answer's body (at most kMaxErrorBody bytes) and whether a successful
    // status came with the wrong content (a Range the server ignored): that transfer is cut short.
    static constexpr std::size_t kMaxErrorBody = 64 * 1024;
    std::string errorBody;
    bool rejectedBody = false;
    // Capacity to reserve in the body before the first byte of an accepted answer (0: none).
    std::size_t expectedBodySize = 0;

private:
    int m_expectedStatus = 200;
    int64_t m_rangeStart = -1;
};

}  // namespace kelvane
