#include "gui/run_state.h"

#include "base/job.h"

namespace qc {

RunState RunTracker::state() const {
  if (job_.running()) return RunState::running;
  if (!awaiting_result_) return job_.alive() ? RunState::stopping : RunState::idle;
  // The run's worker is winding down, or it has ended and its result is
  // still queued. A run that ended by itself still offers its stop until
  // the result arrives: a click then asks for nothing, and never starts a
  // second run.
  return stop_asked_ ? RunState::stopping : RunState::running;
}

}  // namespace qc
