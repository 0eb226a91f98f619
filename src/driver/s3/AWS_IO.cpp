#include "s3/AWS_IO.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/HttpHeaderLine.h"

namespace kelvane {

namespace {
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

AWS_IO::AWS_IO(std::string* body) { Reset(body); }

void AWS_IO::Reset(std::string* newBody) {
    requestHeaders.clear();
    responseHeaders.clear();
    statusText.clear();
    date.clear();
    statusCode = 0;
    bytesReceived = 0;
    errorFlag = false;
    errorBody.clear();
    rejectedBody = false;
    body = newBody ? newBody : &ownBody;
}

void AWS_IO::ExpectAnswer(int status, int64_t rangeStart) {
    m_expectedStatus = status;
    m_rangeStart = rangeStart;
}

bool AWS_IO::AnswerAccepted() const {
    if (statusCode != m_expectedStatus) return false;
    if (m_rangeStart < 0) return true;
    // "bytes first-last/total": the server must send the range that starts where we asked.
    std::string range;
    if (!GetResponseHeader("content-range", range)) return false;
    const std::string expected = "bytes " + std::to_string(m_rangeStart) + "-";
    return range.compare(0, expected.size(), expected) == 0;
}

std::size_t AWS_IO::WriteBody(const char* data, std::size_t size, std::size_t count) {
    const std::size_t n = size * count;
    if (n == 0) return 0;
    if (AnswerAccepted()) {
        if (bytesReceived == 0 && expectedBodySize > 0 && body->capacity() < body->size() + expectedBodySize)
            body->reserve(body->size() + expectedBodySize);
        body->append(data, n);
        bytesReceived += static_cast<int64_t>(n);
        return n;
    }
    if (statusCode >= 200 && statusCode < 300) {
        // A success status with the wrong content (the whole object for a ranged read): stop the
        // transfer instead of taking bytes that would be read as rows.
        rejectedBody = true;
        return 0;
    }
    if (errorBody.size() < kMaxErrorBody) errorBody.append(data, std::min(n, kMaxErrorBody - errorBody.size()));
    return n;
}

std::size_t AWS_IO::ParseHeader(const char* line, std::size_t size, std::size_t count) {
    const std::size_t n = size * count;
    HttpHeaderLine parsed = ParseHttpHeaderLine(line, n);
    if (parsed.kind == HttpHeaderLine::Status) {
        // A new status line (after a 100 Continue, or of any protocol version) starts a new answer.
        std::size_t blank = parsed.text.find(' ');
        statusText = blank == std::string::npos ? std::string() : parsed.text.substr(blank + 1);
        statusCode = parsed.statusCode;
        responseHeaders.clear();
    } else if (parsed.kind == HttpHeaderLine::Field) {
        responseHeaders[Lower(parsed.name)] = parsed.value;
    }
    return n;
}

bool AWS_IO::GetResponseHeader(const std::string& name, std::string& value) const {
    auto it = responseHeaders.find(Lower(name));
    if (it == responseHeaders.end()) return false;
    value = it->second;
    return true;
}

}  // namespace kelvane
