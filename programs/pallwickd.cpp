// The window manager as a background process; arguments mean nothing to it.
#include "app/daemon/run.hpp"

int main() {
    return pallwick::mac::daemon::run(false);
}
