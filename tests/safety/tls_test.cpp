// https through the signed request: the server's certificate is verified against the CA bundle
// that CURL_CA_BUNDLE names, and its name against the URL's host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "platform/http.h"
#include "server/uVar.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace {

using test::CertificateSpec;
using test::TlsIdentity;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Has to stay above kReply, which takes its length and text while the file's globals are
// initialised in order.
const std::string kReplyBody = R"({"public_response":{"code":"9000"},"private_response":{}})";
const std::string kReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
    "Content-Length: " +
    std::to_string(kReplyBody.size()) + "\r\nConnection: close\r\n\r\n" + kReplyBody;

const CertificateSpec kLoopback{"127.0.0.1", {"localhost"}, {"127.0.0.1"}};

// Which certificate the server shows, and which one the client's bundle holds.
enum class Served { Loopback, SignedByCa, OtherName, IpOnly, Expired };
// None leaves CURL_CA_BUNDLE unset, and Served puts the very certificate that the server shows
// into the bundle.
enum class Bundle { None, Served, Ca, Unrelated };

struct TlsCase {
    const char* name;
    Served served;
    Bundle bundle;
    // Goes into the URL, so it is both where the client connects and the name the certificate has
    // to match.
    const char* host;
    bool accepted;
    // What the operator's line on stderr says after "TLS failure: " for a refused peer.
    const char* reason = "";
};

void PrintTo(const TlsCase& c, std::ostream* os) {
    *os << c.name;
}

class Tls : public ::testing::TestWithParam<TlsCase> {
protected:
    Tls() : ini(dir.file("SYSTEM.INI")), run(ini) {
        run.SetRunPara({"code", "token", "", "app-7", "key-7", ""});
    }
    // The variable belongs to the whole process; left set, it would point later tests at a file in
    // this case's folder.
    ~Tls() override { ::unsetenv("CURL_CA_BUNDLE"); }

    void trust(const std::string& pem) {
        test::writeFile(dir.file("ca.pem"), pem);
        ::setenv("CURL_CA_BUNDLE", dir.file("ca.pem").c_str(), 1);
    }

    // The order matters: ini is a path inside dir, and run is built from ini.
    test::TempDir dir;
    std::string ini;
    TAppRunClass run;
};

