#pragma once
// Ctrl+C (and the system's other polite requests to end a console program) turned into a flag
// that a command-line program polls, so that it can stop its work and exit cleanly instead of
// being killed mid-install.

namespace qm::os {

// Installs the handler (SIGINT and SIGTERM / SetConsoleCtrlHandler). Safe to call again.
bool watchInterrupts();
// True once an interrupt has arrived since watchInterrupts.
bool interruptRequested();

}  // namespace qm::os
