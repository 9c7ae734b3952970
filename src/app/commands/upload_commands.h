#pragma once
// The three page commands that end in an upload: stop the recording and
// upload it, upload a history item again, and upload an orphaned file as a
// new history item. Each answers with the stored item's JSON or a message.

#include <string>

#include "app/app_state.h"
#include "core/clock.h"
#include "core/result.h"
#include "core/task_runner.h"
#include "platform/shell.h"
#include "upload/sync_destination.h"

namespace corvamote::app {

struct UploadCommandEnv {
  platform::Shell& shell;
  // The account, recorder and history states.
  const AppState& state;
  // Stops the recorder's clock and dates a recovery's title.
  Clock& clock;
  // Runs the upload that goes on after a stop has answered.
  TaskRunner& tasks;
};

// Hides the HUD, stops the recording (announcing it with
// recording-state-changed false), stores its item as "syncing" and answers
// with it; the upload then runs as a task and announces history-updated when
// it ends, synced or failed. A recording whose file failed is kept not
// uploaded instead, and the failure is the answer.
Result<std::string> stop_and_sync_recording_command(const UploadCommandEnv& env, const upload::SyncDestination& destination);
// Uploads the history item with this id again, to its stored destination.
Result<std::string> retry_sync_item_command(const UploadCommandEnv& env, const std::string& id);
// Uploads the orphaned recording with this id, with the title and notes kept
// for it while it was recorded; without them as "Recovered Meeting <local time>".
Result<std::string> recover_orphaned_recording_command(const UploadCommandEnv& env, const std::string& id,
                                                       const upload::SyncDestination& destination);

}  // namespace corvamote::app