TEST_P(Tls, VerifiesThePeer) {
    // A bundle inherited from the environment could change the outcome of the cases that set none.
    const TlsCase& c = GetParam();
    ::unsetenv("CURL_CA_BUNDLE");
    // The numbers are seconds: valid from an hour ago, for a day.
    const TlsIdentity ca = test::makeCertificate({"Dovrel test CA", {}, {}, -3600, 86400, true});
    std::optional<TlsIdentity> served;
    switch (c.served) {
        case Served::Loopback:
            served = test::makeCertificate(kLoopback);
            break;
        case Served::SignedByCa:
            served = test::makeCertificate(kLoopback, &ca);
            break;
        case Served::OtherName:
            served = test::makeCertificate({"kitchen.invalid", {"kitchen.invalid"}, {"10.0.0.1"}});
            break;
        // Without a DNS name, a connection to localhost has to fail even though the certificate
        // itself is in the bundle.
        case Served::IpOnly:
            served = test::makeCertificate({"127.0.0.1", {}, {"127.0.0.1"}});
            break;
        case Served::Expired:
            // Began 7200 s ago and lasted 3600 s, so it ran out an hour ago. It is also in the
            // bundle, which leaves the date as the only ground for refusal.
            served =
                test::makeCertificate({"127.0.0.1", {"localhost"}, {"127.0.0.1"}, -7200, 3600});
            break;
    }
    switch (c.bundle) {
        case Bundle::None:
            break;
        case Bundle::Served:
            trust(served->certificatePem);
            break;
        case Bundle::Ca:
            trust(ca.certificatePem);
            break;
        case Bundle::Unrelated:
            // Made from the same spec as the served one but a separate certificate, so equal names
            // alone must not earn trust.
            trust(test::makeCertificate(kLoopback).certificatePem);
            break;
    }
    test::TlsServer server(*served, kReply);
    const std::string url = server.url(c.host, "/api");

    // A marker that shows whether the call wrote to its output: replaced by the body on success,
    // kept on refusal.
    std::string out = "untouched";
    const auto start = std::chrono::steady_clock::now();
    if (c.accepted) {
        ASSERT_NO_THROW(run.Info_POSt(out, url, "korvanthel.auth.getservertime", "token", ""));
        EXPECT_EQ(out, kReplyBody);
        // Checked with ASSERT because the next line indexes the first request.
        ASSERT_EQ(server.requests().size(), 1u);
        const std::string request = server.requests()[0];
        EXPECT_THAT(request, StartsWith("POST /api HTTP/1.0\r\n"));
        EXPECT_THAT(request, HasSubstr("\r\nHost: " + std::string(c.host) + ":" +
                                       std::to_string(server.port()) + "\r\n"));
        EXPECT_THAT(request, Not(HasSubstr("\r\nConnection:")));
        EXPECT_THAT(request, HasSubstr("&sign="));
        EXPECT_EQ(server.failedHandshakes(), 0);
        return;
    }
    // The call log outlives a single case, so it is emptied before the refused call and again
    // after its line is checked.
    CallLog().Clear();
    // Has to exist before the call, so that the line the failure writes is captured.
    test::LogLines log;
    try {
        run.Info_POSt(out, url, "korvanthel.auth.getservertime", "token", "");
        ADD_FAILURE() << "the call went through";
    } catch (const plat::HttpError& e) {
        // The caller gets only the general message, with status 0 as no HTTP answer arrived. The
        // detail goes to the log line checked below.
        EXPECT_EQ(std::string(e.what()), "TLS failure");
        EXPECT_EQ(e.status(), 0);
    }
    EXPECT_EQ(log.take(), test::kLogTime +
                              " korvanthel.auth.getservertime failed: TLS failure: " + c.reason +
                              " (" + c.host + ":" + std::to_string(server.port()) + ")\n");
    CallLog().Clear();
    // A refusal, not a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(out, "untouched");
    // The signed request carries the token, so the handshake has to fail before any of it is sent.
    EXPECT_TRUE(server.requests().empty()) << "the request went out over an unverified peer";
}

// The reasons are the wording of libcurl and its TLS library, so a change of either may need new
// texts here. An unknown self-signed certificate and one whose issuer is absent give different
// messages, which is why both have a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tls,
    ::testing::Values(
        TlsCase{"UntrustedSelfSigned", Served::Loopback, Bundle::None, "127.0.0.1", false,
                "SSL certificate problem: self-signed certificate"},
        TlsCase{"TrustedSelfSigned", Served::Loopback, Bundle::Served, "127.0.0.1", true},
        TlsCase{"TrustedSelfSignedByName", Served::Loopback, Bundle::Served, "localhost", true},
        TlsCase{"SignedByTrustedCa", Served::SignedByCa, Bundle::Ca, "127.0.0.1", true},
        TlsCase{"SignedByCaNotInBundle", Served::SignedByCa, Bundle::None, "127.0.0.1", false,
                "SSL certificate problem: unable to get local issuer certificate"},
        TlsCase{"BundleHoldsAnotherCertificate", Served::Loopback, Bundle::Unrelated, "127.0.0.1",
                false, "SSL certificate problem: self-signed certificate"},
        TlsCase{"TrustedButForAnotherName", Served::OtherName, Bundle::Served, "127.0.0.1", false,
                "SSL: no alternative certificate subject name matches target host name "
                "'127.0.0.1'"},
        TlsCase{"TrustedForTheAddressButNotTheName", Served::IpOnly, Bundle::Served, "localhost",
                false,
                "SSL: no alternative certificate subject name matches target host name "
                "'localhost'"},
        TlsCase{"TrustedButExpired", Served::Expired, Bundle::Served, "127.0.0.1", false,
                "SSL certificate problem: certificate has expired"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
