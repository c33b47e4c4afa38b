#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kitchen-server/faults.h"
#include "kitchen-server/form.h"
#include "kitchen-server/store.h"

namespace kitchen {

using Clock = std::function<std::time_t()>;
std::time_t systemClock();

// The codes of the reply envelope; only "9000" is success.
namespace codes {
inline constexpr std::string_view kSuccess = "9000";
inline constexpr std::string_view kBadRequest = "4000";  // no complete, well-formed form
inline constexpr std::string_view kUnknownApp = "4001";
inline constexpr std::string_view kBadSignature = "4002";
inline constexpr std::string_view kBadToken = "4003";  // unknown, expired or another app's
inline constexpr std::string_view kBadAuthCode = "4004";
inline constexpr std::string_view kNotPost = "4005";
inline constexpr std::string_view kUnknownMethod = "4006";
inline constexpr std::string_view kBadContent = "4007";  // biz_content unreadable
inline constexpr std::string_view kTooLarge = "4013";
inline constexpr std::string_view kInternal = "5000";
// Results of single assignments inside a successful setdevicedish reply.
inline constexpr std::string_view kNoSuchDevice = "1001";
inline constexpr std::string_view kNoSuchDish = "1002";
}  // namespace codes

// Bodies above this are drained unread and refused: a real request is a few hundred bytes.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{4} << 20;
inline constexpr std::string_view kAdminPath = "/__admin";

struct HttpRequest {
    std::string method;
    std::string path;
    std::string contentType;
    std::string remoteAddr;
    std::string body;
    bool bodyTooLarge = false;
};

// Every reply is JSON, sent as "application/json; charset=utf-8". A padded body is too large to
// hold: it goes out as body[0, padAt), then padBytes times 'x', then the rest of body.
struct HttpReply {
    enum class Delivery {
        Whole,
        Never,    // read the request, then hold the connection without a word
        Trickle,  // headers as usual, then the body one byte a second
    };

    int status = 200;
    std::string body;
    std::size_t padAt = 0;
    std::size_t padBytes = 0;
    Delivery delivery = Delivery::Whole;
    // For the per-call log: the envelope's code, the method the form named (empty when it
    // named none) and the fault switches applied ("delay 300 ms, broken"; empty when none).
    std::string code;
    std::string method;
    std::string faults;

    std::size_t size() const { return body.size() + padBytes; }
    // Copies up to n bytes of the body as it goes out, from offset on; returns how many.
    std::size_t copy(std::size_t offset, char* out, std::size_t n) const;
};

// {"public_response":{"code":code,"msg":msg},"private_response":{}}
std::string failureEnvelope(std::string_view code, std::string_view msg);

// The server's logic behind HTTP: the request checks, the five methods, the fault switches and
// the admin request that sets them (POST to kAdminPath, form fields named as the command line's
// switches, with their values). The admin reply's private_response carries "served": how many
// signed calls each method has taken so far (the fault switches included), for soak runs to
// read, and "trickled_ms" (see trickleEnded). Never raises: a fault inside becomes kInternal.
class Service final {
public:
    Service(Store& store, FaultSwitches& faults, Pause& pause, Clock clock);

    HttpReply handle(const HttpRequest& request);
    // Whether the admin request is taken (off by default): its switches can take the server
    // down for every client.
    void allowAdmin(bool on) { adminAllowed_ = on; }
    // The HTTP side reports each trickled exchange as it ends, with the time from the request's
    // arrival to its last byte or its client hanging up.
    void trickleEnded(std::chrono::milliseconds took) { trickledMs_ = took.count(); }

private:
    struct Outcome;
    struct SignedCall;

    // call() names the form's method in the reply, whichever way checkedCall ends.
    HttpReply call(const FormFields& form);
    HttpReply checkedCall(const FormFields& form);
    // Each returns the reply that refuses the call, or nullopt where it may go on.
    std::optional<HttpReply> readSignedCall(const FormFields& form, SignedCall& out);
    std::optional<HttpReply> refusal(const SignedCall& call);
    // For the admin reply's "served": every call that passed the checks.
    void countServed(std::string_view method);
    HttpReply runWithFaults(const SignedCall& call);
    Outcome admin(std::string_view remoteAddr, const FormFields& form);
    Outcome run(std::string_view method, std::string_view appId, std::string_view content,
                const MethodFaults& faults);
    Outcome authToken(std::string_view appId, std::string_view content);
    Outcome serverTime();
    Outcome devicesList(int stations);
    // shortList: the dish count says one dish more than the list holds.
    Outcome dishesList(bool shortList);
    Outcome setDeviceDish(std::string_view content);

    Store& store_;
    FaultSwitches& faults_;
    Pause& pause_;
    Clock clock_;
    std::mutex servedMutex_;
    std::map<std::string, long, std::less<>> served_;
    std::atomic<std::int64_t> trickledMs_{0};
    std::atomic<bool> adminAllowed_{false};
};

}  // namespace kitchen
