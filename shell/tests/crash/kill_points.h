#pragma once
// Seeded kill points of the crash driver: each write, rename, removal, truncation or flush of a
// file (and each write to a socket) the process makes is one step. With CRASH_KILL_STEP=N in
// the environment the process kills itself with SIGKILL just before its Nth step, so a kill
// can fall between any two effects the program leaves behind, however close together they are.

namespace wrenpost::testing {

// The steps made so far.
long kill_point_steps();

}  // namespace wrenpost::testing
