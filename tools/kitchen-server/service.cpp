#include "kitchen-server/service.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kitchen-server/methods.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace kitchen {

namespace {

using plat::json::Value;

// The nine signed fields in signing order, then the signature.
constexpr std::array<std::string_view, 10> kFields = {
    "app_id",    "method",  "format",         "charset",     "sign_type",
    "timestamp", "version", "app_auth_token", "biz_content", "sign",
};
// Indexes into kFields and into checkedCall's values, so both lists must keep the same order. Sign
// stays last because the signing loop stops just before it.
enum Field : std::size_t {
    AppId,
    Method,
    Format,
    Charset,
    SignType,
    Timestamp,
    Version,
    Token,
    Content,
    Sign
};

Value text(std::string_view s) {
    return Value(std::string(s));
}

// Prices go out as a till prints them, "28.00"; a dish without one is sold at the market price.
Value price(const std::optional<double>& d) {
    if (!d) {
        return Value(std::string("时价"));
    }
    char buf[32];
    // Two decimals whatever the stored value: 12.5 becomes "12.50".
    std::snprintf(buf, sizeof buf, "%.2f", *d);
    return Value(std::string(buf));
}

Value number(std::optional<std::int64_t> i) {
    return i ? Value(*i) : Value();
}

Value count(std::size_t n) {
    return Value(static_cast<std::int64_t>(n));
}

// private_response must stay the last member set: padTo and Outcome::reply find their insertion
// points by counting back from the closing braces.
std::string envelope(std::string_view code, std::string_view msg, Value privateResponse) {
    Value pub = Value::object();
    pub.set("code", text(code)).set("msg", text(msg));
    Value root = Value::object();
    root.set("public_response", std::move(pub)).set("private_response", std::move(privateResponse));
    return plat::json::write(root);
}

// dishprice has three forms: a default Value for a device without a dish, the market price text
// for a dish without a price, and otherwise a string such as "38.00".
Value deviceValue(const DeviceRecord& d) {
    Value device = Value::object();
    device.set("devicecode", text(d.code))
        .set("devicename", text(d.name))
        .set("devicestate", text(d.online ? "1" : "0"))
        .set("dishcode", text(d.dishCode))
        .set("dishname", text(d.dishName))
        .set("dishprice", d.dishCode.empty() ? Value() : price(d.dishPrice))
        .set("makecount", number(d.makeCount))
        .set("inventorycount", Value(d.inventoryCount));
    return device;
}

Value stationValue(const StationRecord& station) {
    Value devices = Value::array();
    for (const DeviceRecord& d : station.devices) {
        devices.push(deviceValue(d));
    }
    Value group = Value::object();
    group.set("groupcode", text(station.code))
        .set("groupname", text(station.name))
        .set("devices_list", std::move(devices));
    return group;
}

// The stations of a board of count stations, written one by one: at the largest count they are
// far too many to hold as Values. Station i is "S<i>", named "保温台<i>", with the devices of the
// kitchen's first station under codes of its own.
std::string stationCopies(const std::vector<StationRecord>& kitchen, int count) {
    // Gives every copied device a distinct code as long as a station has fewer than 100000
    // devices: device 2 of station 0 becomes 100002, device 0 of station 1 becomes 200000. The
    // 64-bit type keeps the product from overflowing int at large counts.
    constexpr std::int64_t kCodesPerStation = 100000;
    StationRecord copy;
    // Without any station to copy, the board still gets count stations, each with an empty device
    // list.
    if (!kitchen.empty()) {
        copy.devices = kitchen.front().devices;
    }
    std::string out;
    for (int i = 0; i < count; ++i) {
        copy.code = "S" + std::to_string(i);
        copy.name = "保温台" + std::to_string(i);
        for (std::size_t k = 0; k < copy.devices.size(); ++k) {
            copy.devices[k].code =
                std::to_string(kCodesPerStation * (i + 1) + static_cast<std::int64_t>(k));
        }
        if (i > 0) {
            out += ',';
        }
        plat::json::writeTo(out, stationValue(copy));
    }
    return out;
}

// The padding goes in as the last member of private_response, which is the envelope's last
// member: the body ends in their two closing braces, and in "{}}" when private_response is
// empty. Padded up to total bytes, as far as the body is shorter.
void padTo(HttpReply& reply, std::size_t total) {
    std::string& body = reply.body;
    // Inserts an empty "pad" member before the last two braces, with a leading comma only if other
    // members precede it. The body then ends in "}} after the opening quote, so size - 3 is the
    // closing quote, and the padding belongs just before it.
    body.insert(body.size() - 2, body.ends_with("{}}") ? R"("pad":"")" : R"(,"pad":"")");
    reply.padAt = body.size() - 3;
    reply.padBytes = total > body.size() ? total - body.size() : 0;
}

// Cuts the reply to n bytes, counted with the padding. With padAt 100, padBytes 1000 and a body of
// 103, keeping 551 leaves 100 body bytes and 451 of padding, while keeping 1102 leaves all the
// padding and 102 body bytes. Without padding, each path taken just resizes the body to n.
void keepFirst(HttpReply& reply, std::size_t n) {
    if (n <= reply.padAt) {
        reply.body.resize(n);
        reply.padBytes = 0;
    } else if (n <= reply.padAt + reply.padBytes) {
        reply.body.resize(reply.padAt);
        reply.padBytes = n - reply.padAt;
    } else {
        reply.body.resize(n - reply.padBytes);
    }
}

// Uses the time zone of the process. strftime returns the length written, which sizes the string.
std::string localTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
}

