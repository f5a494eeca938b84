#pragma once
// `quillmere-update preload`: after the update run, the next release the channel offers is
// fetched into the pre-load store, with its progress on the terminal, so that a server or a
// script can have it ready before it is made current.

#include "launcher/cli/front_end.h"

namespace qm {

class LauncherApp;

// Runs the pre-load for `app`, whose update run ended Ready. Returns the exit status.
int followPreload(LauncherApp& app, const FrontEndContext& context);

}  // namespace qm
