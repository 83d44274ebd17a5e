#include "kiosk/local_page.h"

#include <net/if.h>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <ctime>

#include "viewer/discovery.h"

namespace vorn::kiosk {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto byte = [&](std::size_t at) -> unsigned int {
      return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
    };
    const unsigned int group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

std::string headline(const LocalPage& page) {
  if (page.searching && page.reason.empty()) return "Đang tìm máy chủ VORN…";
  return "Chưa kết nối được máy chủ VORN";
}

constexpr char kStyle[] =
    "html,body{margin:0;height:100%;background:#0b3d91;color:#fff;"
    "font-family:'DejaVu Sans','Noto Sans',sans-serif}"
    "body{display:flex;flex-direction:column;justify-content:center;padding:0 7vw;"
    "box-sizing:border-box}"
    "h1{font-size:6.5vh;margin:0 0 4vh}p{font-size:3.6vh;margin:0 0 2.2vh;line-height:1.35}"
    "ul{font-size:3vh;margin:0 0 3vh;padding-left:4vw;opacity:.9}li{margin-bottom:1vh}"
    ".next{font-size:4.4vh;font-weight:bold}.host{font-size:3vh;opacity:.8;margin-top:4vh}";

}  // namespace

std::string localPageTitle(const LocalPage& page) {
  std::string title = "VORN Viewer: " + headline(page);
  if (page.searching && !page.reason.empty()) title += " Đang thử lại…";
  if (!page.searching && !page.next_try.empty()) title += ". Thử lại lúc " + page.next_try;
  if (!page.searching && !page.reason.empty()) title += ". Lỗi gần nhất: " + page.reason;
  return title;
}

std::string localPageHtml(const LocalPage& page) {
  std::string html = "<!DOCTYPE html><html lang=\"vi\"><head><meta charset=\"utf-8\"><title>" +
                     escaped(localPageTitle(page)) + "</title><style>" + kStyle +
                     "</style></head><body><h1>" + escaped(headline(page)) + "</h1>";
  if (!page.reason.empty()) html += "<p>Lỗi gần nhất: " + escaped(page.reason) + "</p>";
  if (!page.tried.empty()) {
    html += "<p>Đã thử:</p><ul>";
    for (const std::string& line : page.tried) html += "<li>" + escaped(line) + "</li>";
    html += "</ul>";
  }
  if (page.searching) {
    html += "<p class=\"next\">Đang thử kết nối…</p>";
  } else if (!page.next_try.empty()) {
    html += "<p class=\"next\">Thử lại lúc " + escaped(page.next_try) + " (sau <span id=\"left\">" +
            std::to_string(page.next_try_seconds) + "</span> giây)</p>";
    // The seconds count down on the screen; nothing else changes there.
    html += "<script>let s=" + std::to_string(page.next_try_seconds) +
            ";setInterval(()=>{if(s>0)document.getElementById('left').textContent=--s;},1000);"
            "</script>";
  }
  std::string machine = "Máy này: " + (page.host.empty() ? std::string("?") : page.host);
  if (!page.addresses.empty()) {
    machine += " · địa chỉ IP";
    for (std::size_t i = 0; i < page.addresses.size(); ++i) {
      machine += (i == 0 ? " " : ", ") + page.addresses[i];
    }
  } else {
    machine += " · không có địa chỉ IPv4";
  }
  html += "<p class=\"host\">" + escaped(machine) + "</p></body></html>";
  return html;
}

std::string localPageUrl(const LocalPage& page) {
  return "data:text/html;charset=utf-8;base64," + base64(localPageHtml(page));
}

std::string signExpression(std::string_view since) {
  const std::string text = "Mất kết nối với máy chủ VORN\nSố liệu trên màn hình dừng từ " +
                           std::string(since) + "\nĐang thử kết nối lại…";
  // The text goes in as a JSON string, which is a JavaScript literal, and
  // is set as text: nothing in it is read as markup.
  return "(() => { const id = 'vorn-kiosk-sign';"
         " let d = document.getElementById(id);"
         " if (!d) { d = document.createElement('div'); d.id = id;"
         " document.documentElement.appendChild(d); }"
         " d.setAttribute('style', 'position:fixed;inset:0;z-index:2147483647;"
         "display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.55)');"
         " d.replaceChildren(); const b = document.createElement('div');"
         " b.setAttribute('style', 'background:" +
         std::string(kSignColour) +
         ";color:#fff;font:bold 5vh sans-serif;padding:4vh 5vw;"
         "border-radius:2vh;text-align:center;white-space:pre-line;max-width:80vw');"
         " b.textContent = " +
         boost::json::serialize(boost::json::string(text)) +
         "; d.appendChild(b); return true; })()";
}

std::vector<std::string> machineAddresses() {
  std::vector<std::string> addresses;
  for (const NetworkInterface& interface : listInterfaces()) {
    if ((interface.flags & IFF_UP) == 0 || (interface.flags & IFF_LOOPBACK) != 0) continue;
    for (const NetworkInterface::Address& address : interface.addresses) {
      if (address.address.size() != 4) continue;
      std::string text;
      for (const std::uint8_t byte : address.address) {
        if (!text.empty()) text += '.';
        text += std::to_string(byte);
      }
      addresses.push_back(text);
    }
  }
  return addresses;
}

std::string clockText(long long when) {
  const std::time_t time = static_cast<std::time_t>(when);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return "?";
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace vorn::kiosk
