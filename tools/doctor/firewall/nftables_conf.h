// The tables that the nftables service declares: those of
// /etc/nftables.conf, which it loads at boot, and of every file that it
// includes. Such a table is nftables' own whatever its name, and its rules
// last only when they are written there: in the file that declares it.
#ifndef TOOLS_DOCTOR_FIREWALL_NFTABLES_CONF_H_
#define TOOLS_DOCTOR_FIREWALL_NFTABLES_CONF_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::doctor {

// Where the service's files declare its tables and their chains.
struct ServiceTables {
  // (family, name) of each table -> the first file that declares it, in
  // the order that the service loads its files.
  std::map<std::pair<std::string, std::string>, std::string> tables;
  // "family table chain" of each chain declared in a table's block, or by
  // "add chain ..." -> its first file.
  std::map<std::string, std::string> chains;

  bool declares(const std::string& family, const std::string& table) const {
    return tables.count({family, table}) > 0;
  }
  // The file that holds the chain `name` of the table (family, table): the
  // one that declares the chain, else the one that declares its table;
  // empty for neither.
  std::string fileOf(const std::string& family, const std::string& table, const std::string& name) const;
  // Adds what `other` declares that this does not yet.
  void merge(const ServiceTables& other);
};

// What `text`, the file `file`, declares: "table inet filter {",
// "add table ip nat", "table filter" for family ip, and the chains in their
// blocks ("chain input {") or added ("add chain inet filter input"). Words
// in quotes are values, never keywords. The files that it includes go into
// `includes`, as written, in order.
ServiceTables declaredTables(std::string_view text, const std::string& file,
                             std::vector<std::string>* includes);

// What the file `path` and the files it includes declare, each file read
// once, in the order the service loads them, at most a few dozen of them.
// An include is found as the service's nft finds it: a name from "/" as
// written; one from "./" or "../" in the service's working folder, "/"
// (never in this process's own); any other in /etc; wildcards as the shell
// expands them. Nothing when `path` cannot be read.
ServiceTables nftablesServiceTables(const std::string& path);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_NFTABLES_CONF_H_
