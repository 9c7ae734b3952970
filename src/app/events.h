#pragma once
// Names of the events the native side emits to the pages, and the one it hears.

namespace corvamote::app::events {

inline constexpr const char* recording_state_changed = "recording-state-changed";
// To one window: the recorder's status, when what that window shows of it changes.
inline constexpr const char* recorder_status_changed = "recorder-status-changed";
inline constexpr const char* live_note_added = "live-note-added";
inline constexpr const char* history_updated = "history-updated";
inline constexpr const char* hotkey_toggle_recording = "hotkey-toggle-recording";
inline constexpr const char* hotkey_mark_highlight = "hotkey-mark-highlight";
inline constexpr const char* tray_check_updates = "tray-check-updates";
inline constexpr const char* meeting_detected = "meeting-detected";
inline constexpr const char* auth_updated = "auth-updated";
inline constexpr const char* auth_error = "auth-error";
inline constexpr const char* deep_link_new_url = "deep-link://new-url";
// A recording that ended on its own: the message for the person, as a JSON string.
inline constexpr const char* recorder_error = "recorder-error";
// The message of a history that could not be saved, as a JSON string; null
// once it is saved again.
inline constexpr const char* history_save_error = "history-save-error";

}  // namespace corvamote::app::events