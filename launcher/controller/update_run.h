#pragma once
// The update run: the launcher's one long background job. It restores an interrupted install,
// waits while the game runs, asks the update service for the current version, fetches and checks
// the signed manifest, compares the installation with it, downloads what differs and installs it
// under a journal. Everything it shows goes through the application's snapshot.

namespace qm {

class LauncherApp;

// Main thread. Starts a run on the application's worker thread unless one is active (then the
// request is ignored). `repair` hashes every file again (Repair files).
void startUpdateRun(LauncherApp& app, bool repair);

// Main thread, never the worker itself. Asks the run to stop, waits for the worker and empties
// the snapshot listener so that nothing is announced to a front-end that is going away. Safe to
// call again.
void stopUpdateRun(LauncherApp& app);

// The run body; reports only through the snapshot. Runs on the worker (tests call it directly).
void runUpdate(LauncherApp& app, bool repair);

// Waits while the game client runs, polling every 1.5 s and a stop every 100 ms. False when a
// stop was requested.
bool waitWhileGameRuns(LauncherApp& app);

}  // namespace qm
