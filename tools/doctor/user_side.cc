#include "tools/doctor/user_side.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "kiosk/kiosk_lock.h"
#include "tools/doctor/browser.h"
#include "tools/doctor/discovery.h"
#include "tools/doctor/kiosk.h"
#include "tools/doctor/network.h"
#include "tools/doctor/settings.h"
#include "tools/doctor/user.h"
#include "viewer/discovery.h"
#include "viewer/url.h"

namespace vorn::doctor {
namespace {

// One run of the user's sections: what those so far found, for those after.
struct UserRun {
  const UserSideSetup& setup;
  UserFindings findings;
  SettingsFindings settings;
};

// A section: its text, from what it finds and what the run holds.
struct UserSection {
  SectionId id;
  std::string_view name;  // as the record spells it
  std::string (*make)(UserRun&);
};

// The launcher's own decision (resolveServer) over what the sections found:
// its settings, its probe of the remembered address and its discovery, in
// its order. The prompt is answered with a cancel and nothing is saved, so
// the result says whether the launcher would have needed to ask.
Resolution launcherDecision(const SettingsFindings& settings, const std::string& discovered) {
  LaunchOps ops;
  ops.loadConfig = [&] { return settings.loaded; };
  // The settings section probed the remembered address and the preset's with
  // the launcher's probe; no other address reaches this before the prompt.
  ops.healthy = [&](std::string_view address) {
    return (address == settings.address && settings.outcome.passed()) ||
           (address == settings.preset_address && settings.preset_outcome.passed());
  };
  ops.discover = [&](std::chrono::milliseconds) { return discovered; };
  ops.askText = [](const std::string&, const std::string&, const std::string&) {
    return TextAnswer{};
  };
  ops.saveConfig = [](const std::string&, const std::string&, const std::string&) {};
  ops.timestamp = [] { return std::string(); };
  return resolveServer(ops);
}

// The host of an address when it is an IPv4 address in dotted decimal,
// read by the probe's own URL parser; else empty.
std::string ipv4HostOf(std::string_view address) {
  const std::optional<UrlParts> parts = parseUrl(address, false);
  in_addr parsed{};
  if (!parts || ::inet_pton(AF_INET, parts->host.c_str(), &parsed) != 1) return {};
  return parts->host;
}

std::string whomPart(UserRun& run) {
  const DescribedUser user = describeUser(run.setup.calling, run.setup.problem);
  run.findings.facts.user = user.calling ? user.name : "Người dùng này";
  return userSection(user);
}

std::string settingsPart(UserRun& run) {
  run.settings = settingsSection(run.setup.launcher);
  const SettingsFindings& settings = run.settings;
  UserFacts& facts = run.findings.facts;
  facts.settings_path = settings.loaded.path;
  facts.settings_preset = settings.loaded.source == ConfigSource::kPreset;
  facts.remembered = settings.address;
  facts.remembered_passes = settings.outcome.passed();
  // Asked of the system, with this process's rights, which are the user's:
  // ACLs, read-only mounts and capabilities count as the kernel counts them.
  facts.settings_writable =
      !facts.settings_path.empty() &&
      ::faccessat(AT_FDCWD, facts.settings_path.c_str(), W_OK, AT_EACCESS) == 0;
  if (!settings.preset_address.empty() &&
      settings.preset_outcome.verdict != ProbeOutcome::Verdict::kNoAddress) {
    facts.preset_path = settings.loaded.preset_path;
    facts.preset_address = settings.preset_address;
    facts.preset_passes = settings.preset_outcome.passed();
  }
  run.findings.remembered_host = ipv4HostOf(settings.address);
  return settings.text;
}

std::string proxyPart(UserRun&) { return proxySection(); }

std::string networkPart(UserRun& run) {
  return interfacesSection(listInterfaces(), run.setup.commands);
}

std::string discoveryPart(UserRun& run) {
  DiscoveryFindings discovery = discoverySection(run.setup.wait);
  UserFacts& facts = run.findings.facts;
  facts.found = launcherDecision(run.settings, discovery.found).address;
  facts.discovery_sent = discovery.sent;
  facts.replies = discovery.replies;
  facts.accepted = discovery.accepted;
  facts.stalled = discovery.stalled;
  run.findings.heard = std::move(discovery.senders);
  return std::move(discovery.text);
}

std::string browserPart(UserRun& run) {
  // Only as root for no one else would the launcher itself run as root.
  BrowserFindings browser = browserSection(::geteuid() == 0, !run.setup.calling);
  run.findings.facts.browser = browser.problem;
  return std::move(browser.text);
}

// systemctl --user answers this user alone, and the lock lies in this
// user's home: both are read here, with the user's rights.
std::string kioskPart(UserRun& run) {
  return kioskSection(run.setup.commands, kiosk::kioskLockPath());
}

constexpr UserSection kUserSections[] = {
    {SectionId::kUser, "user", whomPart},
    {SectionId::kSettings, "settings", settingsPart},
    {SectionId::kProxy, "proxy", proxyPart},
    {SectionId::kNetwork, "network", networkPart},
    {SectionId::kDiscovery, "discovery", discoveryPart},
    {SectionId::kBrowser, "browser", browserPart},
    {SectionId::kKiosk, "kiosk", kioskPart},
};

}  // namespace

std::string_view sectionName(SectionId id) {
  for (const UserSection& section : kUserSections) {
    if (section.id == id) return section.name;
  }
  return {};
}

std::optional<SectionId> sectionNamed(std::string_view name) {
  for (const UserSection& section : kUserSections) {
    if (section.name == name) return section.id;
  }
  return std::nullopt;
}

UserFindings runUserSections(const UserSideSetup& setup, const SectionSink& done) {
  UserRun run{setup, {}, {}};
  for (const UserSection& section : kUserSections) {
    run.findings.sections.push_back({section.id, section.make(run)});
    if (done) done(run.findings.sections.back(), run.findings);
  }
  return std::move(run.findings);
}

std::vector<std::string> answeringHosts(const UserFindings& findings) {
  std::vector<std::string> hosts = findings.heard;
  if (findings.facts.remembered_passes && !findings.remembered_host.empty()) {
    hosts.push_back(findings.remembered_host);
  }
  return hosts;
}

}  // namespace vorn::doctor
