/*
 * Tells whether the transient notice is still due to be shown.
 */
#include "launcher/window/paint_state.h"

namespace qm {

bool noticeVisible(const WindowViewState& view) {
    return !view.notice.empty() && view.now < view.noticeUntil;
}

}  // namespace qm
