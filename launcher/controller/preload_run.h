#pragma once
// Pre-loading the next release: after a run that left the game verified and current, the
// channel's upcoming manifest is fetched and checked, and the objects that release needs and the
// install lacks are fetched into the pre-load store through the download engine (speed cap,
// proxies, mirrors and retries as for an update). The install folder is never touched.

#include <cstdint>

namespace qm {

class LauncherApp;

enum class PreloadOutcome : std::int32_t {
    Ready = 0,           // the next release is in the store, complete
    NothingStaged = 1,   // the channel offers none (or no usable one: one log line said why)
    Stopped = 2,         // the launcher's stop flag
    NotEnoughSpace = 3,  // the disk would keep less than the margin; nothing was fetched
    Interrupted = 4,     // a download failed; what was fetched is kept and resumed next time
};

// Runs on the worker after runUpdate ended Ready (and on the headless front-end's thread for
// `preload`). Publishes its progress through the snapshot's pre-load fields; waits while the
// game runs unless update.preloadWhilePlaying allows it.
PreloadOutcome runPreload(LauncherApp& app);

}  // namespace qm