// The terminal writes the token request as {"app_auth_code":"...",}: the comma before the
// closing brace is part of its format, and JSON (our reader included) refuses it, so that one
// comma is dropped before reading.
std::optional<plat::json::Document> readAuthRequest(std::string_view content) {
    std::string s(content);
    constexpr const char* kBlanks = " \t\r\n";
    const std::size_t close = s.find_last_not_of(kBlanks);
    if (close != std::string::npos && close > 0 && s[close] == '}') {
        // Looks past blanks on both sides, so {"app_auth_code":"x" , } is accepted too. Only one
        // comma goes: two in a row still leave invalid JSON.
        const std::size_t before = s.find_last_not_of(kBlanks, close - 1);
        if (before != std::string::npos && s[before] == ',') {
            s.erase(before, 1);
        }
    }
    return plat::json::read(s);
}

// The fault switches a call met, for the per-call log: "delay 300 ms, broken".
struct AppliedFaults {
    std::string text;

    void add(const std::string& what) { text += (text.empty() ? "" : ", ") + what; }
};

// The switches that act on a reply once it is made.
void spoil(HttpReply& reply, const MethodFaults& faults, AppliedFaults& applied) {
    if (faults.padMiB > 0) {
        applied.add("pad " + std::to_string(faults.padMiB) + " MiB");
        padTo(reply, static_cast<std::size_t>(faults.padMiB) << 20);
    }
    if (faults.broken) {
        applied.add("broken");
        // Any proper prefix of an object breaks off inside it: no JSON reader takes it.
        keepFirst(reply, reply.size() / 2);
    }
    if (faults.trickle) {
        applied.add("trickle");
        reply.delivery = HttpReply::Delivery::Trickle;
    }
}

}  // namespace

// The result of a method before it becomes JSON. Failures carry an empty object, which is why
// their bodies end in "{}}".
struct Service::Outcome {
    std::string code;
    std::string msg;
    Value privateResponse = Value::object();
    // Written ahead for a board too large to hold as Values: the elements of the array that
    // ends privateResponse.
    std::string lastArrayElements;

    static Outcome success(Value privateResponse) {
        return {std::string(codes::kSuccess), "成功", std::move(privateResponse), {}};
    }
    static Outcome failure(std::string_view code, std::string msg) {
        return {std::string(code), std::move(msg), Value::object(), {}};
    }
    // Callable only on an rvalue, because it moves privateResponse and lastArrayElements out; an
    // Outcome can be turned into a reply once.
    HttpReply reply() && {
        HttpReply r;
        r.code = code;
        r.body = envelope(code, msg, std::move(privateResponse));
        if (!lastArrayElements.empty()) {
            // The array ends privateResponse, the envelope's last member: the body ends "[]}}".
            // The elements take the rest of the body around them rather than being copied.
            const std::size_t at = r.body.size() - 3;
            // Here at is the index of the closing bracket: everything before it goes in front of
            // the elements, and "]}}" goes after them.
            lastArrayElements.insert(0, r.body, 0, at);
            lastArrayElements.append(r.body, at);
            r.body = std::move(lastArrayElements);
        }
        return r;
    }
};

// The ten fields of a signed call, each given once, indexed by Field.
struct Service::SignedCall {
    std::array<std::string_view, kFields.size()> values;

    std::string_view operator[](Field field) const { return values[field]; }
};

