#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace plat::json {
class Document;
}

// The run parameters: everything needed to reach the server.
struct TRunPara {
    std::string sCode;
    std::string sToken;
    std::string sdateTime;
    std::string appId;
    std::string signKey;
    std::string url;

    bool operator==(const TRunPara&) const = default;
};

// A lockable base for the registries; descendants say how they empty themselves.
class TObjBase {
public:
    TObjBase() = default;
    virtual ~TObjBase() = default;
    TObjBase(const TObjBase&) = delete;
    TObjBase& operator=(const TObjBase&) = delete;

    virtual void Clear() = 0;

protected:
    // Re-entrant: a thread that holds the lock may take it again.
    std::recursive_mutex FCS;
};

// One device as the server's device list reports it.
struct TdeviceItem {
    std::string devicecode;
    std::string devicename;
    std::string devicestate;
    std::string dishcode;
    std::string dishname;
    std::string dishprice;
    std::int32_t makecount = 0;
    std::int32_t inventorycount = 0;
    std::string groupname;
    std::string groupcode;
};

// One station (group) as the server's device list reports it.
struct TgroupItem {
    std::string groupname;
    std::string groupcode;
};

// The typed registry of stations and devices, filled from the server's device list.
class Tdevices final : public TObjBase {
public:
    Tdevices() = default;

    void Clear() override;
    // Appends the stations and devices the server reports now; does not empty the lists first.
    // False for a reply that reads as no JSON or whose code is not "9000"; request and reading
    // errors are raised to the caller.
    bool GetFromHttpPost();

    const std::vector<TdeviceItem>& DeviceList() const { return Flist; }
    const std::vector<TgroupItem>& GroupList() const { return FgroupList; }

private:
    std::vector<TdeviceItem> Flist;
    std::vector<TgroupItem> FgroupList;
};

// The run-time context: run parameters, SYSTEM.INI, the signed request and the server calls.
class TAppRunClass {
public:
    // Works with SYSTEM.INI beside the executable.
    TAppRunClass();
    // Works with the settings file at sIniPath; for tools and tests.
    explicit TAppRunClass(std::string sIniPath);
    virtual ~TAppRunClass() = default;
    TAppRunClass(const TAppRunClass&) = delete;
    TAppRunClass& operator=(const TAppRunClass&) = delete;

    const std::string& IniPath() const { return FIniPath; }

    // Loads all six run parameters; false, changing none, when the settings file does not exist
    // or cannot be read.
    bool ReadPara();
    // Saves sCode, sToken, sdateTime and url; false when the settings file does not exist.
    // Raises plat::ProfileError ("Unable to write to <path>") when the file cannot be written;
    // the file is then left as it was.
    bool WritePara();

    // Posts one signed method call to sUrl and puts the reply text into sOut. Returns true or
    // raises plat::HttpError; sOut is untouched when it raises. A failure is noted in CallLog();
    // success is noted by the caller that reads the reply's code (ReplyAccepted).
    bool Info_POSt(std::string& sOut, const std::string& sUrl, const std::string& smethod,
                   const std::string& token, const std::string& content);
    // The form body Info_POSt sends: the nine fields with the current time stamp, then their
    // signature, form-encoded.
    std::string SignedForm(const std::string& smethod, const std::string& token,
                           const std::string& content) const;

    // Exchanges the authorisation code for a token; on success the token, its expiry, the code
    // and the address replace the stored ones and are saved. Never raises.
    bool GetToken(const std::string& sCode, const std::string& sUrl);
    // The connection test: asks the server for its time. dTime changes only on success. When the
    // server answered with another code than success, refusedCode (if given) gets that code,
    // else it is left empty.
    bool GetTime(plat::DateTime& dTime, std::string* refusedCode = nullptr);

    TRunPara RunPara() const { return FRunPara; }
    void SetRunPara(const TRunPara& Value) { FRunPara = Value; }

    std::unique_ptr<Tdevices> Fdevices;

private:
    std::string FIniPath;
    TRunPara FRunPara;
};

// Why the terminal is offline, for the journal: one line on standard error when a server call
// fails and one when a method's calls succeed again, each "<local time> <method> ...". A failure
// with the same cause as the method's previous one is counted but not written: the board asks
// every 10 s, and an hour's outage would otherwise bury its first line, a change of cause and the
// recovery under hundreds of copies; the recovery line gives the count. Lines carry the method and
// the cause only, never a key, token, code, signature or request body.
class TCallLog final {
public:
    // The cause is written with the stored key, token and code of AppRunClass blanked, wherever
    // a server's text quotes them.
    void Failed(const std::string& smethod, const std::string& sCause);
    // A reply that was read as far as its caller needs, or not: each "unreadable reply: " what.
    void Unreadable(const std::string& smethod, const std::string& sWhat);
    // Called once a reply has been read as its caller needs, not when its code alone is success.
    void Succeeded(const std::string& smethod);
    // Forgets every method's failures; for tests.
    void Clear();

private:
    struct TMethodState {
        long failures = 0;
        std::string lastCause;
    };

    std::mutex FLock;
    std::map<std::string, TMethodState, std::less<>> FStates;
};

TCallLog& CallLog();

// Whether a code in a reply, the envelope's or one entry's, means success.
bool IsSuccessCode(std::string_view sCode);

// Whether a call's reply, as read from sReply into doc (none: no JSON), carries the success
// code; raises plat::JsonError for a document without a code, as reading the absent code does.
// Notes unreadable replies and other codes in CallLog() as failures; the caller notes success
// once it has read what it needs.
bool ReplyAccepted(const std::string& smethod, const std::string& sReply,
                   const std::optional<plat::json::Document>& doc);

// The one run-time context of the program, created and destroyed by the start-up controller.
extern TAppRunClass* AppRunClass;

// Folder of the running executable, ending in a path separator.
std::string ExeFolder();
