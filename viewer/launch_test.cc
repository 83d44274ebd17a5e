/*
 * Runs resolveServer and runLauncher against scripted operations that take the place of the
 * network, the dialogs and the settings file. A test fills a FakeWorld with the remembered
 * settings, the addresses that answer, the discovery result and the user's answers, hands its
 * ops() to the function under test, then compares the outcome with what the world recorded. A
 * counter driven by probes and discovery serves as the clock, so a saved timestamp tells at which
 * step it was taken. Dialog texts are written out in full, so a change of wording in the launcher
 * fails here.
 */
#include "viewer/launch.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace vorn {
namespace {

// A scripted world for the launch sequence: which addresses answer, what
// discovery finds, what the user types; and a record of what was asked,
// saved and shown.
struct FakeWorld {
  LoadedConfig remembered;
  std::set<std::string> answering;
  std::string discovered;
  // Taken from the front, one for each prompt. Once the queue is empty a prompt counts as
  // cancelled, so a world without answers ends at its first prompt.
  std::deque<TextAnswer> answers;
  std::string open_error;

  struct Prompt {
    std::string title, message, prefilled;
  };
  struct Save {
    std::string server, created, preferred;
  };
  std::vector<std::string> probed;
  std::vector<Prompt> prompts;
  std::vector<Save> saves;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> errors;
  int discoveries = 0;
  // Goes up by one at each probe, passed or failed, and at a discovery that finds something. A
  // failed probe followed by a successful discovery therefore gives the timestamp "t2".
  int clock = 0;

