// The user's side of the report: every section that describes the user's
// launcher (whom it describes, settings and presets, proxies, network,
// discovery and its probes, the browser and its display, the wall screen's
// kiosk), run with the
// rights and in the environment of that user. Run by an ordinary user, it
// is the doctor itself; run as root for another user, it is a child that
// has become that user (split.h), and what it found crosses to the root
// side as data (record.h).
//
// The sections form one list, in the report's order: a section is one more
// entry of kUserSections (user_side.cc) and of SectionId.
#ifndef TOOLS_DOCTOR_USER_SIDE_H_
#define TOOLS_DOCTOR_USER_SIDE_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/doctor/commands.h"
#include "tools/doctor/conclusion.h"
#include "viewer/launch.h"

namespace vorn::doctor {

// The user's sections, in the report's order.
enum class SectionId { kUser, kSettings, kProxy, kNetwork, kDiscovery, kBrowser, kKiosk };

// The name of each, as the record spells it: "user", "settings", ...
std::string_view sectionName(SectionId id);
std::optional<SectionId> sectionNamed(std::string_view name);

struct Section {
  SectionId id;
  std::string text;  // heading included, each line ended by a line feed
};

// What the user's side found: its sections, and what the root side's
// firewall and conclusion need.
struct UserFindings {
  std::vector<Section> sections;
  UserFacts facts;
  std::vector<std::string> heard;  // IPv4 addresses of acceptable discovery replies
  std::string remembered_host;     // the remembered address's host when it is an IPv4 address
};

// How the user's side runs.
struct UserSideSetup {
  std::string launcher;  // --launcher; empty: the launcher beside this program, else on PATH
  std::chrono::milliseconds wait = kDiscoveryWait;
  Commands commands;  // for the interface section's `ip`
  // The user side of a run as root: it describes the user who called it.
  bool calling = false;
  // Why a run as root describes root although sudo named someone else.
  std::string problem;
};

// Runs the sections of kUserSections in order, and hands each to `done`
// as soon as it is made, with what the sections so far found.
using SectionSink = std::function<void(const Section&, const UserFindings&)>;
UserFindings runUserSections(const UserSideSetup& setup, const SectionSink& done = {});

// The hosts that answered, for the firewall's narrowing: those heard in
// discovery, and the remembered one when its probe passed; a remembered
// address that did not answer says nothing of whose replies are awaited.
std::vector<std::string> answeringHosts(const UserFindings& findings);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_USER_SIDE_H_
