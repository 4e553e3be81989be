// Start-up of the window manager: one process per data folder, every channel, thread and
// observer that feeds the main loop, the open windows learned and put back, then the main
// run loop. `pallwickd` and `pallwick run` call it.
#pragma once

namespace pallwick::mac::daemon {

// What start-up does with a configuration file that has problems. As the X session, stopping
// would end the session, so there it runs on the built-in default with the problems shown, as
// after a failed reload, until the file is fixed and reloaded.
enum class BadConfig { stop, run_default };

// 1 when start-up fails, 2 while another window manager holds the lock; in normal operation
// it never returns (the window manager ends from inside a batch).
int run(bool terminal, BadConfig bad_config = BadConfig::stop);

// The system's wake-from-sleep and power-off notices. X announces neither, so only tests call
// these; each queues its event and wakes the loop as the notice would. Main thread only.
void notice_wake();
void notice_power_off();

} // namespace pallwick::mac::daemon
