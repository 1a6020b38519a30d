// Signature requests on a PDF: draft, layout, send with the account's allowance, remind, cancel, and
// the signed document. Tests move requests along (viewed, declined, signed, completed) and set the
// allowance through /__admin/signatures/.
#include "internal.hpp"

namespace kwd_test_service::detail {

namespace {

// Keeps signature requests as JSON objects in the store and moves them from DRAFT to SENT and on
// to an end state. The user routes draft, lay out, send and cancel, and find a request only for
// its owner. Viewing, signing, declining and expiry come through the admin handler, which finds
// requests by id alone and also sets an account's sending allowance. The owner field is for access
// checks and is taken out of a copy before a request goes into a reply.
json without_owner(json j) {
  j.erase("owner");
  return j;
}

// A request without an owner compares as an empty string.
bool mine(const Call& c, const json& j) { return j.value("owner", "") == c.account->user_id; }

// Someone else's request gets the same 404 as an unknown one. On null the reply is already sent,
// so callers just return.
json* signature(Call& c) {
  auto it = c.st.store.signatures.find(c.args[0]);
  if (it == c.st.store.signatures.end() || !mine(c, it->second)) {
    reply_error(c.res, 404, "Request not found");
    return nullptr;
  }
  return &it->second;
}

void list_signatures(Call& c) {
  json out = json::array();
  for (const auto& [id, s] : c.st.store.signatures) {
    if (!mine(c, s)) continue;
    json item = without_owner(s);
    // Recipients appear only when a single request is read; the list still has the signed and
    // signers counts.
    item.erase("recipients");
    out.push_back(item);
  }
  reply_json(c.res, 200, out);
}

void entitlement(Call& c) { reply_json(c.res, 200, c.account->signature_plan); }

void get_signature(Call& c) {
  if (auto* s = signature(c)) reply_json(c.res, 200, without_owner(*s));
}

void create_signature(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  const json& b = c.json_body();
  auto* file = owned_file(c.st.store, *c.account, b.value("fileId", ""));
  if (!file || file->trashed) return reply_error(c.res, 404, "File not found");
  auto id = new_id(c.st.store, "sig");
  // The request holds the file's id, not its content. It starts with no recipients, so it cannot
  // be sent before a layout is saved.
  json s{{"id", id},
         {"owner", c.account->user_id},
         {"title", b.value("title", file->name)},
         {"fileId", file->id},
         {"status", "DRAFT"},
         {"signed", 0},
         {"signers", 0},
         {"createdAt", iso_time(now_millis())},
         {"recipients", json::array()}};
  if (b.contains("message")) s["message"] = b["message"];
  c.st.store.signatures[id] = s;
  reply_json(c.res, 201, json{{"id", id}});
}

void save_layout(Call& c) {
  auto* s = signature(c);
  if (!s) return;
  if ((*s)["status"] != "DRAFT") return reply_error(c.res, 409, "Only a draft can change its signers.");
  if (!c.body_ok() || !c.json_body().contains("recipients") || !c.json_body()["recipients"].is_array())
    return reply_error(c.res, 400, "recipients is required");
  // Built aside and stored after the loop, so a bad entry leaves the old recipients in place. Each
  // save replaces the whole list and gives every signer a new id.
  json recipients = json::array();
  for (const auto& r : c.json_body()["recipients"]) {
    if (!r.is_object()) return reply_error(c.res, 400, "Each recipient is an object");
    json rec{{"id", new_id(c.st.store, "signer")}, {"email", r.value("email", "")}, {"status", "PENDING"}};
    if (r.contains("name")) rec["name"] = r["name"];
    recipients.push_back(rec);
  }
  (*s)["recipients"] = recipients;
  (*s)["signers"] = recipients.size();
  // Without fields in the body, those saved earlier stay.
  if (c.json_body().contains("fields")) (*s)["fields"] = c.json_body()["fields"];
  reply_json(c.res, 200, json{{"ok", true}});
}

// One send spends a free send, else credits; a free account with neither is refused.
bool spend_send(json& plan) {
  // A pro account sends without using up free sends or credits.
  if (plan.value("isPro", false)) return true;
  int free_left = plan.value("freeRemaining", 0);
  if (free_left > 0) {
    plan["freeRemaining"] = free_left - 1;
    return true;
  }
  // With 1 free send, balance 5 and cost 2, the first send takes the free one, the next two leave
  // 3 and then 1, and the fourth is refused with the balance still at 1.
  int balance = plan.value("balance", 0);
  int cost = plan.value("envelopeCost", 1);
  if (balance < cost) return false;
  plan["balance"] = balance - cost;
  return true;
}

void send_signature(Call& c) {
  auto* s = signature(c);
  if (!s) return;
  if ((*s)["status"] != "DRAFT") return reply_error(c.res, 409, "The request cannot do that now.");
  if ((*s)["recipients"].empty()) return reply_error(c.res, 400, "Add at least one signer first.");
  // Last of the checks, because it takes the payment: a request refused above must cost nothing.
  if (!spend_send(c.account->signature_plan))
    return reply_error(c.res, 402, "You have no signature sends left this month.");
  (*s)["status"] = "SENT";
  (*s)["sentAt"] = iso_time(now_millis());
  reply_json(c.res, 200, json{{"ok", true}});
}

void remind(Call& c) {
  auto* s = signature(c);
  if (!s) return;
  // Checks the state and replies; the request itself does not change.
  if ((*s)["status"] != "SENT") return reply_error(c.res, 409, "Only sent requests can be reminded.");
  reply_json(c.res, 200, json{{"ok", true}});
}

// Works before and after sending. The allowance spent on a send is not given back.
void cancel_signature(Call& c) {
  auto* s = signature(c);
  if (!s) return;
  if ((*s)["status"] != "SENT" && (*s)["status"] != "DRAFT")
    return reply_error(c.res, 409, "The request cannot do that now.");
  (*s)["status"] = "CANCELLED";
  reply_json(c.res, 200, json{{"ok", true}});
}

void signed_document(Call& c) {
  auto* s = signature(c);
  if (!s) return;
  if ((*s)["status"] != "COMPLETED") return reply_error(c.res, 409, "The signed document is not ready yet.");
  // The link leads to the request's source file as it is stored now, so a version restored since
  // then is what gets downloaded.
  auto* file = owned_file(c.st.store, *c.account, (*s)["fileId"].get<std::string>());
  if (!file) return reply_error(c.res, 404, "File not found");
  reply_json(c.res, 200, json{{"url", presigned_url(c.st, "GET", file->key, c.st.options.url_lifetime)}});
}

void sign(json& s, json& recipient, const std::string& at) {
  // signedAt marks a signer as counted, so signing twice, or completing after some have signed,
  // does not raise the signed count again.
  if (recipient.contains("signedAt")) return;
  recipient["status"] = "SIGNED";
  recipient["signedAt"] = at;
  s["signed"] = s.value("signed", 0) + 1;
}

// {id, recipient: index, recipientStatus: VIEWED | DECLINED | SIGNED} or {id, status: COMPLETED |
// EXPIRED}. Signing the last signer, or COMPLETED, completes the request.
std::string move_signature(json& s, const json& b) {
  // One time for the whole step, so signers signed together and the completion carry the same
  // value.
  const auto at = iso_time(now_millis());
  auto& recipients = s["recipients"];
  if (b.contains("recipientStatus")) {
    // A missing index becomes -1 and is refused, like one past the end. The result is an error
    // text, or an empty string on success.
    auto index = b.value("recipient", -1);
    if (index < 0 || static_cast<std::size_t>(index) >= recipients.size()) return "No such recipient";
    auto& r = recipients[static_cast<std::size_t>(index)];
    auto to = b.value("recipientStatus", "");
    if (to == "VIEWED") {
      r["status"] = "VIEWED";
    } else if (to == "DECLINED") {
      r["status"] = "DECLINED";
      // One refusal ends the whole request; as the status is no longer SENT, the completion test
      // below does not apply.
      s["status"] = "DECLINED";
    } else if (to == "SIGNED") {
      sign(s, r, at);
    } else {
      return "recipientStatus is VIEWED, DECLINED or SIGNED";
    }
  } else {
    auto to = b.value("status", "");
    if (to == "COMPLETED") {
      for (auto& r : recipients) sign(s, r, at);
    } else if (to == "EXPIRED") {
      s["status"] = "EXPIRED";
    } else {
      return "status is COMPLETED or EXPIRED";
    }
  }
  // With two signers, the first signature gives 1 of 2 and the request stays SENT; the second
  // gives 2 of 2 and completes it. The other branch lets an explicit COMPLETED work for a request
  // that is not SENT or has no recipients.
  if (s["status"] == "SENT" && !recipients.empty() && s.value("signed", 0) == static_cast<int>(recipients.size())) {
    s["status"] = "COMPLETED";
    s["completedAt"] = at;
  } else if (b.value("status", "") == "COMPLETED") {
    s["status"] = "COMPLETED";
    s["completedAt"] = at;
  }
  return "";
}

}  // namespace

void add_signature_routes(Router& r) {
  r.add("GET", "/signatures", list_signatures);
  // The id pattern further down would also match "entitlement"; this fixed path is added before
  // it.
  r.add("GET", "/signatures/entitlement", entitlement);
  r.add("POST", "/signatures", create_signature);
  r.add("GET", "/signatures/([^/]+)", get_signature);
  r.add("PUT", "/signatures/([^/]+)/layout", save_layout);
  r.add("POST", "/signatures/([^/]+)/send", send_signature);
  r.add("POST", "/signatures/([^/]+)/remind", remind);
  r.add("POST", "/signatures/([^/]+)/cancel", cancel_signature);
  r.add("GET", "/signatures/([^/]+)/signed", signed_document);
}

bool handle_signature_admin(State& st, const std::string& method, const std::string& path, const std::string& body,
                            httplib::Response& res) {
  // False means the request is not for this handler and res is untouched. True means a reply was
  // written, errors included.
  if (method != "POST") return false;
  const bool state = path == "/__admin/signatures/state";
  const bool plan = path == "/__admin/signatures/plan";
  if (!state && !plan) return false;
  // Parsing without exceptions gives a discarded value for broken JSON, which fails the object
  // test just like a list or a number.
  auto b = json::parse(body, nullptr, false);
  if (!b.is_object()) {
    reply_error(res, 400, "A JSON object is required");
    return true;
  }
  // Held to the end, because everything below reads or changes the shared store.
  std::lock_guard lock(st.mu);
  if (plan) {
    auto acc = st.store.accounts.find(b.value("token", ""));
    if (acc == st.store.accounts.end()) {
      reply_error(res, 404, "No such account");
      return true;
    }
    // Only these keys are taken from the body and other keys are ignored. Keys left out keep their
    // value, so a test can change one number alone.
    for (const char* key : {"isPro", "freeRemaining", "freeAllowance", "balance", "envelopeCost"}) {
      if (b.contains(key)) acc->second.signature_plan[key] = b[key];
    }
    reply_json(res, 200, acc->second.signature_plan);
    return true;
  }
  auto it = st.store.signatures.find(b.value("id", ""));
  if (it == st.store.signatures.end()) {
    reply_error(res, 404, "Request not found");
    return true;
  }
  auto problem = move_signature(it->second, b);
  if (!problem.empty()) {
    reply_error(res, 400, problem);
    return true;
  }
  reply_json(res, 200, without_owner(it->second));
  return true;
}

}  // namespace kwd_test_service::detail
