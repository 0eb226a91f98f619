// The proxy a connection's requests go through. Built by the connection only when "PROXY_ENABLED"
// is exactly "true"; a null pointer everywhere means "no proxy".
#pragma once

#include <string>
#include <utility>

struct ProxySettings {
    ProxySettings() = default;
    ProxySettings(std::string host_, std::string port_, std::string userName_, std::string password_,
                  std::string type_ = "HTTP")
        : host(std::move(host_)), port(std::move(port_)), userName(std::move(userName_)),
          password(std::move(password_)), type(std::move(type_)) {}

    std::string host;
    std::string port;      // as configured; see ParseProxyPort
    std::string userName;  // empty: no proxy credentials
    std::string password;  // secret: never logged
    std::string type = "HTTP";
};

namespace kelvane {
// The proxy port as a number: decimal digits only, 1 to 65535. Anything else throws the
// "KInvalidProxyPort" ErrorException (SQLSTATE 28000, a bad connection setting) naming the value.
long ParseProxyPort(const std::string& port);
}  // namespace kelvane
