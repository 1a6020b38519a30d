// Account screens in the real app: password and second-factor sign-in, browser sign-in through the
// recording xdg-open, the session across restarts and revocation, theme and interface size, start
// at login, two-step set-up, account deletion and free up space; and the desktop's colour scheme.
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;
namespace ts = kwd_test_service;

constexpr const char* kPassword = "pass-word";

// The helpers answer an Element or a bool instead of asserting, which leaves it to each test
// whether a failure ends it (ASSERT) or is just recorded (EXPECT).
class AccountScreens : public AppTest {
 protected:
  void SetUp() override {
    // No update banner: it would push the window's content down between a find and its click.
    harness().service().set_update_offer({.available = false});
    // A fatal failure in SetUp makes GoogleTest skip the test body; TearDown still runs.
    ASSERT_TRUE(harness().wait_page_ready());
  }

  // Dialogs can be stacked, as account deletion over the settings, so Escape is sent again while
  // an overlay is found. The bound of four keeps a dialog that ignores Escape from holding up the
  // suite.
  void TearDown() override {
    // Leave no dialog over the window for the next test of the suite.
    for (int i = 0; i < 4 && app().find(".overlay"); ++i) app().press(keys::Escape);
    AppTest::TearDown();
  }

  // An account of this test's own that signs in with e-mail and kPassword.
  std::string own_account(const std::string& token, const std::string& second_factor = {}) {
    harness().service().add_account(token);
    const std::string email = token + "@people.korvane.test";
    harness().service().set_sign_in(token, email, kPassword, second_factor);
    return email;
  }

  // Waits for the heading and not just the dialog, because the same dialog also shows the two-step
  // page under another heading.
  Element sign_in_dialog() { return app().wait_for_text(".modal.signin h2", "Sign in to Korvane", 20s); }

  bool type_credentials(const std::string& email, const std::string& password) {
    Session& s = app();
    // Only the first field is waited for, as the password field is looked up in the same form. The
    // Enter key appended to the password submits it. If a field is missing, type() gets an empty
    // Element and the whole answer is false.
    return s.type(s.wait_for(".modal.signin input[type=email]"), email) &&
           s.type(s.find(".modal.signin input[type=password]"), password + keys::Enter);
  }

  // Pastes into the third box on purpose: the code still has to fill the boxes from the first one.
  // A scripted paste event inserts no text by itself, so what appears in the boxes comes from the
  // app's own handler. If the box does not exist the script fails, and the driver's error object
  // is not equal to true.
  bool paste_code(const std::string& text) {
    return app().run(
               "const [text, done] = arguments; const box = document.querySelectorAll('.otp-box')[2];"
               "const data = new DataTransfer(); data.setData('text/plain', text);"
               "box.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));"
               "done(true);",
               Json::array({text})) == true;
  }

  // A real click on an element of a scrolling dialog body, brought to the middle of its box first
  // (WebDriver's own scrolling leaves it under the dialog's edge at times).
  bool click_centred(const Element& e) {
    if (!e) return false;
    // scrollIntoView returns nothing, so the comma expression supplies true as the value. The
    // driver turns the JSON reference back into the page's element before the script sees it.
    app().eval("(arguments[0].scrollIntoView({block: 'center'}), true)", Json::array({element_json(e)}));
    return app().click(e);
  }

  // Answers the dialog, or an empty Element when it did not open in time. The other two waits just
  // let the layout settle, and their outcome does not change the answer.
  Element open_settings() {
    Session& s = app();
    // Signed in, the usage figures arrive with the first listing and add the storage bar on top.
    s.wait_until("!document.querySelector('.acct-email') || !!document.querySelector('.sto-used')", 20s);
    s.click(s.wait_for_text(".side-nav .nav", "Settings"));
    const Element dialog = s.wait_for(".modal.settings");
    // The security and email-in sections load after the dialog opens and change its height: wait
    // for them, so that nothing moves between finding a control and clicking it.
    s.wait_until("!document.querySelector('.modal.settings .set-row.dim')");
    return dialog;
  }

  Element signed_in_as(const std::string& name) { return app().wait_for_text(".acct-name", name, 20s); }
};

TEST_F(AccountScreens, PasswordSignInShowsTheAccountInTheSidebar) {
  ASSERT_TRUE(harness().clear_token());
  ASSERT_TRUE(sign_in_dialog());
  ASSERT_TRUE(type_credentials(std::string(ts::demo_email), std::string(ts::demo_password)));
  EXPECT_TRUE(signed_in_as("Demo User"));
  EXPECT_TRUE(app().wait_gone(".modal.signin"));
  // eval reads once without waiting, so this comes after the waits that show the sign-in has
  // finished.
  EXPECT_EQ(app().eval("document.querySelector('.acct-email').textContent"), ts::demo_email);
}

