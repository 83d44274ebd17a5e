#include "viewer/proxy.h"

#include <initializer_list>
#include <tuple>
#include <utility>

#include "viewer/environment.h"

namespace vorn {
namespace {

// The first of `names` that is set and not empty: its value and its name.
std::pair<std::string, std::string> firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const std::string_view value = environmentValue(name); !value.empty()) {
      return {std::string(value), name};
    }
  }
  return {};
}

}  // namespace

ProxyChoice proxyChoice(bool https) {
  ProxyChoice choice;
  std::tie(choice.proxy, choice.proxy_variable) =
      https ? firstSet({"HTTPS_PROXY", "https_proxy"}) : firstSet({"HTTP_PROXY", "http_proxy"});
  std::tie(choice.no_proxy, choice.no_proxy_variable) = firstSet({"NO_PROXY", "no_proxy"});
  return choice;
}

}  // namespace vorn
