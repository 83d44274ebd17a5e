// The report's first section: whom it describes. Run as an ordinary user,
// the doctor describes itself. Run as root for another user (sudo,
// pkexec), its user side runs as that user, in that user's recovered
// session (session.h), and this section says so, with what sudo took away
// that nothing can recover and what stands in for it.
#ifndef TOOLS_DOCTOR_USER_H_
#define TOOLS_DOCTOR_USER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::doctor {

struct DescribedUser {
  bool calling = false;  // the user side of a run as root: the user who called it
  std::string name;      // the user's name; empty when the database does not know it
  uid_t uid = 0;
  std::string home;
  std::vector<std::string> session;  // "NAME=value", each session variable set
  std::vector<std::string> assumed;  // what could not be recovered, and what stands for it
  // Why a run as root describes root although it was asked for another
  // user (SUDO_USER naming nobody the database knows).
  std::string problem;
};

// This process's user, from its real uid and its environment; `calling`
// says that it is the user side of a run as root, `problem` why a run as
// root describes root. Reads nothing but the password database and the
// environment.
DescribedUser describeUser(bool calling, const std::string& problem = {});

// The section that says whom the report describes, and for the user side
// of a run as root, what stands in for what sudo did not pass on.
std::string userSection(const DescribedUser& user);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_USER_H_
