#pragma once
// The window shell as the portable code sees it: windows by label, events to
// the pages and to native listeners, the tray, global shortcuts, deep links,
// launch at login, URL opening, process launch and exit. The GTK backend
// implements it for the desktop; tests use the fake.
//
// Every operation may be called from any thread; a backend carries window
// operations out on its main thread and lets queries wait for the answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvamote::platform {

// A rectangle in physical pixels.
struct WorkArea {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct MonitorInfo {
  // The part of the monitor that panels and docks leave free.
  WorkArea work_area;
  // Dots per inch / 96.
  double scale_factor = 1.0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // The primary monitor, whichever monitor the window is on; none when the
  // display reports no monitor.
  virtual Result<std::optional<MonitorInfo>> primary_monitor() = 0;
  // Size with the frame, in physical pixels.
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status set_position(int32_t x, int32_t y) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
};

enum class WindowEventKind { close_requested, focus_gained, focus_lost, other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  // A handler sets this to keep the window after a close request.
  bool close_prevented = false;
};

enum class ShortcutState { pressed, released };

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayIconEvent {
  enum class Kind { click, double_click, pointer_enter, pointer_move, pointer_leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::vector<TrayMenuItem> menu;
  std::string tooltip;
  // The icon as PNG images, one per size; none for an icon without an image.
  std::vector<std::vector<unsigned char>> icon_pngs;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu_item;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// A native listener receives the event's JSON payload as text.
using EventListener = std::function<void(const std::string& payload_json)>;

// The application handle given to the setup step, the commands and the tasks.
class Shell {
 public:
  virtual ~Shell() = default;

  // Null when no window has this label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Broadcasts to every window and to native listeners of the event.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // Delivers to the page of the window with this label alone (to none when no
  // window has it); native listeners do not hear it.
  virtual Status emit_to(std::string_view window_label, std::string_view event, std::string payload_json) = 0;
  virtual void listen(std::string event, EventListener listener) = 0;

  virtual Status create_tray(TraySpec spec) = 0;
  virtual Status register_shortcut(std::string accelerator,
                                   std::function<void(ShortcutState)> handler) = 0;
  // Registers the configuration's deep-link schemes for the current user.
  virtual Status register_deep_link_schemes() = 0;

  virtual Result<bool> autostart_is_enabled() = 0;
  virtual Status autostart_enable() = 0;
  virtual Status autostart_disable() = 0;

  // Opens a URL with the desktop's default handler.
  virtual Status open_url(const std::string& url) = 0;
  // Starts a program from an argument vector (no shell) without waiting for it.
  virtual Status launch_process(const std::vector<std::string>& argv) = 0;

  // Ends the event loop; the process then exits with this status.
  virtual void exit(int status) = 0;
};

}  // namespace corvamote::platform
