#include "kiosk/search.h"

#include <gtest/gtest.h>

#include <map>

namespace vorn::kiosk {
namespace {

// A scripted world: which addresses answer, what discovery hears.
struct World {
  LoadedConfig remembered;
  std::map<std::string, ProbeOutcome::Failure> refusing;  // else it passes
  std::vector<std::string> announced;                     // discovery's servers, in order
  std::vector<std::string> probed, saved;
  int discoveries = 0;

  SearchOps ops() {
    return SearchOps{
        .loadConfig = [this] { return remembered; },
        .probe =
            [this](std::string_view address) {
              probed.emplace_back(address);
              ProbeOutcome outcome;
              const auto found = refusing.find(std::string(address));
              if (found == refusing.end()) {
                outcome.verdict = ProbeOutcome::Verdict::kPassed;
              } else {
                outcome.verdict = ProbeOutcome::Verdict::kRequestFailed;
                outcome.failure = found->second;
              }
              return outcome;
            },
        .discover =
            [this](std::chrono::milliseconds, const std::function<bool(std::string_view)>& probe,
                   const DiscoveryObserver& observer) {
              ++discoveries;
              for (const std::string& server : announced) {
                if (observer.received) observer.received(DiscoveryDatagram{});
                if (probe(server)) return server;
              }
              return std::string();
            },
        .networks = [] { return std::vector<DiscoveryNetwork>{{"eth0", {10, 0, 0, 23}, {255, 255, 255, 0}}}; },
        .saveConfig = [this](const std::string& s, const std::string&, const std::string&) { saved.push_back(s); },
        .timestamp = [] { return std::string("2025-01-31T09:15:00+07:00"); },
    };
  }
};

constexpr auto kRefused = ProbeOutcome::Failure::kRefused;

TEST(SearchTest, TheRememberedAddressFirstDiscoveryOnlyWhenAsked) {
  World world;
  world.remembered.server = "10.0.0.5";
  world.remembered.path = "/own";
  world.remembered.source = ConfigSource::kOwn;
  world.refusing["http://10.0.0.5:8200"] = kRefused;
  world.announced = {"http://10.0.0.9:8200"};

  SearchReport report = searchServer(world.ops(), "", /*discovery=*/false);
  EXPECT_EQ(report.found, "");
  EXPECT_EQ(world.discoveries, 0);
  EXPECT_EQ(report.failure(),
            "http://10.0.0.5:8200: kết nối bị từ chối: không có chương trình nào nghe ở cổng này");
  ASSERT_EQ(report.steps.size(), 1u);
  EXPECT_EQ(report.steps[0].source, "địa chỉ đã nhớ");
  EXPECT_EQ(report.addressesFailure(), report.failure());
  EXPECT_EQ(report.discoveryFailure(), std::nullopt) << "this try did not discover";

  report = searchServer(world.ops(), "", /*discovery=*/true);
  EXPECT_EQ(report.found, "http://10.0.0.9:8200");
  EXPECT_EQ(world.saved, std::vector<std::string>{"http://10.0.0.9:8200"}) << "saved as the launcher saves";
  EXPECT_EQ(report.networks, std::vector<std::string>{"eth0 10.0.0.0/24"});
  EXPECT_EQ(report.replies, 1);
}

TEST(SearchTest, TheAddressInUseComesFirstAndNothingKnownMeansDiscovery) {
  World world;
  world.remembered.server = "http://a:1";
  world.remembered.source = ConfigSource::kOwn;
  world.refusing["http://a:1"] = kRefused;
  SearchReport report = searchServer(world.ops(), "http://b:2", false);
  EXPECT_EQ(report.found, "http://b:2");
  EXPECT_EQ(world.probed, std::vector<std::string>{"http://b:2"});

  World empty;
  report = searchServer(empty.ops(), "", /*discovery=*/false);
  EXPECT_EQ(empty.discoveries, 1) << "with nothing to probe, every try discovers";
  EXPECT_EQ(report.failure(), "không máy chủ nào trả lời tìm kiếm trên mạng");
  EXPECT_EQ(report.addressesFailure(), "");
  EXPECT_EQ(report.discoveryFailure(), "không máy chủ nào trả lời tìm kiếm trên mạng");
}

TEST(SearchTest, PasswordsNeverReachTheReport) {
  World world;
  world.remembered.server = "http://an:s3cret@10.0.0.5:8200";
  world.remembered.source = ConfigSource::kOwn;
  world.refusing["http://an:s3cret@10.0.0.5:8200"] = kRefused;
  const SearchReport report = searchServer(world.ops(), "", false);
  EXPECT_EQ(report.steps.at(0).address, "http://an:***@10.0.0.5:8200");
  EXPECT_EQ(report.failure().find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace vorn::kiosk
