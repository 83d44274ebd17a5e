// VORN Viewer: finds a VORN dashboard server and opens its dashboard in a
// browser window of its own. It takes no arguments.
#include "viewer/launch.h"
#include "viewer/platform_other/process.h"

int main() {
  // Whatever the parent left: a closed 0, 1 or 2 would be taken by the
  // first socket or file opened, and the console dialogs would read and
  // write it; an ignored SIGCHLD would lose every child's status, so that
  // zenity's answer would read as a cancel and a browser that failed at once
  // as one that runs.
  // Before any thread exists, so that every thread inherits it: a child's
  // end is then seen by the wait that sleeps on it.
  vorn::blockChildSignal();
  vorn::openStandardDescriptors();
  vorn::takeBackChildSignal();
  return vorn::runLauncher(vorn::launchOps());
}
