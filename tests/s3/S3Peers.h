// Starts the S3 peers (tests/fakes/s3peers.py: s3rver behind the strict front) for the test
// process, and talks to the front's control path.
#pragma once

#include <string>

namespace s3test {

struct Peers {
    int s3rverPort = 0;
    int frontPort = 0;
    std::string caDir;
};

// Starts the peers once per process (with the standard objects) and returns them.
const Peers& StartPeers();
void StopPeers();

// POST /__front/<what> with a JSON body; returns the answer's body.
std::string FrontControl(const std::string& what, const std::string& json);

}  // namespace s3test
