// The kiosk's browser profile, made ready before each start of the browser:
// what a killed kiosk, a power cut or a change of host name left on it is
// cleared, and the preferences that an unattended screen needs are set.
#ifndef KIOSK_PROFILE_H_
#define KIOSK_PROFILE_H_

#include <optional>
#include <string>
#include <vector>

namespace vorn::kiosk {

// Whether process `pid` belongs to this user and runs with the argument
// "--user-data-dir=" + `profile`: a browser on the kiosk's profile.
bool runsOnProfile(long pid, const std::string& profile);

// The process id in the profile's SingletonLock ("HOST-PID") when it names
// `host`; nothing when the link is missing or names another host.
std::optional<long> singletonPid(const std::string& profile, const std::string& host);

// Ends every browser still running on `profile` among `suspects` and the
// pid of its SingletonLock (when it names this host): each that runs on the
// profile (runsOnProfile) is killed with its process group, and waited for,
// at most 2 s. Then the profile's SingletonLock, SingletonSocket and
// SingletonCookie links go: one naming another host (a host name changed,
// a home folder shared) would make the browser ask, in a dialog nobody
// answers, whether the profile is in use. Returns the pids that were ended.
std::vector<long> clearProfile(const std::string& profile, const std::vector<long>& suspects,
                               const std::string& host);

// Sets the profile's preference "translate.enabled" to false in
// Default/Preferences, creating the file (mode 0600) when there is none and
// replacing one that is no JSON object; every other preference is kept. The
// browser offers to translate a page in a language other than its own in a
// bubble at the top of the screen, which kiosk mode keeps, and no flag of
// Chromium 156 turns the offer off. The file is written whole and renamed
// into place, while no browser runs on the profile. Returns false when it
// cannot be written (the offer may then show).
bool offerNoTranslation(const std::string& profile);

}  // namespace vorn::kiosk

#endif  // KIOSK_PROFILE_H_
