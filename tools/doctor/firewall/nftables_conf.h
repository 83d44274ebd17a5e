// The tables that the nftables service declares: those of
// /etc/nftables.conf, which it loads at boot, and of every file that it
// includes. Such a table is nftables' own whatever its name, and its rules
// last only when they are written there.
#ifndef TOOLS_DOCTOR_FIREWALL_NFTABLES_CONF_H_
#define TOOLS_DOCTOR_FIREWALL_NFTABLES_CONF_H_

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::doctor {

// (family, name) of each table that `text` declares ("table inet filter {",
// "add table ip nat", "table filter" for family ip); the files that it
// includes go into `includes`, as written.
std::set<std::pair<std::string, std::string>> declaredTables(std::string_view text,
                                                             std::set<std::string>* includes);

// The tables declared by the file `path` and the files it includes (a
// relative name is looked for in /etc, as nft does; wildcards as the shell
// expands them), each file read once, at most a few dozen of them. Nothing
// when `path` cannot be read.
std::set<std::pair<std::string, std::string>> nftablesServiceTables(const std::string& path);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_NFTABLES_CONF_H_
