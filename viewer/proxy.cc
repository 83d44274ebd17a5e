#include "viewer/proxy.h"

#include <span>
#include <tuple>
#include <utility>

#include "viewer/environment.h"

namespace vorn {
namespace {

// The first of `names` that is set and not empty: its value and its name.
std::pair<std::string, std::string> firstSet(std::span<const char* const> names) {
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
      firstSet(https ? std::span(kHttpsProxyVariables) : std::span(kHttpProxyVariables));
  std::tie(choice.no_proxy, choice.no_proxy_variable) = firstSet(kNoProxyVariables);
  return choice;
}

}  // namespace vorn
