#include "platform/gtk/web_pages.h"

#include "platform/gtk/page_origin.h"

namespace corvamote::platform::gtk {

namespace {

constexpr const char* message_channel = "corvamote";

void finish_with(WebKitURISchemeRequest* request, const PageResponse& page) {
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, page.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  // Each serving of a page carries its own nonce: never reuse an old copy.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!page.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", page.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

PageReply::PageReply(MainThread main, WebKitScriptMessageReply* reply, JSCContext* js)
    : main_(std::move(main)), reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}

PageReply::~PageReply() {
  // WebKit's objects are released on the main thread, whoever drops the last reference.
  auto release = [reply = reply_, js = js_] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  if (main_.is_current()) {
    release();
  } else {
    main_.post(release);
  }
}

void PageReply::send(bool ok, std::string body) {
  auto answer = [reply = webkit_script_message_reply_ref(reply_), js = JSC_CONTEXT(g_object_ref(js_)), ok,
                 body = std::move(body)] {
    if (ok) {
      JSCValue* value = jsc_value_new_string(js, body.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, body.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  if (main_.is_current()) {
    answer();
  } else {
    main_.post(std::move(answer));
  }
}

WebPages::WebPages(const ShellConfig& shell_config, std::string_view api_script, MainThread main, bool automation,
                   MessageHandler on_message)
    : server_(shell_config.embedded, shell_config.content_security_policy),
      api_script_(api_script),
      main_(std::move(main)),
      automation_(automation),
      on_message_(std::move(on_message)) {
  // The pages keep nothing on disk.
  context_ = webkit_web_context_new_ephemeral();
#ifdef CORVAMOTE_AUTOMATION
  if (automation_) webkit_web_context_set_automation_allowed(context_, TRUE);
#endif
  webkit_web_context_register_uri_scheme(context_, page_scheme, serve, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);

  settings_ = webkit_settings_new();
#ifdef CORVAMOTE_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings_, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  // Two small pages whose only motion is a timer and two meters: painted
  // without GL compositing they cost less CPU per change, fewer threads and
  // less memory (no GL contexts in either process).
  webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

WebPages::~WebPages() {
  g_object_unref(settings_);
  g_object_unref(context_);
}

void WebPages::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* pages = static_cast<WebPages*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_page(uri)) {
    finish_with(request, {404, "text/plain; charset=utf-8", "Not found", {}});
    return;
  }
  finish_with(request, pages->server_.serve(webkit_uri_scheme_request_get_path(request)));
}

gboolean WebPages::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_app_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean WebPages::on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer view_data) {
  auto* view = WEBKIT_WEB_VIEW(view_data);
  auto* pages = static_cast<WebPages*>(g_object_get_data(G_OBJECT(manager), "corvamote-pages"));
  auto answer = std::make_shared<PageReply>(pages->main_, reply, jsc_value_get_context(value));
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_page(uri)) {
    answer->send(false, "The window shell accepts calls only from the application's own pages.");
    return TRUE;
  }
  char* json = jsc_value_to_json(value, 0);
  std::string message = json ? json : "null";
  g_free(json);
  pages->on_message_(view, std::move(message), std::move(answer));
  return TRUE;
}

WebKitWebView* WebPages::create_view(WebKitWebView* share_process_with) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_object_set_data(G_OBJECT(content), "corvamote-pages", this);
  WebKitUserScript* script =
      webkit_user_script_new(api_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, message_channel, nullptr);

  // A related view shares the other view's web process (and so its context),
  // which saves a web process per window; each view keeps its own content
  // manager, whose message handler knows its view.
  const char* process_property = share_process_with ? "related-view" : "web-context";
  gpointer process_source = share_process_with ? static_cast<gpointer>(share_process_with) : context_;
#ifdef CORVAMOTE_AUTOMATION
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, process_property, process_source,
                                            "user-content-manager", content, "settings", settings_,
                                            "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
#else
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, process_property, process_source,
                                            "user-content-manager", content, "settings", settings_, nullptr));
#endif
  g_object_unref(content);
  g_signal_connect(content, "script-message-with-reply-received::corvamote", G_CALLBACK(on_message), view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // window.open() asks for a new view here; the application opens none.
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  return view;
}

}  // namespace corvamote::platform::gtk