// Treats the reply as three stretches: the body up to padAt, padBytes times 'x', and the rest of
// the body, found at offset - padBytes. With padAt 100 and padBytes 1000, offset 1100 reads
// body[100]. One call may cross all three. The result is below n only at the end of the reply, and
// 0 from there on.
std::size_t HttpReply::copy(std::size_t offset, char* out, std::size_t n) const {
    std::size_t done = 0;
    while (done < n && offset < size()) {
        std::size_t k = 0;
        if (offset < padAt) {
            k = std::min(n - done, padAt - offset);
            std::memcpy(out + done, body.data() + offset, k);
        } else if (offset < padAt + padBytes) {
            k = std::min(n - done, padAt + padBytes - offset);
            std::memset(out + done, 'x', k);
        } else {
            k = std::min(n - done, size() - offset);
            std::memcpy(out + done, body.data() + (offset - padBytes), k);
        }
        done += k;
        offset += k;
    }
    return done;
}

std::time_t systemClock() {
    return std::time(nullptr);
}

std::string failureEnvelope(std::string_view code, std::string_view msg) {
    return envelope(code, msg, Value::object());
}

Service::Service(Store& store, FaultSwitches& faults, Pause& pause, Clock clock)
    : store_(store), faults_(faults), pause_(pause), clock_(std::move(clock)) {}

HttpReply Service::handle(const HttpRequest& request) {
    try {
        if (request.method != "POST") {
            HttpReply refused;
            refused.status = 405;
            refused.body = failureEnvelope(codes::kNotPost, "只接受 POST 请求");
            refused.code = codes::kNotPost;
            return refused;
        }
        if (request.bodyTooLarge) {
            return Outcome::failure(codes::kTooLarge, "请求过大").reply();
        }
        if (!isFormContentType(request.contentType)) {
            return Outcome::failure(codes::kBadRequest, "请求须为表单编码").reply();
        }
        const std::optional<FormFields> form = decodeForm(request.body);
        if (!form) {
            return Outcome::failure(codes::kBadRequest, "表单编码错误").reply();
        }
        if (request.path == kAdminPath) {
            if (!adminAllowed_) {
                return Outcome::failure(codes::kBadRequest,
                                        "admin requests are off; start the server with --admin")
                    .reply();
            }
            return admin(request.remoteAddr, *form).reply();
        }
        return call(*form);
    } catch (const std::exception&) {
        return Outcome::failure(codes::kInternal, "服务器内部错误").reply();
    }
}

// Fills in the method after the checks, so that refused calls also report which method was asked
// for. If the field is repeated, the last value is reported.
HttpReply Service::call(const FormFields& form) {
    HttpReply reply = checkedCall(form);
    for (const auto& [name, value] : form) {
        if (name == kFields[Method]) {
            reply.method = value;
        }
    }
    return reply;
}

HttpReply Service::checkedCall(const FormFields& form) {
    SignedCall signedCall;
    if (std::optional<HttpReply> refused = readSignedCall(form, signedCall)) {
        return std::move(*refused);
    }
    if (std::optional<HttpReply> refused = refusal(signedCall)) {
        return std::move(*refused);
    }
    countServed(signedCall[Method]);
    return runWithFaults(signedCall);
}

std::optional<HttpReply> Service::readSignedCall(const FormFields& form, SignedCall& out) {
    std::array<std::optional<std::string_view>, kFields.size()> values;
    for (const auto& [name, value] : form) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (name != kFields[i]) {
                continue;
            }
            // Two values for one field leave open which one was signed.
            if (values[i]) {
                return Outcome::failure(codes::kBadRequest, "参数重复: " + name).reply();
            }
            values[i] = value;
        }
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (!values[i]) {
            return Outcome::failure(codes::kBadRequest, "缺少参数: " + std::string(kFields[i]))
                .reply();
        }
        out.values[i] = *values[i];
    }
    return std::nullopt;
}

std::optional<HttpReply> Service::refusal(const SignedCall& call) {
    const std::optional<std::string> key = store_.signKey(call[AppId]);
    if (!key) {
        return Outcome::failure(codes::kUnknownApp, "应用不存在").reply();
    }
    if (call[SignType] != "sha1") {
        return Outcome::failure(codes::kBadSignature, "不支持的签名方式").reply();
    }
    std::vector<std::pair<std::string_view, std::string_view>> lines;
    for (std::size_t i = AppId; i < Sign; ++i) {
        lines.emplace_back(kFields[i], call.values[i]);
    }
    if (!constantTimeEquals(signatureOf(lines, *key), call[Sign])) {
        return Outcome::failure(codes::kBadSignature, "签名错误").reply();
    }
    if (!isKnownMethod(call[Method])) {
        return Outcome::failure(codes::kUnknownMethod, "方法不存在").reply();
    }
    if (call[Method] != kAuthToken && !store_.isValidToken(call[AppId], call[Token], clock_())) {
        return Outcome::failure(codes::kBadToken, "令牌无效或已过期").reply();
    }
    return std::nullopt;
}

