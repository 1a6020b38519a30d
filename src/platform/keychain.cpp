/*
 * Stores, reads and deletes secrets through libsecret's blocking calls. An item is addressed by
 * the service name, fixed at construction, together with the account passed to each method. The
 * three operations share one course: refuse empty names, copy the account into a terminated
 * string, make the call, then turn a GError into the returned text.
 */
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

namespace korvane_drive_lib::platform {
namespace {

// Static because callers pass the pointer on to libsecret. With DONT_MATCH_NAME, items are matched
// by their attributes alone, not by the schema's name. The null entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema value = {"com.korvane.drive.Secret",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// Takes ownership of the error and answers its message.
std::string take_message(GError* error) {
  std::string text = error->message != nullptr ? error->message : "secret service error";
  // The message belongs to the error, so it is copied before the free.
  g_error_free(error);
  return text;
}

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string service) : service_(std::move(service)) {}

  std::expected<std::optional<std::string>, std::string> get(std::string_view account) override {
    if (auto refused = refuse_empty(account)) return std::unexpected(*refused);
    const std::string name(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                            "account", name.c_str(), nullptr);
    // A null value can mean failure or no such item, so the error has to be tested first.
    if (error != nullptr) return std::unexpected(take_message(error));
    if (value == nullptr) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, since a secret may contain zero bytes, and before the unref, which may
    // free the buffer.
    std::string secret(bytes, length);
    secret_value_unref(value);
    if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr)) {
      return std::unexpected(std::string("The stored secret is not valid UTF-8 text."));
    }
    return std::optional<std::string>{std::move(secret)};
  }

  std::expected<void, std::string> set(std::string_view account, std::string_view secret) override {
    if (auto refused = refuse_empty(account)) return std::unexpected(*refused);
    const std::string name(account);
    // The label is only for display; lookups go by the two attributes. Service "Korvane Drive"
    // with account "a" shows as "Korvane Drive: a".
    const std::string label = service_ + ": " + name;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                      "service", service_.c_str(), "account", name.c_str(), nullptr);
    // Released before the error test so that both ways out free our reference.
    secret_value_unref(value);
    if (error != nullptr) return std::unexpected(take_message(error));
    return {};
  }

  std::expected<void, std::string> remove(std::string_view account) override {
    if (auto refused = refuse_empty(account)) return std::unexpected(*refused);
    const std::string name(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", name.c_str(),
                               nullptr);
    // Success is judged by the error alone: the call's own result is also false when there was
    // nothing to delete.
    if (error != nullptr) return std::unexpected(take_message(error));
    return {};
  }

 private:
  // A returned text means refusal; nullopt lets the operation go ahead.
  std::optional<std::string> refuse_empty(std::string_view account) const {
    if (service_.empty() || account.empty()) return std::string(EMPTY_NAME_TEXT);
    return std::nullopt;
  }

  std::string service_;
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain(std::string service) {
  return std::make_unique<SecretServiceKeychain>(std::move(service));
}

}  // namespace korvane_drive_lib::platform
