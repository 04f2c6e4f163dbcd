#pragma once

namespace kelvrep {

// How a step of a run over files ended: done, or failed with the failure
// already reported, which ends the run.
enum class Status { ok, failed };

}  // namespace kelvrep
