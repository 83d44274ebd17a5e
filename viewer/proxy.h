// The proxy choice of the health probe: which proxy serves an address, and
// which hosts are its exceptions, from the environment.
#ifndef VIEWER_PROXY_H_
#define VIEWER_PROXY_H_

#include <string>
#include <string_view>

namespace vorn {

// The variables that proxyChoice reads, in its order of preference for each
// role: the http proxy, the https proxy, the exceptions.
inline constexpr const char* kHttpProxyVariables[] = {"HTTP_PROXY", "http_proxy"};
inline constexpr const char* kHttpsProxyVariables[] = {"HTTPS_PROXY", "https_proxy"};
inline constexpr const char* kNoProxyVariables[] = {"NO_PROXY", "no_proxy"};
// The six together, as a report lists them; and the two that other
// programs read but the probe never does.
inline constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                                                  "https_proxy", "NO_PROXY", "no_proxy"};
inline constexpr const char* kUnreadProxyVariables[] = {"ALL_PROXY", "all_proxy"};

// The proxy settings for one scheme. Empty texts mean none.
struct ProxyChoice {
  std::string proxy;           // the proxy URL, as the variable gives it
  std::string proxy_variable;  // the variable it came from
  std::string no_proxy;        // the exceptions: hosts that are reached directly
  std::string no_proxy_variable;
};

// HTTP_PROXY, else http_proxy, for an http address; HTTPS_PROXY, else
// https_proxy, for an https one (`https`); the exceptions from NO_PROXY,
// else no_proxy. A variable set to the empty text counts as unset. No other
// variable (ALL_PROXY included) is read. The exceptions matter only when
// there is a proxy: without one every request goes straight to its host.
ProxyChoice proxyChoice(bool https);

}  // namespace vorn

#endif  // VIEWER_PROXY_H_
