#include "server/uVar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/call_waiter.h"
#include "platform/digest.h"
#include "platform/form.h"
#include "platform/http.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/log.h"
#include "platform/profile.h"
#include "server/uMethods.h"
#include "server/uReplies.h"

// Null until the start-up controller sets it, so code that can run earlier has to test it first.
TAppRunClass* AppRunClass = nullptr;

namespace {

constexpr std::string_view kSection = "SYSTEM";
constexpr std::string_view kSuccess = "9000";

// stat follows symbolic links, so a link to a regular file counts as a file; a folder, or a path
// that cannot be examined, does not.
bool FileExists(const std::string& sPath) {
    struct stat st {};
    return ::stat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes every CR LF pair in one left-to-right pass; lone CRs and LFs stay.
std::string RemoveCrLfPairs(std::string_view sText) {
    std::string out;
    out.reserve(sText.size());
    for (std::size_t i = 0; i < sText.size(); ++i) {
        if (sText[i] == '\r' && i + 1 < sText.size() && sText[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += sText[i];
    }
    return out;
}

}  // namespace

// Resolves the link to the running program, so /opt/app/board gives "/opt/app/". If the link
// cannot be read, the result is relative to the working directory.
std::string ExeFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return "./";
    }
    std::string folder = exe.parent_path().string();
    // A program directly in the root folder has "/" as its parent, which must not get a second
    // slash.
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// ---------------------------------------------------------------------------------------------
// TCallLog

namespace {

bool IsWordCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// sText with every stored secret in it replaced by "***", the longest first so that one holding
// another goes whole. A secret of fewer than four characters goes only where it stands as a word
// of its own: blanked everywhere, it would take letters out of every other word.
std::string WithoutSecrets(std::string sText) {
    if (AppRunClass == nullptr) {
        return sText;
    }
    const TRunPara para = AppRunClass->RunPara();
    std::array<std::string, 3> secrets{para.signKey, para.sToken, para.sCode};
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        const bool anywhere = secret.size() >= 4;
        for (std::size_t at = sText.find(secret); at != std::string::npos;) {
            const std::size_t end = at + secret.size();
            const bool word = (at == 0 || !IsWordCharacter(sText[at - 1])) &&
                              (end == sText.size() || !IsWordCharacter(sText[end]));
            if (anywhere || word) {
                sText.replace(at, secret.size(), "***");
                at = sText.find(secret, at + 3);
            } else {
                at = sText.find(secret, at + 1);
            }
        }
    }
    return sText;
}

}  // namespace

void TCallLog::Unreadable(const std::string& smethod, const std::string& sWhat) {
    Failed(smethod, "unreadable reply: " + sWhat);
}

void TCallLog::Failed(const std::string& smethod, const std::string& sRawCause) {
    const std::string sCause = WithoutSecrets(sRawCause);
    const std::lock_guard<std::mutex> lock(FLock);
    TMethodState& state = FStates[smethod];
    ++state.failures;
    if (state.failures > 1 && state.lastCause == sCause) {
        return;
    }
    state.lastCause = sCause;
    plat::writeLogLine(smethod + " failed: " + sCause);
}

void TCallLog::Succeeded(const std::string& smethod) {
    const std::lock_guard<std::mutex> lock(FLock);
    const auto it = FStates.find(smethod);
    if (it == FStates.end()) {
        return;
    }
    const long failures = it->second.failures;
    FStates.erase(it);
    plat::writeLogLine(smethod + " ok again after " + std::to_string(failures) +
                       (failures == 1 ? " failed call" : " failed calls"));
}

void TCallLog::Clear() {
    const std::lock_guard<std::mutex> lock(FLock);
    FStates.clear();
}

TCallLog& CallLog() {
    // Built on first use; the language makes that initialisation safe when two threads arrive
    // together.
    static TCallLog log;
    return log;
}

bool IsSuccessCode(std::string_view sCode) {
    return sCode == kSuccess;
}

bool ReplyAccepted(const std::string& smethod, const std::string& sReply,
                   const std::optional<plat::json::Document>& doc) {
    const auto unreadable = [&](std::string_view sWhy) {
        CallLog().Unreadable(smethod, std::string(sWhy));
    };
    if (!doc) {
        unreadable(sReply.empty() ? "empty" : "not JSON");
        return false;
    }
    const plat::json::Node status = plat::json::Node(&*doc)["public_response"];
    const plat::json::Node code = status["code"];
    if (!code.exists()) {
        // The reader is lenient: an empty text or a page of HTML reads as some value.
        const std::string_view sWhy = sReply.empty() ? "empty"
                                      : doc->root().kind() != plat::json::Kind::Object
                                          ? "not JSON"
                                          : "no public_response code";
        unreadable(sWhy);
        // The callers' reading of the absent code raised; it still does.
        throw plat::JsonError("reply without a code: " + std::string(sWhy));
    }
    if (!IsSuccessCode(code.text())) {
        const plat::json::Node msg = status["msg"];
        CallLog().Failed(smethod, "server answered code " + plat::oneLogLine(code.text(), 40) +
                                      (msg.exists() ? ": " + plat::oneLogLine(msg.text()) : ""));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tdevices

void Tdevices::Clear() {
    // Both lists are emptied under one lock, so another holder of FCS never finds devices whose
    // stations are already gone.
    const std::lock_guard<std::recursive_mutex> lock(FCS);
    Flist.clear();
    FgroupList.clear();
}

bool Tdevices::GetFromHttpPost() {
    const TRunPara para = AppRunClass->RunPara();
    std::string sOut;
    AppRunClass->Info_POSt(sOut, para.url, kDevicesMethod, para.sToken, "");
    return ReadDevices(sOut, FgroupList, Flist);
}

// ---------------------------------------------------------------------------------------------
// TAppRunClass

TAppRunClass::TAppRunClass() : TAppRunClass(ExeFolder() + "SYSTEM.INI") {}

// Stores the path and reads nothing; the parameters stay empty until ReadPara or SetRunPara.
TAppRunClass::TAppRunClass(std::string sIniPath)
    : Fdevices(std::make_unique<Tdevices>()), FIniPath(std::move(sIniPath)) {}

bool TAppRunClass::ReadPara() {
    if (!FileExists(FIniPath)) {
        return false;
    }
    const plat::Profile ini(FIniPath);
    // Read as empty, it would have the operator authorise again at every start: the new token
    // could never be saved.
    if (!ini.loaded()) {
        return false;
    }
    FRunPara.sCode = ini.readString(kSection, "sCode");
    FRunPara.sToken = ini.readString(kSection, "sToken");
    FRunPara.sdateTime = ini.readString(kSection, "sdateTime");
    FRunPara.appId = ini.readString(kSection, "appId");
    FRunPara.signKey = ini.readString(kSection, "signKey");
    FRunPara.url = ini.readString(kSection, "url");
    return true;
}

bool TAppRunClass::WritePara() {
    if (!FileExists(FIniPath)) {
        return false;
    }
    // appId and signKey are settings the program reads but does not write back here.
    plat::Profile ini(FIniPath);
    ini.writeString(kSection, "sCode", FRunPara.sCode);
    ini.writeString(kSection, "sToken", FRunPara.sToken);
    ini.writeString(kSection, "sdateTime", FRunPara.sdateTime);
    ini.writeString(kSection, "url", FRunPara.url);
    // One save of the whole file, atomic wherever the folder takes a temporary file: a crash or a
    // full disk then leaves either the old or the new file.
    ini.save();
    return true;
}

std::string TAppRunClass::SignedForm(const std::string& smethod, const std::string& token,
                                     const std::string& content) const {
    const std::string timestamp = plat::formatDateTime(plat::now());
    // One table feeds both the signature and the body, so the two cannot drift apart. Its order is
    // part of what is signed. The entries are views, so timestamp and the arguments must outlive
    // the table.
    const std::array<std::pair<std::string_view, std::string_view>, 9> fields{{
        {"app_id", FRunPara.appId},
        {"method", smethod},
        {"format", "JSON"},
        {"charset", "utf-8"},
        {"sign_type", "sha1"},
        {"timestamp", timestamp},
        {"version", "1.0"},
        {"app_auth_token", token},
        {"biz_content", content},
    }};

    std::string joined;
    for (const auto& [name, value] : fields) {
        joined.append(name).append("=").append(value).append("\r\n");
    }
    // Signs the raw values, before form encoding. With app id 42 the text starts
    // "app_id=42method=", since the line ends are taken out again, and the key follows the last
    // field without a separator.
    const std::string sign = plat::sha1Hex(RemoveCrLfPairs(joined) + FRunPara.signKey);

    std::string body;
    for (const auto& [name, value] : fields) {
        plat::formEncodeTo(body, name);
        body += '=';
        plat::formEncodeTo(body, value);
        body += '&';
    }
    // The loop leaves a trailing '&', which this field uses. A hex digest needs no encoding.
    body.append("sign=").append(sign);
    return body;
}

bool TAppRunClass::Info_POSt(std::string& sOut, const std::string& sUrl, const std::string& smethod,
                             const std::string& token, const std::string& content) {
    plat::HttpClient http;
    http.contentType = "application/x-www-form-urlencoded";
    http.readTimeoutMs = 5000;
    http.connectTimeoutMs = 5000;
    const std::string body = SignedForm(smethod, token, content);
    // Received into a local first, so that a failed transfer cannot leave half a result in sOut.
    std::string reply;
    try {
        // The transfer may run on another thread; it touches only its own client and these
        // locals.
        plat::waitForCall([&] { reply = http.post(sUrl, body); });
    } catch (const plat::HttpError& e) {
        CallLog().Failed(smethod, e.cause());
        throw;
    }
    sOut = std::move(reply);
    return true;
}

bool TAppRunClass::GetToken(const std::string& sCode, const std::string& sUrl) {
    if (sCode.empty()) {
        return false;
    }
    try {
        // The code is written as a JSON string so that a quote or backslash typed into it
        // cannot change the request's structure.
        const std::string content =
            "{\"app_auth_code\":" + plat::json::write(plat::json::Value(sCode)) + ",}";
        std::string sOut;
        if (!Info_POSt(sOut, sUrl, kTokenMethod, "", content)) {
            return false;
        }
        const std::optional<plat::json::Document> doc = plat::json::read(sOut);
        if (!ReplyAccepted(kTokenMethod, sOut, doc)) {
            return false;
        }
        const plat::json::Node token =
            plat::json::Node(&*doc)["private_response"]["app_auth_token"];
        if (!token.exists()) {
            CallLog().Unreadable(kTokenMethod, "no app_auth_token");
            return false;
        }
        TRunPara para = RunPara();
        para.sToken = token.text();
        CallLog().Succeeded(kTokenMethod);
        para.sdateTime = plat::formatDateTime(plat::incMonths(plat::now(), 12));
        para.sCode = sCode;
        para.url = sUrl;
        SetRunPara(para);
        // Without a settings file the token still serves this run, so its absence is no failure.
        WritePara();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TAppRunClass::GetTime(plat::DateTime& dTime, std::string* refusedCode) {
    if (refusedCode != nullptr) {
        refusedCode->clear();
    }
    try {
        std::string sOut;
        if (!Info_POSt(sOut, FRunPara.url, kServerTimeMethod, FRunPara.sToken, "")) {
            return false;
        }
        const std::optional<plat::json::Document> doc = plat::json::read(sOut);
        if (!ReplyAccepted(kServerTimeMethod, sOut, doc)) {
            if (refusedCode != nullptr && doc) {
                *refusedCode = plat::json::Node(&*doc)["public_response"]["code"].text();
            }
            return false;
        }
        const plat::json::Node time = plat::json::Node(&*doc)["private_response"]["servertime"];
        const std::optional<plat::DateTime> t =
            time.exists() ? plat::parseDateTime(time.text()) : std::nullopt;
        if (!t) {
            CallLog().Unreadable(
                kServerTimeMethod,
                time.exists()
                    ? "servertime '" + plat::oneLogLine(time.text(), 40) + "' is no date and time"
                    : "no servertime");
            return false;
        }
        CallLog().Succeeded(kServerTimeMethod);
        dTime = *t;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
