#pragma once
// The web side of the shell: one web context that serves the embedded pages
// under their own scheme, and web views that run the injected page API, stay
// on the application's origin and pass the pages' messages to the shell.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell_config.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/page_server.h"

namespace corvamote::platform::gtk {

// The answer path of one page message; send() may be called once, from any
// thread.
class PageReply {
 public:
  PageReply(MainThread main, WebKitScriptMessageReply* reply, JSCContext* js);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Resolves the page's promise with the JSON text, or rejects it with the text.
  void send(bool ok, std::string body);

 private:
  MainThread main_;
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

class WebPages {
 public:
  // The web view that sent the message, the message as JSON text, its reply.
  using MessageHandler = std::function<void(WebKitWebView*, std::string, std::shared_ptr<PageReply>)>;

  WebPages(const ShellConfig& shell_config, std::string_view api_script, MainThread main, bool automation,
           MessageHandler on_message);
  ~WebPages();
  WebPages(const WebPages&) = delete;
  WebPages& operator=(const WebPages&) = delete;

  WebKitWebContext* web_context() const { return context_; }
  // A new web view (floating reference) for one window. Given another view
  // of these pages, the new one shares that view's web process.
  WebKitWebView* create_view(WebKitWebView* share_process_with = nullptr);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer view);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);

  PageServer server_;
  std::string api_script_;
  MainThread main_;
  // Read only in builds made for the automation driver.
  [[maybe_unused]] bool automation_;
  MessageHandler on_message_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
};

}  // namespace corvamote::platform::gtk
