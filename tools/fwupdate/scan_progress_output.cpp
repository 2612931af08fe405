/*
 * Keeps one terminal line up to date from scan progress events, ignoring other events, until
 * clear() removes it.
 */
#include "tools/fwupdate/scan_progress_output.h"

namespace fwupdate {

void ScanProgressOutput::on_event(const site::Event& event) {
  const auto* p = std::get_if<site::ScanProgress>(&event);
  if (!p) return;
  // Clears first, as the new text may be shorter.
  std::fprintf(out_, "\x1b[2K\rscanning %zu addresses: %zu asked, %zu device%s", p->total, p->done, p->found,
               p->found == 1 ? "" : "s");
  std::fflush(out_);
  shown_ = true;
}

void ScanProgressOutput::clear() {
  if (!shown_) return;
  std::fputs("\x1b[2K\r", out_);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace fwupdate
