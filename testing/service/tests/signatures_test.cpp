// Signature requests through their whole life, with the allowance and the test controls.
#include "kwd_test_service/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

namespace {

using kwd_test_service::TestService;
using nlohmann::json;

// The token given to add_account must match the one in the Authorization header. The members
// depend on their order, as the account and the client's port both need the running service.
class SignaturesTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestService> svc = TestService::start();
  kwd_test_service::Account acc = svc->add_account("tok");
  httplib::Client client{"127.0.0.1", svc->port()};
  httplib::Headers auth{{"Authorization", "Bearer tok"}};

  json call(const std::string& method, const std::string& path, const json& body = nullptr, int expected = 200) {
    // A null body is sent as empty text; dumping it would send the word "null".
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result res = method == "GET"   ? client.Get(("/api" + path).c_str(), auth)
                          : method == "PUT" ? client.Put(("/api" + path).c_str(), auth, text, "application/json")
                                            : client.Post(("/api" + path).c_str(), auth, text, "application/json");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, expected) << method << " " << path << ": " << res->body;
    // Text that isn't JSON gives a discarded value and does not fail the test here; only the
    // status is checked.
    return json::parse(res->body, nullptr, false);
  }

  // Test controls sit outside "/api" and are called without the account's header.
  json admin(const std::string& what, const json& body, int expected = 200) {
    auto res = client.Post(("/__admin/signatures/" + what).c_str(), body.dump(), "application/json");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, expected) << res->body;
    return json::parse(res->body, nullptr, false);
  }

  // Uploads in three steps, asking for a URL, sending the bytes and confirming the key, and
  // returns the new file's id. The size of 3 matches the body "pdf".
  std::string pdf() {
    auto up =
        call("POST", "/storage/upload-url", json{{"name", "lease.pdf"}, {"size", 3}, {"mimeType", "application/pdf"}});
    std::string url = up["url"];
    client.Put(url.substr(url.find("/obj/")).c_str(), "pdf", "application/pdf");
    return call("POST", "/storage/confirm", json{{"key", up["key"]}, {"name", "lease.pdf"}})["id"];
  }

  std::string sent_to(int signers) {
    std::string id = call("POST", "/signatures", json{{"title", "Lease"}, {"fileId", pdf()}}, 201)["id"];
    json recipients = json::array();
    for (int i = 0; i < signers; ++i)
      recipients.push_back(json{{"email", "s" + std::to_string(i) + "@x.co"}, {"order", i + 1}});
    call("PUT", "/signatures/" + id + "/layout", json{{"recipients", recipients}, {"fields", json::array()}});
    call("POST", "/signatures/" + id + "/send");
    return id;
  }
};

TEST_F(SignaturesTest, SignersMoveTheRequestToCompletedAndTheSignedCopyIsReady) {
  auto id = sent_to(2);
  // The signed copy is refused with 409 until the last signer is done.
  call("GET", "/signatures/" + id + "/signed", nullptr, 409);
  admin("state", json{{"id", id}, {"recipient", 0}, {"recipientStatus", "VIEWED"}});
  EXPECT_EQ(call("GET", "/signatures/" + id)["recipients"][0]["status"], "VIEWED");
  admin("state", json{{"id", id}, {"recipient", 0}, {"recipientStatus", "SIGNED"}});
  auto half = call("GET", "/signatures/" + id);
  // One signature out of two raises the count but leaves the status as it was; the second one
  // completes the request.
  EXPECT_EQ(half["status"], "SENT");
  EXPECT_EQ(half["signed"], 1);
  admin("state", json{{"id", id}, {"recipient", 1}, {"recipientStatus", "SIGNED"}});
  auto done = call("GET", "/signatures/" + id);
  EXPECT_EQ(done["status"], "COMPLETED");
  EXPECT_TRUE(done.contains("completedAt"));
  EXPECT_TRUE(call("GET", "/signatures/" + id + "/signed")["url"].is_string());
  call("POST", "/signatures/" + id + "/cancel", nullptr, 409);
}

TEST_F(SignaturesTest, DeclineAndCancelOfADraftOrASentRequest) {
  auto declined = sent_to(1);
  admin("state", json{{"id", declined}, {"recipient", 0}, {"recipientStatus", "DECLINED"}});
  EXPECT_EQ(call("GET", "/signatures/" + declined)["status"], "DECLINED");
  call("POST", "/signatures/" + declined + "/remind", nullptr, 409);
  // This request has no recipients and was not sent, so cancelling must work on a bare draft as
  // well.
  std::string draft = call("POST", "/signatures", json{{"title", "Draft"}, {"fileId", pdf()}}, 201)["id"];
  call("POST", "/signatures/" + draft + "/cancel");
  EXPECT_EQ(call("GET", "/signatures/" + draft)["status"], "CANCELLED");
  admin("state", json{{"id", "nope"}, {"status", "COMPLETED"}}, 404);
  // A known request with a recipient index out of range gives 400, whereas an unknown id gives
  // 404.
  admin("state", json{{"id", declined}, {"recipient", 5}, {"recipientStatus", "SIGNED"}}, 400);
}

TEST_F(SignaturesTest, TheFreeAllowanceRunsOutThenCreditsPayThenSendsAreRefused) {
  auto plan = call("GET", "/signatures/entitlement");
  EXPECT_EQ(plan["isPro"], false);
  // The first send uses the one free request and the second costs 2 credits, taking the balance
  // from 3 to 1. The third would need 2, so it is refused with 402.
  admin("plan", json{{"token", "tok"}, {"freeRemaining", 1}, {"balance", 3}, {"envelopeCost", 2}});
  sent_to(1);
  EXPECT_EQ(call("GET", "/signatures/entitlement")["freeRemaining"], 0);
  sent_to(1);
  EXPECT_EQ(call("GET", "/signatures/entitlement")["balance"], 1);
  std::string id = call("POST", "/signatures", json{{"title", "Third"}, {"fileId", pdf()}}, 201)["id"];
  call("PUT", "/signatures/" + id + "/layout",
       json{{"recipients", json::array({json{{"email", "a@b.co"}, {"order", 1}}})}});
  call("POST", "/signatures/" + id + "/send", nullptr, 402);
  admin("plan", json{{"token", "tok"}, {"isPro", true}});
  // The same request goes through once the plan is Pro, so the refused send must have left it
  // ready to be sent again.
  call("POST", "/signatures/" + id + "/send");
}

}  // namespace