TEST_F(AccountScreens, SecondFactorKeepsAWrongCodeAndVerifiesAPastedOneAtOnce) {
  ASSERT_TRUE(harness().clear_token());
  ASSERT_TRUE(sign_in_dialog());
  ASSERT_TRUE(type_credentials(std::string(ts::demo_mfa_email), std::string(ts::demo_password)));
  ASSERT_TRUE(app().wait_for_text(".modal.signin h2", "Two-step verification"));

  // The space must be dropped: the boxes are expected to hold 654321, and to keep it after the
  // refusal.
  ASSERT_TRUE(paste_code("654 321"));
  EXPECT_TRUE(app().wait_for_text(".modal.signin .form-err", "Invalid code."));
  EXPECT_EQ(app().eval("[...document.querySelectorAll('.otp-box')].map(b => b.value).join('')"), "654321");

  // Pasted over the refused digits, so this also shows that full boxes are replaced.
  ASSERT_TRUE(paste_code("123 456"));
  EXPECT_TRUE(signed_in_as("Second Factor Demo"));
  // One request for each paste: the code is sent without a button being pressed, and not sent
  // twice.
  EXPECT_EQ(harness().requests("POST", "/api/auth/desktop/mfa").size(), 2u);
}

TEST_F(AccountScreens, BrowserSignInComesBackThroughTheLoopback) {
  ASSERT_TRUE(harness().clear_token());
  ASSERT_TRUE(sign_in_dialog());
  app().click(app().wait_for_text(".modal.signin button", "Sign in with Google or Microsoft"));
  EXPECT_TRUE(signed_in_as("Demo User"));
  // Read after the sign-in has completed, when the address must already have been handed to the
  // recording xdg-open.
  const auto opened = harness().opened();
  ASSERT_FALSE(opened.empty());
  const std::string& url = opened.back();
  // The port, state and challenge are checked for presence and not for value.
  EXPECT_TRUE(url.starts_with(harness().service_base() + "/desktop-auth?port=")) << url;
  EXPECT_NE(url.find("&state="), std::string::npos) << url;
  EXPECT_NE(url.find("&code_challenge="), std::string::npos) << url;
  EXPECT_EQ(harness().requests("POST", "/api/auth/desktop/exchange").size(), 1u);
}

TEST_F(AccountScreens, BrowserSignInWithAnotherStateIsRefused) {
  ASSERT_TRUE(harness().clear_token());
  ASSERT_TRUE(sign_in_dialog());
  harness().service().set_browser_sign_in_state("not-the-state-the-app-sent");
  // Counted before the attempt and compared afterwards, so exchanges made by earlier tests do not
  // matter.
  const std::size_t exchanges = harness().requests("POST", "/api/auth/desktop/exchange").size();
  app().click(app().wait_for_text(".modal.signin button", "Sign in with Google or Microsoft"));
  EXPECT_TRUE(app().wait_for_text(".modal.signin .form-err", "Sign-in verification failed. Please try again.", 20s));
  // Put back once the refusal is on screen, when the altered state has done its work. The checks
  // below are EXPECTs and the reset stands before them, so their failure cannot leave it set for
  // later tests.
  harness().service().set_browser_sign_in_state({});
  // An unchanged count shows that the app turned the answer down before trying to exchange a code.
  EXPECT_EQ(harness().requests("POST", "/api/auth/desktop/exchange").size(), exchanges);
  EXPECT_TRUE(app().find_text(".acct-name", "Sign in"));
}

TEST_F(AccountScreens, ARestartKeepsTheSessionAndARevokedTokenOpensTheDialog) {
  Harness& h = harness();
  // An account of its own, because its token is revoked further down.
  const std::string email = own_account("e2e-restart");
  ASSERT_TRUE(h.clear_token());
  ASSERT_TRUE(sign_in_dialog());
  ASSERT_TRUE(type_credentials(email, kPassword));
  ASSERT_TRUE(app().wait_for_text(".acct-email", email, 20s));

  ASSERT_TRUE(h.restart_app());
  ASSERT_TRUE(h.wait_page_ready());
  EXPECT_TRUE(app().wait_for_text(".acct-email", email, 20s));
  // Looked up once without waiting; the e-mail shown just before tells that the stored session was
  // accepted.
  EXPECT_FALSE(app().find(".modal.signin"));

  // Revoked on the service alone. The app learns of it after the next start, when the dialog has
  // to come up instead of the account.
  ASSERT_TRUE(h.service().revoke_token("e2e-restart"));
  ASSERT_TRUE(h.restart_app());
  ASSERT_TRUE(h.wait_page_ready());
  EXPECT_TRUE(sign_in_dialog());
  EXPECT_TRUE(app().find_text(".acct-name", "Sign in"));
}

