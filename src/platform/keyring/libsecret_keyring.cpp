#include "platform/keyring/libsecret_keyring.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvamote::platform::keyring {

namespace {

// Items of this application carry the attribute "name" under this schema.
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = "com.corvamote.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

std::string describe(const char* what, GError* error) {
  std::string text = what;
  if (error) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return text;
}

template <class T>
struct Call {
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<T> result;
  GCancellable* cancellable = g_cancellable_new();
  ~Call() { g_object_unref(cancellable); }
};

// Runs `work` on a thread of its own and waits for it until the deadline;
// a call that is late is cancelled and left to end on its own.
template <class T>
T bounded(std::chrono::milliseconds deadline, std::function<T(GCancellable*)> work, T on_timeout) {
  auto call = std::make_shared<Call<T>>();
  std::thread([call, work = std::move(work)] {
    T result = work(call->cancellable);
    std::lock_guard lock(call->mutex);
    call->result = std::move(result);
    call->finished.notify_all();
  }).detach();
  std::unique_lock lock(call->mutex);
  if (!call->finished.wait_for(lock, deadline, [&] { return call->result.has_value(); })) {
    g_cancellable_cancel(call->cancellable);
    return on_timeout;
  }
  return std::move(*call->result);
}

struct ServiceRef {
  SecretService* service = nullptr;
  ~ServiceRef() {
    if (service) g_object_unref(service);
  }
};

// A fresh connection to the service for every call, so a keyring daemon that
// restarted is found again.
Result<SecretService*> open_service(ServiceRef& holder, GCancellable* cancellable) {
  GError* error = nullptr;
  holder.service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  if (!holder.service) return fail(describe("the keyring is not available", error));
  return holder.service;
}

GHashTable* attributes_for(const std::string& name) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(attributes, const_cast<char*>("name"), g_strdup(name.c_str()));
  return attributes;
}

Result<std::optional<std::string>> lookup_now(const std::string& name, GCancellable* cancellable) {
  ServiceRef holder;
  auto service = open_service(holder, cancellable);
  if (!service) return fail(service.error());
  GHashTable* attributes = attributes_for(name);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(*service, schema(), attributes, SECRET_SEARCH_LOAD_SECRETS, cancellable,
                                            &error);
  g_hash_table_unref(attributes);
  if (error) return fail(describe("the keyring search failed", error));
  if (!items) return std::optional<std::string>();
  auto* item = static_cast<SecretItem*>(items->data);
  Result<std::optional<std::string>> result = fail("the keyring is locked");
  if (!secret_item_get_locked(item)) {
    if (SecretValue* value = secret_item_get_secret(item)) {
      if (const gchar* text = secret_value_get_text(value)) {
        result = std::optional<std::string>(text);
      } else {
        result = fail("the keyring item is not text");
      }
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  return result;
}

Status store_now(const std::string& name, const std::string& label, const std::string& secret,
                 GCancellable* cancellable) {
  ServiceRef holder;
  auto service = open_service(holder, cancellable);
  if (!service) return fail(service.error());
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(*service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
  if (!collection) return fail(describe("the keyring has no default collection", error));
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  // Storing into a locked collection would ask the user to unlock it.
  if (locked) return fail("the keyring is locked");

  GHashTable* attributes = attributes_for(name);
  SecretValue* value = secret_value_new(secret.c_str(), -1, "text/plain");
  const gboolean stored = secret_service_store_sync(*service, schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value, cancellable, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (!stored) return fail(describe("the keyring did not store the secret", error));
  return Status::success();
}

}  // namespace

LibsecretKeyring::LibsecretKeyring(std::chrono::milliseconds deadline) : deadline_(deadline) {}

Result<std::optional<std::string>> LibsecretKeyring::lookup(std::string_view name) {
  using R = Result<std::optional<std::string>>;
  return bounded<R>(
      deadline_, [name = std::string(name)](GCancellable* c) { return lookup_now(name, c); },
      R(fail("the keyring did not answer in time")));
}

Status LibsecretKeyring::store(std::string_view name, std::string_view label, std::string_view secret) {
  return bounded<Status>(
      deadline_,
      [name = std::string(name), label = std::string(label), secret = std::string(secret)](GCancellable* c) {
        return store_now(name, label, secret, c);
      },
      Status(fail("the keyring did not answer in time")));
}

}  // namespace corvamote::platform::keyring