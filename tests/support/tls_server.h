#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

// A certificate with its private key, both as PEM text.
struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

// What a test certificate is made for.
struct CertificateSpec {
    std::string commonName;
    std::vector<std::string> dnsNames;  // subject alternative names
    std::vector<std::string> ipAddresses;
    long validFromSeconds = -3600;  // relative to now
    long validForSeconds = 86400;
    bool authority = false;  // a CA that may sign others
};

// A fresh EC P-256 certificate: self-signed without an issuer, else signed by the issuer.
TlsIdentity makeCertificate(const CertificateSpec& wanted, const TlsIdentity* issuer = nullptr);

// A loopback HTTPS server on 127.0.0.1 with a port of the system's choosing. It serves one
// connection at a time, answers every request with the same raw reply bytes, records each
// request as it arrived after decryption, and counts handshakes that failed.
class TlsServer final {
public:
    TlsServer(const TlsIdentity& identity, std::string reply);
    ~TlsServer();  // stops and joins the server thread
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& host = "127.0.0.1", const std::string& path = "/") const;

    // The decrypted request of each connection that sent one.
    std::vector<std::string> requests() const;
    int failedHandshakes() const { return failedHandshakes_; }

private:
    struct Context;

    void run();
    void serve(int fd);

    std::unique_ptr<Context> context_;
    std::string reply_;
    int listen_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::atomic<int> failedHandshakes_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace test