TEST_F(AccountScreens, ThemeAndInterfaceSizeSurviveARestart) {
  Harness& h = harness();
  ASSERT_TRUE(h.set_token());
  ASSERT_TRUE(signed_in_as("Demo User"));
  // innerWidth counts CSS pixels, so it shrinks as the page is zoomed in, which makes the
  // interface size measurable without knowing the window's size.
  const int width_at_100 = app().eval("window.innerWidth").get<int>();
  ASSERT_TRUE(open_settings());
  ASSERT_TRUE(click_centred(app().wait_for_text(".theme-card", "Dark")));
  ASSERT_TRUE(click_centred(app().wait_for_text(".zoom-step", "130%")));
  EXPECT_EQ(app().eval("localStorage.getItem('ui-scale')"), "1.3");
  EXPECT_TRUE(app().wait_until("document.documentElement.getAttribute('data-theme') === 'dark'"));
  // At 130% a width of 1000 becomes about 769, well below the bound of 850; an unzoomed page stays
  // above it. The factor 0.85 lies between 1/1.3 and 1, so small layout differences do not decide
  // the result.
  EXPECT_TRUE(app().wait_until("window.innerWidth < " + std::to_string(width_at_100 * 0.85)))
      << width_at_100 << " then " << app().eval("window.innerWidth");
  ASSERT_TRUE(app().press(keys::Escape));  // WebDriver's clicks miss on a zoomed page
  ASSERT_TRUE(app().wait_gone(".modal.settings"));

  ASSERT_TRUE(h.restart_app());
  ASSERT_TRUE(h.wait_page_ready());
  // Checked again on a freshly started app, so the values must come from what was stored and not
  // from the page's state.
  EXPECT_TRUE(app().wait_until("document.documentElement.getAttribute('data-theme') === 'dark'"));
  EXPECT_TRUE(app().wait_until("window.innerWidth < " + std::to_string(width_at_100 * 0.85)));

  // Back to the defaults for the next tests. The size first, by its key: WebDriver's clicks miss
  // on a zoomed page.
  ASSERT_TRUE(app().press("0", {keys::Control}));
  // Two pixels of slack allow for rounding when the zoom is undone.
  EXPECT_TRUE(app().wait_until("window.innerWidth >= " + std::to_string(width_at_100 - 2)));
  // Opens the dialog by clicking, so it has to come after the size is back to normal.
  ASSERT_TRUE(open_settings());
  click_centred(app().wait_for_text(".theme-card", "Light"));
  EXPECT_TRUE(app().wait_until("document.documentElement.getAttribute('data-theme') === 'light'"));
  click_centred(app().find_text(".modal.settings button", "Done"));
}

TEST_F(AccountScreens, StartAtLoginCreatesAndRemovesTheAutostartEntry) {
  Harness& h = harness();
  const fs::path entry = h.home() / ".config" / "autostart" / "korvane-drive.desktop";
  ASSERT_TRUE(open_settings());
  const Element toggle = app().wait_for(".modal.settings [role=switch]");  // the first switch: Start at login
  ASSERT_TRUE(toggle);
  // The test needs the switch off at the start, because the first click is expected to create the
  // entry.
  EXPECT_EQ(app().attribute(toggle, "aria-checked"), "false");
  click_centred(toggle);
  EXPECT_TRUE(app().wait_until("document.querySelector('[role=switch]').getAttribute('aria-checked') === 'true'"));
  // Looked at once, right after the switch shows on: the file must be there by then. It is an
  // ASSERT because the next line reads the file.
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(read_file(entry).find("--autostart-hidden"), std::string::npos);
  // The same element reference is used again, which works as long as the page keeps this switch
  // and does not rebuild it.
  click_centred(toggle);
  EXPECT_TRUE(app().wait_until("document.querySelector('[role=switch]').getAttribute('aria-checked') === 'false'"));
  EXPECT_FALSE(fs::exists(entry));
  click_centred(app().find_text(".modal.settings button", "Done"));
}

