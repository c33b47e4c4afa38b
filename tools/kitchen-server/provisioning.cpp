/*
 * Collects what a demo terminal needs to connect and stores it under the SYSTEM section of an INI
 * file.
 */
#include "kitchen-server/provisioning.h"

#include "kitchen-server/owner_only_file.h"
#include "platform/datetime.h"
#include "platform/profile.h"

namespace kitchen {

// Each call issues another token. The braces fill Provisioning by position, and all six members
// are strings, so swapped values would still compile. One now serves both the token and the
// twelve-month expiry.
Provisioning demoProvisioning(Store& store, const std::string& url, std::time_t now) {
    const Credentials credentials = store.demoCredentials();
    return {url,
            credentials.appId,
            credentials.signKey,
            credentials.authCode,
            store.issueToken(credentials.appId, now),
            plat::formatDateTime(plat::incMonths(plat::fromTimeT(now), 12))};
}

void writeProvisioning(const std::string& path, const Provisioning& settings) {
    // The profile only rewrites files that exist.
    createOwnerOnlyFile(path);
    plat::Profile ini(path);
    constexpr std::string_view kSection = "SYSTEM";
    ini.writeString(kSection, "url", settings.url);
    ini.writeString(kSection, "appId", settings.appId);
    ini.writeString(kSection, "signKey", settings.signKey);
    ini.writeString(kSection, "sCode", settings.sCode);
    ini.writeString(kSection, "sToken", settings.sToken);
    ini.writeString(kSection, "sdateTime", settings.sdateTime);
    ini.save();
}

}  // namespace kitchen
