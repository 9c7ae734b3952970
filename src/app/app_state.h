#pragma once
// The application state shared by the shell, the commands and the tasks for
// the life of the process.

#include <atomic>
#include <memory>

#include "accounts/auth_state.h"
#include "app/live_recording_keeper.h"
#include "app/recorder_status_push.h"
#include "library/history_store.h"
#include "recording/recorder_state.h"
#include "upload/sync_destination.h"

namespace corvamote::app {

struct AppState {
  std::shared_ptr<accounts::AuthState> auth;
  std::shared_ptr<recording::RecorderState> recorder;
  std::shared_ptr<library::HistoryState> history;
  std::shared_ptr<std::atomic<bool>> popover_pinned;
  std::shared_ptr<upload::ChosenDestination> chosen_destination = std::make_shared<upload::ChosenDestination>();
  std::shared_ptr<LiveRecordingKeeper> live_recording_keeper = std::make_shared<LiveRecordingKeeper>();
  std::shared_ptr<RecorderStatusPush> status_push = std::make_shared<RecorderStatusPush>();
};

}  // namespace corvamote::app