/*
 * Makes X.509 certificates in memory and runs a loopback HTTPS server that presents one of them.
 * The constructor loads the identity, binds the socket and starts the thread last, because run()
 * uses all of these without a lock. run() accepts a connection and hands it to serve(), which does
 * the handshake, reads the request, records it and sends the fixed reply. Callers share only the
 * request list, guarded by mutex_, and an atomic failure counter with that thread. To stop, the
 * destructor writes to a pipe that run() polls beside the listening socket, then joins before it
 * closes the descriptors.
 */
#include "support/tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string_view>

namespace test {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 1024 * 1024;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("TLS test helper: " + what + " failed");
}

// The free function is a template argument, so the deleter has no state and a unique_ptr can be
// built from the raw pointer alone.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The BIO reads the string's memory in place, so pem must outlive it.
Bio readBio(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        fail("BIO_new_mem_buf");
    }
    return bio;
}

Cert readCert(const std::string& pem) {
    Cert cert(PEM_read_bio_X509(readBio(pem).get(), nullptr, nullptr, nullptr));
    if (!cert) {
        fail("reading a certificate");
    }
    return cert;
}

Key readKey(const std::string& pem) {
    Key key(PEM_read_bio_PrivateKey(readBio(pem).get(), nullptr, nullptr, nullptr));
    if (!key) {
        fail("reading a private key");
    }
    return key;
}

// The BIO keeps ownership of the bytes and they have no terminator, so they are copied by length
// while it still exists.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// X509_add_ext() stores a copy, so ext is still freed here. The -1 appends it after the extensions
// already present.
void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    const Extension ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
        fail("adding extension " + value);
    }
}

// Content-Length of a request head; 0 when there is none.
std::size_t contentLength(std::string_view head) {
    // The leading CR LF ties the match to the start of a header line, so "X-Content-Length:" does
    // not count. The name is in lower case because it is searched in a lowered copy.
    constexpr std::string_view kName = "\r\ncontent-length:";
    std::string lower(head);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const std::size_t at = lower.find(kName);
    if (at == std::string::npos) {
        return 0;
    }
    std::size_t value = 0;
    // Spaces are skipped and any other character that is not a digit ends the number: " 42"
    // followed by CR gives 4, then 42.
    for (std::size_t i = at + kName.size(); i < lower.size(); ++i) {
        if (lower[i] >= '0' && lower[i] <= '9') {
            value = value * 10 + static_cast<std::size_t>(lower[i] - '0');
        } else if (lower[i] != ' ') {
            break;
        }
    }
    return value;
}

}  // namespace