TEST_F(AccountScreens, TwoStepSetUpShowsTheCodesUntilClosedOnPurpose) {
  Harness& h = harness();
  own_account("e2e-two-step");
  // Signs in by token, without the dialog, so the test begins at the settings.
  ASSERT_TRUE(h.set_token("e2e-two-step"));
  ASSERT_TRUE(app().wait_for(".acct-email", 20s));
  ASSERT_TRUE(open_settings());
  click_centred(app().wait_for_text(".modal.settings button", "Set up"));
  ASSERT_TRUE(app().wait_for("img[alt='Two-factor QR code']"));
  // The service accepts this fixed code, so none has to be worked out from the QR image.
  ASSERT_TRUE(app().type(app().find(".mfa-code"), std::string(ts::demo_second_factor)));
  ASSERT_TRUE(
      app().wait_until("[...document.querySelectorAll('.modal.settings button')].some(b => b.textContent === 'Confirm' "
                       "&& !b.disabled)"));
  // Clicked after the wait for an enabled Confirm button, since a click on a disabled one would
  // have no effect.
  ASSERT_TRUE(click_centred(app().find_text(".modal.settings button", "Confirm")));
  // When no codes appear, the dialog's text is added to the failure message and shows what it
  // displayed instead.
  ASSERT_TRUE(app().wait_for(".rc-codes code", 20s))
      << app().eval("document.querySelector('.modal.settings .set-body').textContent");
  EXPECT_EQ(app().eval("document.querySelectorAll('.rc-codes code').length"), 8);
  EXPECT_TRUE(app().wait_for_text(".modal.settings .rl div", "Two-factor authentication is on"));

  // While the recovery codes are on show Escape must not close the dialog; Done, pressed at the
  // end, must.
  app().press(keys::Escape);
  EXPECT_TRUE(app().find(".modal.settings"));
  click_centred(app().find_text(".modal.settings button", "Copy all"));
  EXPECT_TRUE(app().wait_for_text(".modal.settings button", "Copied"));
  click_centred(app().find_text(".modal.settings button", "Done"));
  EXPECT_TRUE(app().wait_gone(".modal.settings"));
}

TEST_F(AccountScreens, DeletingTheAccountSignsOut) {
  Harness& h = harness();
  own_account("e2e-delete");
  ASSERT_TRUE(h.set_token("e2e-delete"));
  ASSERT_TRUE(app().wait_for(".acct-email", 20s));
  ASSERT_TRUE(open_settings());
  click_centred(app().wait_for_text(".modal.settings .rl span", "Delete account"));
  // The confirmation asks for the account's password, which is why own_account sets one even
  // though this test signs in by token.
  ASSERT_TRUE(app().type(app().wait_for(".modal.del-acct input"), kPassword));
  app().click(app().find_text(".modal.del-acct button", "Delete my account"));
  EXPECT_TRUE(sign_in_dialog());
  // These are single looks without a wait: once the sign-in dialog is up, both older dialogs must
  // already be gone.
  EXPECT_FALSE(app().find(".modal.settings"));
  EXPECT_FALSE(app().find(".modal.del-acct"));
  EXPECT_TRUE(app().find_text(".acct-name", "Sign in"));
}

TEST_F(AccountScreens, FreeUpSpaceMovesAFileToTrashAndTheMeterFollows) {
  Harness& h = harness();
  own_account("e2e-free-space");
  // 300 * 1024 bytes is expected in the legend as 300 KB, and the 2048 bytes of the other file as
  // 2.0 KB. The different types put the files under two kinds, so the legend starts with two
  // entries.
  h.service().add_file("e2e-free-space", "", "Big notes.txt", std::string(300 * 1024, 'n'), "text/plain");
  h.service().add_file("e2e-free-space", "", "Small.pdf", std::string(2048, 'p'), "application/pdf");
  ASSERT_TRUE(h.set_token("e2e-free-space"));
  ASSERT_TRUE(app().wait_for_text(".sto-legend > span", "Documents 300 KB", 20s));

  app().click(app().wait_for_text(".sto-clean", "Clean up"));
  app().click(app().wait_for_text(".modal.freeup button", "Largest files"));
  ASSERT_TRUE(app().wait_for_text(".modal.freeup .fu-name", "Big notes.txt"));
  // The answer has to be in place before the click that raises the question.
  h.answer_dialog(true);
  // find takes the first line of the largest-files list, which belongs to the 300 KB file.
  app().click(app().find(".modal.freeup .fu-line .btn"));
  EXPECT_TRUE(app().wait_until(
      "![...document.querySelectorAll('.modal.freeup .fu-name')].some(e => e.textContent === 'Big notes.txt')"));
  // The trashed file no longer counts among the kinds: the legend drops its bytes.
  EXPECT_TRUE(app().wait_gone(".sto-legend > span:nth-child(2)", 20s));
  // With the second entry gone the first one left must be the PDF, its size unchanged.
  EXPECT_EQ(app().text(app().find(".sto-legend > span")), "PDFs 2.0 KB");
  // The last question recorded is the one raised by the click above.
  const auto asked = h.dialogs_asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back()["message"],
            "Move \u201cBig notes.txt\u201d to Trash? It still counts toward storage until you empty the Trash.");
  app().click(app().find_text(".modal.freeup button", "Done"));
}

