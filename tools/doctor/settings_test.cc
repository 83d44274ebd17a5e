// The settings section shows what the launcher reads, and nothing of a
// file reaches the terminal unescaped or with its password.
#include "tools/doctor/settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "tools/doctor/network.h"
#include "tools/doctor/report_test_util.h"

namespace vorn::doctor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// Whether `text` holds a byte that a terminal would act on: a control byte
// other than the line feed, or DEL.
bool holdsControlBytes(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return true;
  }
  return false;
}

TEST(SettingsSectionTest, ShowsTheDecodedRecordMaskedAndEscaped) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> shown;  // lines the section must hold
  };
  // The addresses name a loopback port that nothing listens on, or do not
  // parse: the probe never leaves the machine.
  const Case cases[] = {
      {"JSON's \\/ spelling",
       R"({"server":"http:\/\/an:S3cret@127.0.0.1:1","created":"2025-01-31T09:15:00+07:00"})",
       {"ĐANG DÙNG\n", "| \"server\": \"http://an:***@127.0.0.1:1\"\n",
        "| \"created\": \"2025-01-31T09:15:00+07:00\"\n",
        "Địa chỉ đã nhớ: \"http://an:***@127.0.0.1:1\" (từ ",
        "Kiểm tra sức khoẻ (\"http://an:***@127.0.0.1:1/healthz\"): KHÔNG ĐẠT"}},
      {"control bytes in the decoded record",
       R"({"server":"http://an:S3cret@127.0.0.1:1/\u001b]0;x\u0007","created":"\u001b[2J"})",
       {"| \"server\": \"http://an:***@127.0.0.1:1/\\x1b]0;x\\x07\"\n",
        "| \"created\": \"\\x1b[2J\"\n"}},
      {"a damaged file: raw bytes, escaped",
       "{\"server\": \"http:\\/\\/an:S3cret@10.0.0.5:8200\x1b[31m\x07\",\n\"created\":",
       {"bị bỏ qua: không phải JSON hợp lệ",
        "| \"{\\\"server\\\":***@10.0.0.5:8200\\x1b[31m\\x07\\\",\"\n",
        "| \"\\\"created\\\":\"\n",
        "Không có tệp cài đặt dùng được"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::mkdir((dir / "app").c_str(), 0755);
    testing::writeScript(dir / "app/vorn-viewer", "exit 0");
    writeFile(dir / "app/vorn_viewer.json", c.file);
    const ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    const ScopedEnv no_proxy[] = {{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}};

    const SettingsFindings findings = settingsSection(dir / "app/vorn-viewer");
    for (const std::string& line : c.shown) EXPECT_TRUE(has(findings.text, line));
    EXPECT_TRUE(lacks(findings.text, "S3cret"));
    EXPECT_FALSE(holdsControlBytes(findings.text)) << findings.text;
  }
}

// The presets of XDG_CONFIG_DIRS are listed in their place, after the
// user's own locations, and the report names the file that gave the
// address; after a user's own file, the first usable preset is the
// fallback. The addresses name a loopback port that nothing listens on.
TEST(SettingsSectionTest, ListsThePresetsInTheirPlaceAndNamesTheSource) {
  struct Case {
    const char* name;
    const char* own;  // the user's own file; nullptr: none
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"only a preset", nullptr,
       {"  2. CONFIG/VORNViewer/vorn_viewer.json: không có\n",
        "  3. FIRST/VORNViewer/vorn_viewer.json (cài sẵn, chỉ đọc): bị bỏ qua",
        "  4. SECOND/VORNViewer/vorn_viewer.json (cài sẵn, chỉ đọc): ĐANG DÙNG\n",
        "Địa chỉ đã nhớ: \"http://127.0.0.1:2\" (từ SECOND/VORNViewer/vorn_viewer.json, tệp cài "
        "sẵn)\n"}},
      {"the user's own file first", R"({"server":"http://127.0.0.1:1"})",
       {"  2. CONFIG/VORNViewer/vorn_viewer.json: ĐANG DÙNG\n",
        "  4. SECOND/VORNViewer/vorn_viewer.json (cài sẵn, chỉ đọc): DỰ PHÒNG",
        "Địa chỉ đã nhớ: \"http://127.0.0.1:1\" (từ CONFIG/VORNViewer/vorn_viewer.json)\n",
        "Địa chỉ cài sẵn: \"http://127.0.0.1:2\"\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* folder : {"app", "config", "config/VORNViewer", "first", "first/VORNViewer",
                               "second", "second/VORNViewer"}) {
      ::mkdir((dir / folder).c_str(), 0755);
    }
    testing::writeScript(dir / "app/vorn-viewer", "exit 0");
    if (c.own) writeFile(dir / "config/VORNViewer/vorn_viewer.json", c.own);
    writeFile(dir / "first/VORNViewer/vorn_viewer.json", R"({"server":""})");
    writeFile(dir / "second/VORNViewer/vorn_viewer.json", R"({"server":"http://127.0.0.1:2"})");
    const ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    const ScopedEnv dirs("XDG_CONFIG_DIRS", "relative:" + (dir / "first") + ":" + (dir / "second"));
    const ScopedEnv no_proxy[] = {{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}};

    const std::string text = settingsSection(dir / "app/vorn-viewer").text;
    for (std::string line : c.shown) {
      for (const auto& [name, folder] : {std::pair{"CONFIG", "config"}, {"FIRST", "first"},
                                         {"SECOND", "second"}}) {
        if (const std::size_t at = line.find(name); at != std::string::npos) {
          line.replace(at, std::string_view(name).size(), dir / folder);
        }
      }
      EXPECT_TRUE(has(text, line));
    }
  }
}

// No password reaches the report, however it is spelled: in a settings
// value with or without a scheme, in a proxy variable with or without one,
// in JSON's spellings, and in a damaged file that no parser reads. The
// addresses name nothing that listens, or do not parse.
TEST(SettingsSectionTest, ShowsNoPasswordInAnySpelling) {
  struct Case {
    const char* name;
    std::string file;         // the settings file beside the launcher; empty: none
    const char* proxy;        // http_proxy; nullptr: unset
    std::string secret;       // what must not be shown
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"a quote", R"({"server":"http://an:pa'ss@127.0.0.1:1"})", nullptr, "pa'ss",
       {"\"server\": \"http://an:***@127.0.0.1:1\"\n"}},
      {"a space, which the probe accepts", R"({"server":"http://an:my secret@127.0.0.1:1"})",
       nullptr, "secret", {"\"server\": \"http://an:***@127.0.0.1:1\"\n"}},
      {"a value without scheme", R"({"server":"an:pw0rd@127.0.0.1"})", nullptr, "pw0rd",
       {"\"server\": \"an:***@127.0.0.1\"\n", "Sau khi chuẩn hoá: \"http://an:***@127.0.0.1\"\n"}},
      {"a proxy without scheme", "", "alice:pw0rd@proxy:3128", "pw0rd",
       {"  http_proxy=\"alice:***@proxy:3128\"\n", "qua proxy \"alice:***@proxy:3128\""}},
      {"JSON's \\/ spelling", R"({"server":"http:\/\/an:S3cret@127.0.0.1:1"})", nullptr, "S3cret",
       {"\"server\": \"http://an:***@127.0.0.1:1\"\n"}},
      {"percent-escapes", R"({"server":"http://an:S3%40cr%20et@127.0.0.1:1"})", nullptr, "S3%40cr",
       {"\"server\": \"http://an:***@127.0.0.1:1\"\n"}},
      {"the plain spelling", R"({"server":"http://an:S3cret@127.0.0.1:1"})",
       "http://alice:pw0rd@proxy:3128", "S3cret",
       {"\"server\": \"http://an:***@127.0.0.1:1\"\n", "qua proxy \"http://alice:***@proxy:3128\""}},
      {"a damaged file, raw and JSON-escaped",
       "{\"server\": \"http:\\/\\/an:pa'ss S3cret@10.0.0.5\",\n"
       "\"created\": \"x\\u003aS3cret\\u0040y\", \"z\": \"an:S3cret@",
       nullptr, "S3cret", {"bị bỏ qua: không phải JSON hợp lệ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::mkdir((dir / "app").c_str(), 0755);
    testing::writeScript(dir / "app/vorn-viewer", "exit 0");
    if (!c.file.empty()) writeFile(dir / "app/vorn_viewer.json", c.file);
    const ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    const ScopedEnv proxies[] = {{"HTTP_PROXY", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                 {"https_proxy", std::nullopt}, {"NO_PROXY", "127.0.0.1"},
                                 {"http_proxy", c.proxy ? std::optional<std::string>(c.proxy)
                                                        : std::nullopt}};

    const std::string text = settingsSection(dir / "app/vorn-viewer").text + proxySection();
    for (const std::string& line : c.shown) EXPECT_TRUE(has(text, line));
    EXPECT_TRUE(has(text, "***"));
    EXPECT_TRUE(lacks(text, c.secret));
  }
}

}  // namespace
}  // namespace vorn::doctor