  LaunchOps ops() {
    // The lambdas hold a pointer to this world, not a copy, so the world must outlive the returned
    // operations. The fields have to stay in the order in which LaunchOps declares them, as
    // designated initialisers require.
    return LaunchOps{
        .loadConfig = [this] { return remembered; },
        .healthy =
            [this](std::string_view a) {
              probed.emplace_back(a);
              ++clock;
              return answering.contains(std::string(a));
            },
        .discover =
            [this](std::chrono::milliseconds wait) {
              // The number is spelled out instead of using kDiscoveryWait, so that changing the
              // constant is noticed.
              EXPECT_EQ(wait, std::chrono::milliseconds(2500));
              ++discoveries;
              if (!discovered.empty()) ++clock;  // its probe passed
              return discovered;
            },
        .askText =
            [this](const std::string& t, const std::string& m, const std::string& d) {
              // Recorded before the answer is chosen, so a prompt that ends in a cancel is counted
              // too.
              prompts.push_back({t, m, d});
              if (answers.empty()) return TextAnswer{"", false};
              TextAnswer a = answers.front();
              answers.pop_front();
              return a;
            },
        .saveConfig =
            [this](const std::string& s, const std::string& c, const std::string& p) {
              saves.push_back({s, c, p});
            },
        .timestamp = [this] { return "t" + std::to_string(clock); },
        .openApp =
            [this](const std::string& a) {
              opened.push_back(a);
              return open_error;
            },
        .showError = [this](const std::string& t,
                            const std::string& m) { errors.emplace_back(t, m); },
    };
  }
};

// What loadConfig returns for a record read from one of the user's own files
// (nothing found when `path` is empty).
LoadedConfig own(std::string server, std::string created, std::string path) {
  // Must be worked out before the return statement, which moves `path` away: the initialisers run
  // in order, and `.source` comes after `.path`.
  const ConfigSource source = path.empty() ? ConfigSource::kNone : ConfigSource::kOwn;
  return {.server = std::move(server),
          .created = std::move(created),
          .path = std::move(path),
          .source = source};
}

// Starts with the full stop because the text before it varies: the bare sentence when no address
// is known, or the sentence with the address in brackets.
const std::string kPromptEnd = ".\nNhập địa chỉ máy chủ, ví dụ 192.168.1.10:8200";
// The advice that ends the message when no server was found. A window that cannot be started gets
// a different ending, the address to open by hand.
const std::string kCheck =
    "\n\nKiểm tra: máy chủ VORN đang chạy (VORN_MAY_CHU.bat), hai máy cùng mạng, tường lửa "
    "máy chủ đã mở cổng 8200.";

TEST(ResolveServerTest, RememberedAddressThatAnswersIsUsedAndNotSaved) {
  FakeWorld w;
  w.remembered = own(" 10.0.0.9/ ", "2025-01-01T00:00:00Z", "/p/vorn_viewer.json");
  w.answering = {"http://10.0.0.9:8200"};
  const Resolution r = resolveServer(w.ops());
  EXPECT_EQ(r.address, "http://10.0.0.9:8200");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(w.discoveries, 0);
  EXPECT_TRUE(w.prompts.empty());
  EXPECT_TRUE(w.saves.empty());
}

TEST(ResolveServerTest, DiscoveredAddressIsSavedAsFoundWithTheReadPath) {
  // With a path the record is the user's own and the save must name that file; with an empty path
  // the save must get the empty text.
  for (const std::string path : {"/p/vorn_viewer.json", ""}) {
    SCOPED_TRACE("path: " + path);
    FakeWorld w;
    w.remembered = own("http://10.0.0.9:8200", "old", path);
    w.discovered = "http://192.168.1.30:9000";
    const Resolution r = resolveServer(w.ops());
    EXPECT_EQ(r.address, "http://192.168.1.30:9000");
    // The empty remembered address is probed too (and fails at once).
    EXPECT_EQ(w.probed, std::vector<std::string>{"http://10.0.0.9:8200"});
    ASSERT_EQ(w.saves.size(), 1u);
    EXPECT_EQ(w.saves[0].server, "http://192.168.1.30:9000");
    EXPECT_EQ(w.saves[0].created, "t2");  // taken after the discovery's probe
    EXPECT_EQ(w.saves[0].preferred, path);
    EXPECT_TRUE(w.prompts.empty());
  }
}

// The administrator's preset (/etc/xdg/VORNViewer/vorn_viewer.json): where it
// comes in the order, and where what it leads to is saved. A preset is never
// handed to a save.
TEST(ResolveServerTest, PresetComesAfterAFailedOwnAddressAndIsNeverSavedTo) {
  constexpr char kOwnFile[] = "/home/u/.config/VORNViewer/vorn_viewer.json";
  constexpr char kPresetFile[] = "/etc/xdg/VORNViewer/vorn_viewer.json";
  LoadedConfig own_with_preset = own("10.0.0.9", "old", kOwnFile);
  own_with_preset.preset_server = "10.0.0.50";
  own_with_preset.preset_path = kPresetFile;
  LoadedConfig own_with_same_preset = own_with_preset;
  own_with_same_preset.preset_server = " http://10.0.0.9:8200/ ";  // the same once normalised
  const LoadedConfig from_preset{
      .server = "10.0.0.50", .created = "", .path = kPresetFile, .source = ConfigSource::kPreset};
  const struct {
    const char* name;
    LoadedConfig remembered;
    std::set<std::string> answering;
    std::string discovered;
    // Compared whole, so order and repeats count. A discovered address does not appear here, since
    // the discover operation returns one that has already passed its probe and resolveServer does
    // not probe it again.
    std::vector<std::string> want_probed;
    std::string want_address;
    int want_discoveries;
    std::string want_saved;  // empty: nothing saved
    // Empty when nothing is saved, and also when the only file read was a preset, whose path must
    // not reach saveConfig.
    std::string want_save_path;
  } cases[] = {
      {"own address answers: the preset is not probed",
       own_with_preset,
       {"http://10.0.0.9:8200", "http://10.0.0.50:8200"},
       "",
       {"http://10.0.0.9:8200"},
       "http://10.0.0.9:8200",
       0,
       "",
       ""},
      {"own address fails: the preset before discovery, saved to the own file",
       own_with_preset,
       {"http://10.0.0.50:8200"},
       "http://10.0.0.77:8200",
       {"http://10.0.0.9:8200", "http://10.0.0.50:8200"},
       "http://10.0.0.50:8200",
       0,
       "http://10.0.0.50:8200",
       kOwnFile},
      {"own address and preset fail: discovery, saved to the own file",
       own_with_preset,
       {},
       "http://10.0.0.77:8200",
       {"http://10.0.0.9:8200", "http://10.0.0.50:8200"},
       "http://10.0.0.77:8200",
       1,
       "http://10.0.0.77:8200",
       kOwnFile},
      {"a preset naming the own address is not probed twice",
       own_with_same_preset,
       {},
       "http://10.0.0.77:8200",
       {"http://10.0.0.9:8200"},
       "http://10.0.0.77:8200",
       1,
       "http://10.0.0.77:8200",
       kOwnFile},
      {"only the preset: it answers, nothing saved",
       from_preset,
       {"http://10.0.0.50:8200"},
       "",
       {"http://10.0.0.50:8200"},
       "http://10.0.0.50:8200",
       0,
       "",
       ""},
      {"only the preset, and it fails: discovery, saved where no-file saves go",
       from_preset,
       {},
       "http://10.0.0.77:8200",
       {"http://10.0.0.50:8200"},
       "http://10.0.0.77:8200",
       1,
       "http://10.0.0.77:8200",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    w.remembered = c.remembered;
    w.answering = c.answering;
    w.discovered = c.discovered;
    const Resolution r = resolveServer(w.ops());
    EXPECT_EQ(r.address, c.want_address);
    EXPECT_EQ(w.probed, c.want_probed);
    EXPECT_EQ(w.discoveries, c.want_discoveries);
    EXPECT_TRUE(w.prompts.empty());
    if (c.want_saved.empty()) {
      EXPECT_TRUE(w.saves.empty());
      // Leaves out the checks below, which index the first save.
      continue;
    }
    // A failed ASSERT leaves the whole test, not just this round, so the remaining cases are then
    // not run; it keeps saves[0] from being read when there is none.
    ASSERT_EQ(w.saves.size(), 1u);
    EXPECT_EQ(w.saves[0].server, c.want_saved);
    EXPECT_EQ(w.saves[0].preferred, c.want_save_path);
  }
}

// A typed answer after a failed preset goes where no-file saves go, and the
// prompt names the preset's address as the current one.
TEST(ResolveServerTest, TypedAnswerAfterAFailedPresetIsNotSavedToThePreset) {
  FakeWorld w;
  w.remembered = {.server = "10.0.0.50",
                  .created = "",
                  .path = "/etc/xdg/VORNViewer/vorn_viewer.json",
                  .source = ConfigSource::kPreset};
  w.answers = {{"good", true}};
  w.answering = {"http://good:8200"};
  const Resolution r = resolveServer(w.ops());
  EXPECT_EQ(r.address, "http://good:8200");
  ASSERT_EQ(w.prompts.size(), 1u);
  EXPECT_EQ(w.prompts[0].prefilled, "10.0.0.50:8200");
  ASSERT_EQ(w.saves.size(), 1u);
  EXPECT_EQ(w.saves[0].preferred, "");
}

TEST(ResolveServerTest, PromptsNameTheCurrentAddressAndPrefillIt) {
  FakeWorld w;
  w.remembered = own("192.168.1.10:8200", "", "/cfg/vorn_viewer.json");
  w.answers = {{"10.0.0.7", true}, {"https://host", true}, {"good", true}};
  w.answering = {"http://good:8200"};
  const Resolution r = resolveServer(w.ops());
  EXPECT_EQ(r.address, "http://good:8200");
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(w.prompts.size(), 3u);
  const std::string head = "Không kết nối được máy chủ VORN";
  EXPECT_EQ(w.prompts[0].title, "VORN Viewer");
  EXPECT_EQ(w.prompts[0].message, head + " (http://192.168.1.10:8200)" + kPromptEnd);
  EXPECT_EQ(w.prompts[0].prefilled, "192.168.1.10:8200");
  EXPECT_EQ(w.prompts[1].message, head + " (http://10.0.0.7:8200)" + kPromptEnd);
  EXPECT_EQ(w.prompts[1].prefilled, "10.0.0.7:8200");
  EXPECT_EQ(w.prompts[2].message, head + " (https://host)" + kPromptEnd);
  EXPECT_EQ(w.prompts[2].prefilled, "https://host");
  ASSERT_EQ(w.saves.size(), 1u);
  EXPECT_EQ(w.saves[0].server, "http://good:8200");
  // The four probes are the remembered address and the three answers; the discovery in between
  // found nothing and did not move the clock.
  EXPECT_EQ(w.saves[0].created, "t4");  // right after the fourth probe passed
  EXPECT_EQ(w.saves[0].preferred, "/cfg/vorn_viewer.json");
}

TEST(ResolveServerTest, TheFirstAnswerThatPassesIsSavedAndEndsThePrompts) {
  for (int passing = 1; passing <= 3; ++passing) {
    SCOPED_TRACE("answer " + std::to_string(passing) + " passes");
    FakeWorld w;
    w.answers = {{"a", true}, {"b", true}, {"c", true}};
    const std::string address = std::string("http://") + "abc"[passing - 1] + ":8200";
    w.answering = {address};
    const Resolution r = resolveServer(w.ops());
    EXPECT_EQ(r.address, address);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(w.prompts.size(), static_cast<std::size_t>(passing));
    ASSERT_EQ(w.saves.size(), 1u);
    EXPECT_EQ(w.saves[0].server, address);
    EXPECT_EQ(w.saves[0].preferred, "");
  }
}

TEST(ResolveServerTest, NothingRememberedGivesABarePromptAndEmptyEntry) {
  FakeWorld w;
  const Resolution r = resolveServer(w.ops());
  EXPECT_EQ(r.error, "đã huỷ");
  EXPECT_EQ(r.address, "");
  ASSERT_EQ(w.prompts.size(), 1u);
  EXPECT_EQ(w.prompts[0].message, "Không kết nối được máy chủ VORN" + kPromptEnd);
  EXPECT_EQ(w.prompts[0].prefilled, "");
  // The empty address still goes through the probe once, and it is passed on as it is, without a
  // scheme or port.
  EXPECT_EQ(w.probed, std::vector<std::string>{""});
  EXPECT_TRUE(w.saves.empty());
}

TEST(ResolveServerTest, ThreeFailedAnswersEndWithTheNormalisedThird) {
  FakeWorld w;
  // The fourth answer would be taken if a fourth prompt appeared; the count of three prompts below
  // shows that it stays in the queue.
  w.answers = {{"a", true}, {"b", true}, {" c/ ", true}, {"d", true}};
  const Resolution r = resolveServer(w.ops());
  EXPECT_EQ(r.address, "");
  EXPECT_EQ(r.error, "không kết nối được http://c:8200");
  EXPECT_EQ(w.prompts.size(), 3u);
  EXPECT_TRUE(w.saves.empty());
}

TEST(ResolveServerTest, AnUnusableAnswerCancelsAtOnce) {
  FakeWorld w;
  // The second answer has text but is not ok, so the text must be ignored. The error is then the
  // cancel marker, not a failure to reach "a", and "b" is not asked for.
  w.answers = {{"a", true}, {"typed but cancelled", false}, {"b", true}};
  const Resolution r = resolveServer(w.ops());
  EXPECT_EQ(r.error, "đã huỷ");
  EXPECT_EQ(w.prompts.size(), 2u);
  EXPECT_TRUE(w.saves.empty());
}

TEST(RunLauncherTest, OutcomesMessagesAndExitStatuses) {
  {
    SCOPED_TRACE("resolved and started");
    FakeWorld w;
    // Nothing is remembered, so the run gets past the failed first probe and takes its address
    // from discovery.
    w.discovered = "http://s:1";
    EXPECT_EQ(runLauncher(w.ops()), 0);
    EXPECT_EQ(w.opened, std::vector<std::string>{"http://s:1"});
    EXPECT_TRUE(w.errors.empty());
  }
  {
    SCOPED_TRACE("cancelled: no message");
    FakeWorld w;
    // A cancel still gives status 1; only the message is left out.
    EXPECT_EQ(runLauncher(w.ops()), 1);
    EXPECT_TRUE(w.opened.empty());
    EXPECT_TRUE(w.errors.empty());
  }
  {
    SCOPED_TRACE("three answers, no server");
    FakeWorld w;
    w.answers = {{"a", true}, {"b", true}, {"c", true}};
    EXPECT_EQ(runLauncher(w.ops()), 1);
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].first, "VORN Viewer");
    EXPECT_EQ(w.errors[0].second,
              "Không mở được dashboard: không kết nối được http://c:8200" + kCheck);
    EXPECT_TRUE(w.opened.empty());
  }
  {
    SCOPED_TRACE("an error that only contains the cancel marker is shown");
    FakeWorld w;
    // The resulting error holds the marker inside a longer text. A search for the marker, instead
    // of a comparison of the whole text, would hide this failure from the user.
    w.answers = {{"đã huỷ", true}, {"đã huỷ", true}, {"đã huỷ", true}};
    EXPECT_EQ(runLauncher(w.ops()), 1);
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].second,
              "Không mở được dashboard: không kết nối được http://đã huỷ:8200" + kCheck);
  }
  {
    SCOPED_TRACE("the window cannot be started");
    FakeWorld w;
    w.discovered = "http://s:1";
    // A text returned by openApp means that the window was not started; the empty text means
    // success.
    w.open_error = "exec: \"xdg-open\": executable file not found in $PATH";
    EXPECT_EQ(runLauncher(w.ops()), 1);
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].second,
              "Không mở được cửa sổ dashboard: exec: \"xdg-open\": executable file not found in "
              "$PATH\nMở thủ công: http://s:1");
  }
}

}  // namespace
}  // namespace vorn
