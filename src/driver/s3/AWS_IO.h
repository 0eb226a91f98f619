// The transfer object of one S3 request: the request's date and signed extra headers, and what the
// answer brings back (status, headers, body; see TransferReply). The body of an accepted answer goes to
// the caller's string; the body of an error answer is kept apart, bounded, so that it never mixes
// with result data.
#pragma once

#include <map>
#include <string>

#include "common/HttpTransfer.h"

namespace kelvane {

struct AWS_IO : public TransferReply {
    // body receives the body of a successful answer; null selects the object's own string.
    explicit AWS_IO(std::string* body = nullptr) : TransferReply(body) {}

    void Reset(std::string* newBody) {
        TransferReply::Reset(newBody);
        requestHeaders.clear();
        date.clear();
    }

    std::string date;
    std::map<std::string, std::string> requestHeaders;  // signed and sent, in name order
};

}  // namespace kelvane
