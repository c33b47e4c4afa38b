#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plat {

// A failed HTTP exchange. status() is the reply's status code, or 0 when no reply arrived
// (no connection, time-out, broken connection, reply too large, unusable URL).
class HttpError : public std::runtime_error {
public:
    HttpError(long status, std::string reason, std::string body);
    explicit HttpError(std::string transportMessage, std::string cause = {});

    long status() const { return status_; }
    const std::string& reason() const { return reason_; }
    const std::string& body() const { return body_; }
    // The failure in plain words for an operator's diagnostic line, one line of text: the limit
    // that ran out, the socket error, the TLS library's reason, the status with its text, and
    // host:port where a connection was involved. Never the URL's path or query, nor the body.
    const std::string& cause() const { return cause_; }

private:
    long status_ = 0;
    std::string reason_;
    std::string body_;
    std::string cause_;
};

// One HTTP/1.0 form POST over a fresh connection. Sends, in order: Connection keep-alive (http
// only), Content-Type, Content-Length, Host, Accept, User-Agent, and nothing else. Redirects
// are not followed, no proxy is used, TLS peers are verified, only http and https are allowed.
// CURL_CA_BUNDLE, when set, names the CA file in place of libcurl's default one; libcurl's default
// CA folder (/etc/ssl/certs on Debian) is still searched as well.
class HttpClient final {
public:
    std::string contentType = "application/x-www-form-urlencoded";
    long connectTimeoutMs = 5000;
    // The call fails once this long passes without a byte moving either way.
    long readTimeoutMs = 5000;
    // The call fails once this long has passed since it started, connect included, however
    // steadily bytes arrive.
    long exchangeTimeoutMs = 15000;
    // A reply body longer than this fails the call: at the end of the header block when its
    // Content-Length says so, otherwise as soon as the bytes received pass it, so the body held
    // never grows past it.
    std::size_t maxBodyBytes = 16 * 1024 * 1024;

    // Returns the reply body decoded to UTF-8 text (decodeBody in charset.h) for a 2xx status;
    // raises HttpError for any other status (with the decoded body) and for every transport
    // failure.
    std::string post(const std::string& url, std::string_view body) const;
};

}  // namespace plat
