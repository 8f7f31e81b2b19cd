/*
 * Defines the tab's two methods, neither of which does any work here.
 */
#include "download/download_tab.h"

#include "app/app_context.h"

namespace qc {

void DownloadTab::setup_download_ui(QWidget* /*parent*/) { (void)ctx_; }

void DownloadTab::wait_for_transfers_on_exit() {}

}  // namespace qc
