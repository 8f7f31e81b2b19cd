#include "video/video_tab.h"

#include "app/app_context.h"

namespace qc {

void VideoTab::setup_video_ui(QWidget* /*parent*/) { (void)ctx_; }

}  // namespace qc