void Service::countServed(std::string_view method) {
    const std::lock_guard lock(servedMutex_);
    const auto it = served_.find(method);
    if (it == served_.end()) {
        served_.emplace(std::string(method), 1);
    } else {
        ++it->second;
    }
}

HttpReply Service::runWithFaults(const SignedCall& call) {
    const MethodFaults faults = faults_.of(call[Method]);
    AppliedFaults applied;
    if (faults.delayMs > 0) {
        applied.add("delay " + std::to_string(faults.delayMs) + " ms");
        pause_.sleepFor(std::chrono::milliseconds(faults.delayMs));
    }
    if (faults.blackhole) {
        applied.add("blackhole");
        HttpReply held;
        held.delivery = HttpReply::Delivery::Never;
        held.faults = std::move(applied.text);
        return held;
    }
    HttpReply reply;
    if (faults.failCode.empty()) {
        reply = run(call[Method], call[AppId], call[Content], faults).reply();
    } else {
        applied.add("fail " + faults.failCode);
        reply = Outcome::failure(faults.failCode, "模拟故障").reply();
    }
    spoil(reply, faults, applied);
    reply.faults = std::move(applied.text);
    return reply;
}

// Parses every switch before applying any, so one bad name or value leaves them all unchanged. A
// good request applies its changes in form order and answers with the calls served per method and
// the trickled time.
Service::Outcome Service::admin(std::string_view remoteAddr, const FormFields& form) {
    // The switches can take the server down for everyone; only this machine may flip them.
    if (remoteAddr != "127.0.0.1") {
        return Outcome::failure(codes::kBadRequest, "admin requests are loopback only");
    }
    std::vector<FaultChange> changes;
    for (const auto& [name, value] : form) {
        const std::optional<FaultChange::Kind> kind = faultKindNamed(name);
        if (!kind) {
            return Outcome::failure(codes::kBadRequest, "unknown switch \"" + name + "\"");
        }
        try {
            changes.push_back(parseFaultChange(*kind, value));
        } catch (const std::invalid_argument& e) {
            return Outcome::failure(codes::kBadRequest, e.what());
        }
    }
    if (changes.empty()) {
        return Outcome::failure(codes::kBadRequest, "no switch given");
    }
    for (const FaultChange& change : changes) {
        faults_.apply(change);
    }
    Value served = Value::object();
    {
        // The server may be handling calls on other threads, so served_ is read under the same
        // lock that counts them.
        const std::lock_guard lock(servedMutex_);
        for (const auto& [method, count] : served_) {
            served.set(method, Value(static_cast<std::int64_t>(count)));
        }
    }
    Value reply = Value::object();
    reply.set("served", std::move(served)).set("trickled_ms", Value(trickledMs_.load()));
    return Outcome::success(std::move(reply));
}

Service::Outcome Service::run(std::string_view method, std::string_view appId,
                              std::string_view content, const MethodFaults& faults) {
    if (method == kAuthToken) {
        return authToken(appId, content);
    }
    if (method == kServerTime) {
        return serverTime();
    }
    if (method == kDevicesList) {
        return devicesList(faults.stations);
    }
    if (method == kDishesList) {
        return dishesList(faults.shortList);
    }
    return setDeviceDish(content);
}

// Content without a code answers kBadContent; a code the store does not accept for this app
// answers kBadAuthCode. The app is the one whose signature was verified, not one named in the
// content.
Service::Outcome Service::authToken(std::string_view appId, std::string_view content) {
    const std::optional<plat::json::Document> request = readAuthRequest(content);
    const plat::json::Node code = plat::json::Node(request ? &*request : nullptr)["app_auth_code"];
    if (!code.exists()) {
        return Outcome::failure(codes::kBadContent, "业务参数错误");
    }
    if (!store_.isAuthCode(appId, code.text())) {
        return Outcome::failure(codes::kBadAuthCode, "授权码无效");
    }
    Value reply = Value::object();
    reply.set("app_auth_token", text(store_.issueToken(appId, clock_())));
    return Outcome::success(std::move(reply));
}