// ---- the desktop's colour scheme, as a settings portal on the private bus tells it ----

class FakePortal {
 public:
  explicit FakePortal(std::uint32_t scheme) : scheme_(scheme) {
    // Started in the body and not in the initialiser list: the mutex and condition variable are
    // declared after thread_ and would not exist yet.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Once ready_ is set, bus_ and loop_ have their values and the name request has been made, so
    // a client started after the constructor can find the portal. The wait ends after 10 s at the
    // latest.
    cv_.wait_for(lock, 10s, [this] { return ready_; });
  }
  ~FakePortal() {
    // Quitting makes serve() leave its loop and release the bus objects on its own thread; the
    // join waits for that before the members go.
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // 0 no preference, 1 prefer dark, 2 prefer light.
  void change(std::uint32_t scheme) {
    // Stored before the signal goes out, so a client that answers the signal with a Read gets the
    // new value.
    scheme_ = scheme;
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)), nullptr);
    // Emitting just queues the message; the flush sends it before the test goes on to wait for its
    // effect.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer self) {
    // The pointer handed over at registration. Calls arrive on the serving thread, while change()
    // runs on the test's, which is why scheme_ is atomic.
    auto* p = static_cast<FakePortal*>(self);
    if (std::string_view(method) != "Read") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    // The value is wrapped twice, as the portal's Read does: for scheme 1 the reply is a variant
    // holding a variant holding the unsigned number 1. The namespace and key asked for are not
    // looked at.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(p->scheme_.load()))));
  }

  void serve() {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers calls to the context that is the thread's default at registration. Without
    // this they would go to the global one, which the loop below does not run.
    g_main_context_push_thread_default(ctx);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address != nullptr) {
      // A connection of its own and not the process-wide shared one, so that closing it at the end
      // disturbs no other user of the bus.
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    static const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    if (bus_ != nullptr) {
      // The object is registered before the name is requested, so a client that sees the name
      // finds the object behind it.
      g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* r =
          g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r != nullptr) g_variant_unref(r);
    }
    // Created before ready_ is set: after a successful wait the destructor finds a loop to quit.
    loop_ = g_main_loop_new(ctx, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
      cv_.notify_all();
    }
    // Blocks here, answering Read calls, until the destructor quits the loop; everything below is
    // clean-up.
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(info);
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    // Must happen on the thread that pushed the context, and before the reference to it is given
    // up.
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::atomic<std::uint32_t> scheme_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Guarded by mutex_. Setting it under the lock also makes the earlier writes to bus_ and loop_
  // visible to the thread that waited.
  bool ready_ = false;
  GDBusConnection* bus_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

TEST(DesktopColourScheme, PrefersColorSchemeFollowsTheDesktopSetting) {
  // Declared before the harness, so the portal is on the bus when the app starts and is destroyed
  // after the app. That order is why this test has a harness of its own and does not use the
  // fixture above.
  FakePortal portal(1);
  Harness h({.app = test_app()});
  ASSERT_TRUE(h.app().ok()) << h.app().error();
  ASSERT_TRUE(h.wait_page_ready());
  Session& s = h.app();
  const std::string dark = "matchMedia('(prefers-color-scheme: dark)').matches === true";
  // Light is tested as not dark, with the same media query as above.
  const std::string light = "matchMedia('(prefers-color-scheme: dark)').matches === false";
  // No change has been signalled yet, so this value must come from the app's start, when it can
  // read the setting.
  EXPECT_TRUE(s.wait_until(dark));
  portal.change(2);
  EXPECT_TRUE(s.wait_until(light));
  // Going back shows that later signals are followed too, not just the first.
  portal.change(1);
  EXPECT_TRUE(s.wait_until(dark));
}

}  // namespace
