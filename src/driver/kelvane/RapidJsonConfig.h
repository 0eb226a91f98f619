// Included ahead of every C++ source of the driver (see CMakeLists.txt): RapidJSON's internal
// checks (a GetInt() on a string, a member lookup on an array, ...) throw instead of aborting or
// running into undefined behaviour. Code that reads service replies checks types itself first;
// this is the backstop for a check that was forgotten.
#pragma once

#include <stdexcept>

namespace kelvane {
class JsonTypeError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};
}  // namespace kelvane

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) \
    ((x) ? static_cast<void>(0) : throw ::kelvane::JsonTypeError("JSON value of unexpected type: " #x))
#endif
