// What the kiosk itself shows: the local page, set over the protocol as a
// data: URL (no file, no port), in Vietnamese and in type large enough to
// read across a room; and the sign put over the dashboard's last frame
// when its server stops answering.
#ifndef KIOSK_LOCAL_PAGE_H_
#define KIOSK_LOCAL_PAGE_H_

#include <string>
#include <string_view>
#include <vector>

namespace vorn::kiosk {

// The local page's background: a screenshot tells the page by it.
inline constexpr std::string_view kLocalPageColour = "#0b3d91";
// The sign's colour.
inline constexpr std::string_view kSignColour = "#b71c1c";

// What the local page says. Every text is shown as text, never as markup,
// and no address in it holds a password (the caller masks them).
struct LocalPage {
  bool searching = false;          // a try runs now
  std::string reason;              // the last error in words; empty before the first try
  std::vector<std::string> tried;  // what the last try did, a line each
  std::string next_try;            // the time of the next try ("10:15:32"), or empty
  long next_try_seconds = -1;      // and how far away it is, when there is one
  std::string host;                // this machine's host name
  std::vector<std::string> addresses;  // its IPv4 addresses
};

// The page's title: its headline, the next try and the last error when
// there are ("VORN Viewer: Chưa kết nối được máy chủ VORN. Thử lại lúc
// 10:15:32. Lỗi gần nhất: ..."). The window's name on X11, so that what
// the screen says can be read back.
std::string localPageTitle(const LocalPage& page);

// The whole page, as HTML.
std::string localPageHtml(const LocalPage& page);

// The page as a data: URL that Page.navigate takes.
std::string localPageUrl(const LocalPage& page);

// An expression that puts the sign over the page, or replaces it: the
// server does not answer, the data shown is old since `since` ("10:15:30").
std::string signExpression(std::string_view since);

// The non-loopback IPv4 addresses of this machine's interfaces that are up.
std::vector<std::string> machineAddresses();

// "10:15:32": the local time of `when`.
std::string clockText(long long when);

}  // namespace vorn::kiosk

#endif  // KIOSK_LOCAL_PAGE_H_