Service::Outcome Service::serverTime() {
    Value reply = Value::object();
    reply.set("servertime", text(localTime(clock_())));
    return Outcome::success(std::move(reply));
}

// A positive stations asks for a synthetic board: group_list stays empty here, and reply() later
// splices the prepared text into it. That works only while group_list is the last member of the
// reply and its array is empty. At 0 the real stations are used and no text is spliced.
Service::Outcome Service::devicesList(int stations) {
    const std::vector<StationRecord> kitchen = store_.stations();
    Value groups = Value::array();
    std::string copies;
    if (stations > 0) {
        copies = stationCopies(kitchen, stations);
    } else {
        for (const StationRecord& station : kitchen) {
            groups.push(stationValue(station));
        }
    }
    Value reply = Value::object();
    reply.set("group_list", std::move(groups));
    Outcome outcome = Outcome::success(std::move(reply));
    outcome.lastArrayElements = std::move(copies);
    return outcome;
}

Service::Outcome Service::dishesList(bool shortList) {
    const Catalogue catalogue = store_.catalogue();
    Value classes = Value::array();
    for (const DishClassRecord& c : catalogue.classes) {
        Value entry = Value::object();
        entry.set("dishclassname", text(c.name)).set("dishclasscode", text(c.code));
        classes.push(std::move(entry));
    }
    Value subclasses = Value::array();
    for (const DishSubclassRecord& s : catalogue.subclasses) {
        Value entry = Value::object();
        entry.set("dishsubclassname", text(s.name))
            .set("dishclasscode", text(s.classCode))
            .set("dishsubclasscode", text(s.code));
        subclasses.push(std::move(entry));
    }
    Value dishes = Value::array();
    for (const DishRecord& d : catalogue.dishes) {
        Value entry = Value::object();
        entry.set("dishname", text(d.name))
            .set("dishcode", text(d.code))
            .set("dishsubclasscode", text(d.subclassCode))
            .set("dishclasscode", text(d.classCode))
            .set("dishprice", price(d.price));
        dishes.push(std::move(entry));
    }
    Value reply = Value::object();
    reply.set("dishclasscount", count(catalogue.classes.size()))
        .set("dishclasslist", std::move(classes))
        .set("dishsubclasscount", count(catalogue.subclasses.size()))
        .set("dishsubclasslist", std::move(subclasses))
        .set("dishcount", count(catalogue.dishes.size() + (shortList ? 1 : 0)))
        .set("dishlist", std::move(dishes));
    return Outcome::success(std::move(reply));
}

// Assigns all pairs in one store call and answers each entry separately. The envelope reports
// success even when entries fail, so a client has to read each result. An empty list is valid and
// gets an empty list back.
Service::Outcome Service::setDeviceDish(std::string_view content) {
    const std::optional<plat::json::Document> request = plat::json::read(content);
    const plat::json::Node list = plat::json::Node(request ? &*request : nullptr)["devicedish"];
    if (!list.exists() || list.value().kind() != plat::json::Kind::Array) {
        return Outcome::failure(codes::kBadContent, "业务参数错误");
    }
    // A missing code is no code of any device or dish, and is answered as such.
    const auto codeOf = [](const plat::json::Node& n) { return n.exists() ? n.text() : ""; };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const plat::json::Node& entry : list.entries()) {
        pairs.emplace_back(codeOf(entry["devicecode"]), codeOf(entry["dishcode"]));
    }
    const std::vector<AssignResult> results = store_.assign(pairs);

    Value answers = Value::array();
    // results is read by the index of pairs, so assign must return one result per pair in the same
    // order. For two pairs where only the second names an unknown dish, the first entry says
    // kSuccess and the second kNoSuchDish.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        std::string_view result = codes::kSuccess;
        std::string_view msg = "成功";
        if (results[i] == AssignResult::NoSuchDevice) {
            result = codes::kNoSuchDevice;
            msg = "设备不存在";
        } else if (results[i] == AssignResult::NoSuchDish) {
            result = codes::kNoSuchDish;
            msg = "品项不存在";
        }
        Value answer = Value::object();
        answer.set("devicecode", text(pairs[i].first))
            .set("result", text(result))
            .set("resultmsg", text(msg));
        answers.push(std::move(answer));
    }
    Value reply = Value::object();
    reply.set("devicedish", std::move(answers));
    return Outcome::success(std::move(reply));
}

}  // namespace kitchen