// The order matters: the public key must be set before the key identifier is hashed from it, the
// subject before a self-signed certificate copies it as issuer, and the signature comes last
// because it covers everything else.
TlsIdentity makeCertificate(const CertificateSpec& wanted, const TlsIdentity* issuer) {
    const Key key(EVP_EC_gen("P-256"));
    const Cert cert(X509_new());
    if (!key || !cert) {
        fail("key generation");
    }
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        fail("RAND_bytes");
    }
    // BN_bin2bn() reads the bytes with the highest first, so clearing this bit keeps the serial
    // below 2^63 and its encoding needs no extra leading zero byte.
    serial[0] &= 0x7F;
    const std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(
        BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        fail("serial number");
    }
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    // Both times are offsets from now. With the defaults the start is 3600 s ago and the end is
    // -3600 + 86400 = 82800 s, or 23 hours, ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), wanted.validFromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                    wanted.validFromSeconds + wanted.validForSeconds);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(wanted.commonName.c_str()),
                               -1, -1, 0);

    Cert issuerCert;
    Key signingKey;
    if (issuer != nullptr) {
        issuerCert = readCert(issuer->certificatePem);
        signingKey = readKey(issuer->privateKeyPem);
    }
    // Without an issuer both issuer pointers stay null, and the certificate acts as its own
    // signer.
    X509* const signer = issuerCert ? issuerCert.get() : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    // "keyid:always" fails unless the issuer has a subject key identifier; certificates made by
    // this function have one.
    if (issuerCert) {
        addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    }
    // A self-signed certificate that is no authority takes neither branch and carries neither of
    // these extensions.
    if (wanted.authority) {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else if (issuerCert) {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
    }
    std::string names;
    for (const std::string& dns : wanted.dnsNames) {
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const std::string& ip : wanted.ipAddresses) {
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    }
    if (!names.empty()) {
        addExtension(cert.get(), &ctx, NID_subject_alt_name, names);
    }
    if (X509_sign(cert.get(), signingKey ? signingKey.get() : key.get(), EVP_sha256()) == 0) {
        fail("X509_sign");
    }

    // The key is written without a cipher, so readKey() needs no password.
    const Bio certOut(BIO_new(BIO_s_mem()));
    const Bio keyOut(BIO_new(BIO_s_mem()));
    if (!certOut || !keyOut || PEM_write_bio_X509(certOut.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        fail("writing PEM");
    }
    return {bioText(certOut.get()), bioText(keyOut.get())};
}

// Owned through context_, so the SSL_CTX is also freed when the server's constructor throws later
// on.
struct TlsServer::Context {
    SSL_CTX* ctx = nullptr;
    ~Context() { SSL_CTX_free(ctx); }
};

TlsServer::TlsServer(const TlsIdentity& identity, std::string reply)
    : context_(std::make_unique<Context>()), reply_(std::move(reply)) {
    // A client that drops the connection must not end the test process.
    struct sigaction current {};
    // Only the default action is replaced; a handler that the test program has installed stays.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
    }
    context_->ctx = SSL_CTX_new(TLS_server_method());
    if (context_->ctx == nullptr) {
        fail("SSL_CTX_new");
    }
    const Cert cert = readCert(identity.certificatePem);
    const Key key = readKey(identity.privateKeyPem);
    // The SSL_CTX takes its own references, so cert and key may be freed at the end of the
    // constructor.
    if (SSL_CTX_use_certificate(context_->ctx, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_->ctx, key.get()) != 1 ||
        SSL_CTX_check_private_key(context_->ctx) != 1) {
        fail("loading the server identity");
    }

    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is 0, which lets the system choose one; getsockname() then reads the chosen
    // port back.
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        fail("listening socket");
    }
    port_ = ntohs(addr.sin_port);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail("pipe");
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    thread_ = std::thread([this] { run(); });
}

TlsServer::~TlsServer() {
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &wake, 1);
    // run() looks at the pipe only between connections, so a connection in progress is finished
    // before this returns.
    thread_.join();
    ::close(listen_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::string TlsServer::url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

std::vector<std::string> TlsServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void TlsServer::run() {
    for (;;) {
        pollfd fds[] = {{listen_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // The pipe is checked first, so a stop wins over a client that is waiting at the same
        // moment.
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            serve(fd);
            ::close(fd);
        }
    }
}

void TlsServer::serve(int fd) {
    // A client that stalls cannot hold the thread for longer than this.
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // SSL_set_fd() leaves the socket with the caller: run() closes it after ssl has been freed.
    const Ssl ssl(SSL_new(context_->ctx));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
        ++failedHandshakes_;
        ERR_clear_error();
        return;
    }
    std::string request;
    char buf[16384];
    for (;;) {
        const std::size_t headEnd = request.find("\r\n\r\n");
        // The request is whole once the head, its four closing bytes and the body are there: a
        // head end at 100 with Content-Length 20 needs 124 bytes.
        if (headEnd != std::string::npos &&
            request.size() >= headEnd + 4 + contentLength(request.substr(0, headEnd + 2))) {
            break;
        }
        if (request.size() > kMaxHead + kMaxBody) {
            break;
        }
        const int n = SSL_read(ssl.get(), buf, sizeof buf);
        // A close, a time-out and an error all end the reading; whatever arrived before is still
        // recorded and answered.
        if (n <= 0) {
            break;
        }
        request.append(buf, static_cast<std::size_t>(n));
    }
    // A client that drops the connection after the handshake (its name check failed) sent
    // nothing: that is no request.
    if (request.empty()) {
        ERR_clear_error();
        return;
    }
    {
        // Recorded before the reply goes out, so a client that has its reply can already find its
        // request in requests().
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    SSL_write(ssl.get(), reply_.data(), static_cast<int>(reply_.size()));
    // Sends the TLS close notice, so the client can tell the end of the reply from a cut
    // connection.
    SSL_shutdown(ssl.get());
    ERR_clear_error();
}

}  // namespace test
