// VORN Viewer: finds a VORN dashboard server and opens its dashboard in a
// browser window of its own. It takes no arguments.
#include "viewer/launch.h"

int main() { return vorn::runLauncher(vorn::launchOps()); }
