// File actions in the real app against the test service: folders, rename, star, copy, move through
// the picker, Trash and restore, delete forever, uploads and downloads with their bytes, compress and
// extract, offline pins, share links and invites, previews and version history.
#include "harness/documents.hpp"
#include "harness/harness.hpp"

#include <fstream>
#include <sstream>

namespace {

using namespace kwd_e2e;
namespace ts = kwd_test_service;

// The service's direct calls take this token as their first argument to say whose files and
// folders are meant.
const std::string demo(ts::demo_token);

// A file that cannot be opened gives "", not an error, so a test can poll with this before a
// download has created the file. Binary mode keeps the bytes unchanged.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Tests work from two sides: the window is driven through app(), while seed_file(), folder_id()
// and file_named() go straight to the service's store. Comparing both shows that an action was
// really stored and not just drawn.
class FileActions : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness().set_token());
    ASSERT_TRUE(app().wait_for_text(".fname", "Documents"));
  }
  // find() does not wait, so with no dialog open the loop ends at once. Up to three Escapes allow
  // for dialogs on top of each other, and the bound stops one that will not close from hanging the
  // run.
  void TearDown() override {
    // Leave the window as the next test expects it: no dialog open, My files at the top.
    for (int i = 0; i < 3 && app().find("[role=dialog]"); ++i) app().press(keys::Escape);
    AppTest::TearDown();
  }

  // Seeds at the top of My files (or in a folder) and reloads the page until the item shows.
  std::string seed_file(const std::string& name, const std::string& content, const std::string& mime,
                        const std::string& folder = {}) {
    // The file is put in behind the window's back, so it is not expected in the list until
    // refresh() has run. The returned id is what later calls to the service need.
    return harness().service().add_file(demo, folder, name, content, mime);
  }
  bool refresh(const std::string& shown) {
    // The steps stop at the first failure. Tests that seed several files pass the last one, so
    // that the list they wait for was loaded after all of them were added.
    return app().reload() && harness().wait_page_ready() && app().wait_for_text(".fname", shown);
  }
  std::string folder_id(const std::string& name) {
    // Looks through the folders of the whole account and takes the first match, so a test needs a
    // name that is used once. No match gives an empty id.
    for (const auto& f : harness().service().folders(demo))
      if (f.name == name) return f.id;
    return {};
  }
  std::optional<ts::StoredFile> file_named(const std::string& name) {
    // Searches every folder, not just the open one, and returns the first match. Use a unique
    // name, and check the folder_id of the result where the place matters.
    for (const auto& f : harness().service().files(demo))
      if (f.name == name) return f;
    return std::nullopt;
  }

  // Opens the context menu of the shown item with this name and picks an entry.
  bool menu(const std::string& name, const std::string& entry, std::chrono::milliseconds limit = 10s) {
    Session& s = app();
    if (!s.wait_for_text(".fname", name)) return false;
    // The name must match in full, so "a.txt" does not pick "e2e-a.txt". Arrow functions have no
    // `arguments` of their own; arguments[0] is that of the function the script is run in, which
    // holds the Json array passed below.
    const Json opened = s.eval(
        "(() => { const el = [...document.querySelectorAll('.fname')].find((e) => e.textContent === arguments[0]);"
        " const row = el && el.closest('[role=row]'); if (!row) return false;"
        " const r = row.getBoundingClientRect();"
        " row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
        "   clientX: r.left + 40, clientY: r.top + 10})); return true; })()",
        Json::array({name}));
    // Comparing with true also turns away a result that is not a bool, besides the false for a
    // missing row.
    if (opened != true) return false;
    // `limit` covers only this wait for the entry, so a caller that retries can keep each try
    // short.
    return s.click(s.wait_for_role("menuitem", entry, limit));
  }
  bool toast(const std::string& text) { return static_cast<bool>(app().wait_for_text(".toast", text)); }
  // Types into the one-line name dialog and confirms with Enter.
  bool name_dialog(const std::string& title, const std::string& text) {
    Session& s = app();
    if (!s.wait_for_role("dialog", title)) return false;
    Element input = s.find("[role=dialog] input");
    // The field is cleared first because it may already hold a name, which the typed text would be
    // added to. The dialog closing is the sign that the name was accepted.
    return s.clear(input) && s.type(input, text) && s.press(keys::Enter) && s.wait_gone("[role=dialog]");
  }
  bool nav(const std::string& place) { return app().click(app().wait_for_role("button", place)); }
  // Asks for a name that is a button, which is narrower than the plain .fname the other helpers
  // look for.
  bool open_folder(const std::string& name) { return app().click(app().wait_for_text("button.fname", name)); }
  bool select(const std::string& name) { return app().click(app().wait_for_role("checkbox", "Select " + name)); }
  // Sets a form field the way typing would (date inputs take no typed text portably).
  bool set_field(const std::string& css, const std::string& value) {
    // Takes the setter from the prototype, so a `value` property that a UI library has put on the
    // element itself is bypassed. The events come after the value is set, because their listeners
    // read it. Works for input elements only.
    return app().eval(
               "(() => { const el = document.querySelector(arguments[0]); if (!el) return false;"
               " const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
               " set.call(el, arguments[1]); el.dispatchEvent(new Event('input', {bubbles: true}));"
               " el.dispatchEvent(new Event('change', {bubbles: true})); return true; })()",
               Json::array({css, value})) == true;
  }
  // The CLIPBOARD selection of the virtual display, read the way another program would.
  std::string clipboard_text() {
    // If the program fails the result is "", which then shows up as a mismatch in the comparison.
    return run_program({"xclip", "-o", "-selection", "clipboard"}, {}, harness().logs()).value_or("");
  }
  fs::path downloads() {
    fs::path dir = harness().home() / "Downloads";
    fs::create_directories(dir);
    return dir;
  }
};

TEST_F(FileActions, NewFolderRenameStarAndCopy) {
  Session& s = app();
  seed_file("e2e-a.txt", "hello", "text/plain");
  ASSERT_TRUE(refresh("e2e-a.txt"));
  ASSERT_TRUE(s.click(s.wait_for_role("button", "New folder")));
  ASSERT_TRUE(name_dialog("New folder", "Reports 2026"));
  ASSERT_TRUE(s.wait_for_text(".fname", "Reports 2026"));
  EXPECT_FALSE(folder_id("Reports 2026").empty());

  ASSERT_TRUE(menu("e2e-a.txt", "Rename"));
  ASSERT_TRUE(name_dialog("Rename", "e2e-b.txt"));
  ASSERT_TRUE(s.wait_for_text(".fname", "e2e-b.txt"));
  // The id is kept because the star requests below carry it in their path.
  const auto renamed = file_named("e2e-b.txt");
  ASSERT_TRUE(renamed);

  ASSERT_TRUE(menu("e2e-b.txt", "Star"));
  EXPECT_TRUE(eventually(
      [&] { return !harness().requests("PATCH", "/api/storage/files/" + renamed->id + "/star").empty(); }, 10s));
  // Once the list has reloaded, the menu offers the opposite.
  ASSERT_TRUE(eventually(
      [&] {
        // Until the list has reloaded the menu still says "Star", so each try waits one second for
        // "Unstar", closes the menu with Escape and starts again. The try that succeeds also
        // clicks the entry.
        if (menu("e2e-b.txt", "Unstar", 1s)) return true;
        s.press(keys::Escape);
        return false;
      },
      15s));
  // Two in all: one from "Star" and one from the "Unstar" clicked inside the loop above.
  EXPECT_TRUE(eventually(
      [&] { return harness().requests("PATCH", "/api/storage/files/" + renamed->id + "/star").size() == 2; }, 10s));

  ASSERT_TRUE(menu("e2e-b.txt", "Make a copy"));
  EXPECT_TRUE(toast("Copied “e2e-b.txt”."));
  EXPECT_TRUE(s.wait_for_text(".fname", "e2e-b (copy).txt"));
}

TEST_F(FileActions, MoveThroughThePicker) {
  Session& s = app();
  // An empty parent id puts the folder at the top of My files; "Inner" goes one level down, so the
  // picker has to be walked through two levels.
  const std::string target = harness().service().add_folder(demo, "", "Move target");
  const std::string inner = harness().service().add_folder(demo, target, "Inner");
  seed_file("move-me.txt", "m", "text/plain");
  ASSERT_TRUE(refresh("move-me.txt"));
  ASSERT_TRUE(menu("move-me.txt", "Move to…"));
  ASSERT_TRUE(s.wait_for_role("dialog", "Move items"));
  ASSERT_TRUE(s.click(s.wait_for_text(".moveitem", "Move target")));
  ASSERT_TRUE(s.click(s.wait_for_text(".moveitem", "Inner")));
  // The label names the folder the picker is in, so waiting for "(Inner)" makes sure the second
  // step has happened before the move.
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Move here (Inner)")));
  EXPECT_TRUE(toast("Moved 1 item."));
  EXPECT_TRUE(s.wait_gone(".fname[title='move-me.txt']"));
  // The item leaving the list would look the same for a wrong target; only the stored folder id
  // tells "Inner" from "Move target".
  EXPECT_EQ(file_named("move-me.txt")->folder_id, inner);
}

TEST_F(FileActions, TrashThenRestoreThenDeleteForeverAndEmptyTrash) {
  Session& s = app();
  Harness& h = harness();
  seed_file("trash-me.txt", "t", "text/plain");
  seed_file("gone-for-good.txt", "g", "text/plain");
  seed_file("emptied.txt", "e", "text/plain");
  ASSERT_TRUE(refresh("emptied.txt"));
  for (const char* name : {"trash-me.txt", "gone-for-good.txt", "emptied.txt"}) {
    // One answer is queued for each confirmation, before the menu entry that asks for it.
    h.answer_dialog(true);
    ASSERT_TRUE(menu(name, "Move to Trash"));
    EXPECT_TRUE(toast(std::string("Moved “") + name + "” to Trash."));
  }
  EXPECT_EQ(h.dialogs_asked().back()["message"], "Move “emptied.txt” to Trash?");

  ASSERT_TRUE(nav("Trash"));
  ASSERT_TRUE(menu("trash-me.txt", "Restore"));
  EXPECT_TRUE(toast("Restored “trash-me.txt”."));
  EXPECT_TRUE(s.wait_gone(".fname[title='trash-me.txt']"));

  h.answer_dialog(true);
  ASSERT_TRUE(menu("gone-for-good.txt", "Delete forever"));
  EXPECT_TRUE(toast("Deleted “gone-for-good.txt” forever."));
  EXPECT_EQ(h.dialogs_asked().back()["message"], "Delete “gone-for-good.txt” forever? This can’t be undone.");
  // The message alone is not enough, so the store is asked too.
  EXPECT_FALSE(file_named("gone-for-good.txt"));

  h.answer_dialog(false);  // No: nothing is emptied
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Empty trash")));
  // A "no" leaves nothing new on the page to wait for. The last dialog so far was the one for
  // "Delete forever", so the changed title shows that the new question has been asked.
  ASSERT_TRUE(eventually([&] { return h.dialogs_asked().back()["title"] == "Empty Trash"; }, 10s));
  EXPECT_TRUE(h.requests("POST", "/api/storage/trash/empty").empty());
  h.answer_dialog(true);
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Empty trash")));
  EXPECT_TRUE(toast("Trash emptied."));
  // Exactly one request, so the declined click sent nothing even if it had been slow to do so.
  EXPECT_EQ(h.requests("POST", "/api/storage/trash/empty").size(), 1u);
  ASSERT_TRUE(nav("My files"));
  // The restored file must outlive the emptying, which shows that it had really left the Trash.
  EXPECT_TRUE(s.wait_for_text(".fname", "trash-me.txt"));
}

TEST_F(FileActions, DroppedFilesUploadThroughTheDockIntoTheOpenFolder) {
  Session& s = app();
  const fs::path local = harness().home() / "dropped note.txt";
  std::ofstream(local) << "dropped bytes\n";
  // The upload goes to the folder that is open, so the test enters Projects and waits for its list
  // before the drop.
  ASSERT_TRUE(open_folder("Projects"));
  ASSERT_TRUE(s.wait_for_text(".fname", "Report.pdf"));
  // No real drag takes place: the page's event hook is called with the payload of a drop. The
  // comma expression ends in true so that the script returns a plain value.
  s.eval("(window.__kwdEvent('kwd://drag-drop', {type: 'drop', paths: [arguments[0]]}), true)",
         Json::array({local.string()}));
  EXPECT_TRUE(s.wait_for_text(".xnm", "dropped note.txt")) << "the upload shows in the transfers dock";
  ASSERT_TRUE(s.wait_for_text(".fname", "dropped note.txt", 20s));
  const auto up = file_named("dropped note.txt");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->folder_id, folder_id("Projects"));
  EXPECT_EQ(harness().service().file_content(up->id), "dropped bytes\n");
}

TEST_F(FileActions, PickedFilesUploadIntoTheOpenFolder) {
  Session& s = app();
  Harness& h = harness();
  ASSERT_TRUE(open_folder("Documents"));
  ASSERT_TRUE(s.wait_for_text(".fname", "Budget.csv"));
  Element upload = s.find_role("button", "Upload");
  // The skip comes before any dialog answer is queued, so none is left over.
  if (!upload) GTEST_SKIP() << "the window's sidebar offers no Upload button yet";
  const fs::path one = h.home() / "picked one.txt", two = h.home() / "picked two.txt";
  std::ofstream(one) << "one";
  std::ofstream(two) << "two two";
  // Two files are picked at once, so the answer is an array of paths and not a single string.
  h.answer_dialog(Json::array({one.string(), two.string()}));
  ASSERT_TRUE(s.click(upload));
  ASSERT_TRUE(s.wait_for_text(".fname", "picked one.txt", 20s));
  ASSERT_TRUE(s.wait_for_text(".fname", "picked two.txt", 20s));
  const auto asked = h.dialogs_asked().back();
  EXPECT_EQ(asked["kind"], "open");
  EXPECT_EQ(asked["multiple"], true);
  const auto up = file_named("picked two.txt");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->folder_id, folder_id("Documents"));
  EXPECT_EQ(h.service().file_content(up->id), "two two");
}

TEST_F(FileActions, DownloadsOfAFileAFolderAndASelectionWriteTheirBytes) {
  Session& s = app();
  Harness& h = harness();
  const std::string folder = h.service().add_folder(demo, "", "Zip me");
  h.service().add_file(demo, folder, "inside.txt", "inside bytes", "text/plain");
  seed_file("dl-one.txt", "first file", "text/plain");
  seed_file("dl-two.txt", "second file", "text/plain");
  ASSERT_TRUE(refresh("dl-two.txt"));
  const fs::path dir = downloads();

  // The chosen name differs from the one on offer, so the test can tell apart where the bytes went
  // and what the dialog suggested, which is checked through defaultPath.
  h.answer_dialog((dir / "one.txt").string());
  ASSERT_TRUE(menu("dl-one.txt", "Download"));
  // Polls for the full content and not for the file's existence: a missing file reads as "" and a
  // half-written one does not match either.
  ASSERT_TRUE(eventually([&] { return slurp(dir / "one.txt") == "first file"; }, 20s));
  EXPECT_EQ(h.dialogs_asked().back()["defaultPath"], "dl-one.txt");

  h.answer_dialog((dir / "folder.zip").string());
  ASSERT_TRUE(menu("Zip me", "Download"));
  EXPECT_TRUE(toast("Saved “Zip me.zip”."));
  const std::string zip = slurp(dir / "folder.zip");
  // Zip files begin with the letters PK. Finding the text as it is in the archive works because
  // the entry is stored without compression; a deflated entry would need unpacking first.
  EXPECT_TRUE(zip.starts_with("PK"));
  EXPECT_NE(zip.find("inside bytes"), std::string::npos);
  EXPECT_EQ(h.dialogs_asked().back()["defaultPath"], "Zip me.zip");

  ASSERT_TRUE(select("dl-one.txt"));
  ASSERT_TRUE(select("dl-two.txt"));
  ASSERT_TRUE(select("Zip me"));
  // A mixed selection is saved in two parts, the loose files in one zip and then the folder in its
  // own, so two answers are queued in that order.
  h.answer_dialog((dir / "selection.zip").string());
  h.answer_dialog((dir / "selected folder.zip").string());
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Download")));
  EXPECT_TRUE(toast("Download saved."));
  const std::string files = slurp(dir / "selection.zip");
  EXPECT_NE(files.find("first file"), std::string::npos);
  EXPECT_NE(files.find("second file"), std::string::npos);
  EXPECT_NE(slurp(dir / "selected folder.zip").find("inside bytes"), std::string::npos);
  const auto asked = h.dialogs_asked();
  // The size is unsigned, so size() - 2 would wrap round to a huge index if fewer than two dialogs
  // had been asked.
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[asked.size() - 2]["defaultPath"], "Korvane files.zip");
  EXPECT_EQ(asked.back()["defaultPath"], "Zip me.zip");
}

TEST_F(FileActions, CompressThenExtract) {
  Session& s = app();
  const std::string folder = harness().service().add_folder(demo, "", "Packing");
  harness().service().add_file(demo, folder, "p1.txt", "one", "text/plain");
  harness().service().add_file(demo, folder, "p2.txt", "two!", "text/plain");
  ASSERT_TRUE(refresh("Packing"));
  ASSERT_TRUE(open_folder("Packing"));
  ASSERT_TRUE(select("p1.txt"));
  ASSERT_TRUE(select("p2.txt"));
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Compress")));
  // Typed without an extension; the message and the list then show "bundle.zip".
  ASSERT_TRUE(name_dialog("Compress to zip", "bundle"));
  EXPECT_TRUE(toast("Saved “bundle.zip”."));
  ASSERT_TRUE(s.wait_for_text(".fname", "bundle.zip"));

  ASSERT_TRUE(menu("bundle.zip", "Extract here"));
  EXPECT_TRUE(toast("Extracted 2 files from “bundle.zip”."));
  int copies = 0;
  for (const auto& f : harness().service().files(demo))
    if (f.folder_id == folder && (f.name == "p1.txt" || f.name == "p2.txt")) ++copies;
  // Two originals plus two extracted files of the same names make 4. A count of 2 would mean that
  // the originals were replaced or that the files went elsewhere.
  EXPECT_EQ(copies, 4) << "the archive unpacks beside itself";
}

TEST_F(FileActions, KeepOfflineFromTheDetailsRail) {
  Session& s = app();
  const std::string id = seed_file("offline.txt", "keep me", "text/plain");
  ASSERT_TRUE(refresh("offline.txt"));
  // Clicking the name brings up the button that the next step waits for.
  ASSERT_TRUE(s.click(s.wait_for_text(".fname", "offline.txt")));
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Keep offline")));
  ASSERT_TRUE(eventually(
      [&] {
        // Asks the app's own command for the pins and not the page, so a button that only changed
        // its label would not pass. The type and the size are checked before [0] is read.
        const Json pins = s.invoke("vfs_list_pins");
        return pins.value("ok", false) && pins["value"].is_array() && pins["value"].size() == 1 &&
               pins["value"][0] == id;
      },
      20s));
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Make on demand")));
  EXPECT_TRUE(eventually([&] { return s.invoke("vfs_list_pins")["value"] == Json::array(); }, 20s));
}

TEST_F(FileActions, ShareLinkCopiedAndItsExpiryAndPasswordKept) {
  Session& s = app();
  seed_file("share-me.txt", "s", "text/plain");
  ASSERT_TRUE(refresh("share-me.txt"));
  ASSERT_TRUE(menu("share-me.txt", "Share"));
  ASSERT_TRUE(s.wait_for_role("dialog", "Share share-me.txt"));
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Create link")));
  EXPECT_TRUE(toast("Share link created."));
  // The field has to exist before its value is read, and the value is filled in only once there is
  // a link, so both are part of the wait.
  ASSERT_TRUE(s.wait_until(
      "document.querySelector('#share-link') && document.querySelector('#share-link').value.includes('/s/')"));
  const std::string link = s.eval("document.querySelector('#share-link').value").get<std::string>();
  EXPECT_TRUE(link.starts_with(harness().service_base() + "/s/")) << link;
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Copy")));
  // The changed label is awaited first, so the clipboard is read only after the page reports the
  // copy as done.
  ASSERT_TRUE(s.wait_for_role("button", "Copied"));
  // What the desktop's clipboard holds now (the page may write it, not read it).
  EXPECT_EQ(clipboard_text(), link);

  ASSERT_TRUE(set_field("#share-expiry", "2031-06-30"));
  Element pw = s.find("#share-password");
  ASSERT_TRUE(s.type(pw, "s3cret"));
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Save changes")));
  EXPECT_TRUE(toast("Share settings saved."));
  // The dialog is closed and opened again so that the checks below see what was saved and not what
  // is still in the form.
  s.press(keys::Escape);
  ASSERT_TRUE(s.wait_gone("[role=dialog]"));

  ASSERT_TRUE(menu("share-me.txt", "Manage sharing"));
  ASSERT_TRUE(s.wait_until(
      "document.querySelector('#share-expiry') && document.querySelector('#share-expiry').value === '2031-06-30'"));
  // The password is not read back; only the notice that one is set is checked.
  EXPECT_TRUE(s.wait_until("document.querySelector('[role=dialog]').textContent.includes('Password protected.')"));
}

TEST_F(FileActions, InviteThreePeople) {
  Session& s = app();
  harness().service().add_folder(demo, "", "Team space");
  ASSERT_TRUE(refresh("Team space"));
  ASSERT_TRUE(menu("Team space", "People with access"));
  ASSERT_TRUE(s.wait_for_role("dialog", "People with access"));
  Element field = s.wait_for("#invite-emails");
  // Mixes the separators on purpose: a comma with a space after the first address, only a space
  // after the second. Both must split, which gives three people.
  ASSERT_TRUE(s.type(field, "ana@x.example, ben@x.example cy@x.example"));
  ASSERT_TRUE(s.press(keys::Enter));
  EXPECT_TRUE(toast("Invited 3 people."));
  for (const char* who : {"ana@x.example", "ben@x.example", "cy@x.example"})
    EXPECT_TRUE(s.wait_for_text(".memail", who));
  // Each person is invited with a request of their own, so three addresses make three POSTs.
  EXPECT_EQ(harness().requests("POST", "/api/storage/folders/" + folder_id("Team space") + "/members").size(), 3u);
}

TEST_F(FileActions, PreviewsOfAnImageAudioAPdfAndAnUnknownType) {
  Session& s = app();
  seed_file("tone.wav", wav_silence(300), "audio/wav");
  seed_file("doc.pdf", pdf_document(), "application/pdf");
  seed_file("blob.bin", "????", "application/octet-stream");
  ASSERT_TRUE(refresh("blob.bin"));

  ASSERT_TRUE(menu("tone.wav", "Preview"));
  // A readyState of 1 means that the browser has read the sound's metadata, so with no error set
  // the bytes were fetched and understood, not just an empty player drawn.
  ASSERT_TRUE(s.wait_until(
      "(() => { const a = document.querySelector('.pv-body audio'); return !!a && a.readyState >= 1 && !a.error; })()",
      20s));
  s.press(keys::Escape);
  // Waits for each preview to go, since the next check uses the same .pv-body and could otherwise
  // meet the old one.
  ASSERT_TRUE(s.wait_gone("[role=dialog]"));

  ASSERT_TRUE(menu("doc.pdf", "Preview"));
  // Only the frame and its title are checked here; the screenshot keeps what was drawn inside it
  // for a person to look at.
  ASSERT_TRUE(s.wait_for(".pv-body iframe[title='doc.pdf']"));
  harness().screenshot("preview-pdf");
  s.press(keys::Escape);
  ASSERT_TRUE(s.wait_gone("[role=dialog]"));

  ASSERT_TRUE(menu("blob.bin", "Preview"));
  EXPECT_TRUE(s.wait_for_text(".pv-body", "Preview isn’t available for this file type. Use Download to open it."));
  s.press(keys::Escape);
  ASSERT_TRUE(s.wait_gone("[role=dialog]"));

  ASSERT_TRUE(open_folder("Photos"));
  ASSERT_TRUE(menu("Photo 1.png", "Preview"));
  // `complete` is also true for an image that failed to load, so the natural width of 320 is what
  // proves that the picture was decoded.
  EXPECT_TRUE(
      s.wait_until("(() => { const i = document.querySelector('.pv-body img'); return !!i && i.complete && "
                   "i.naturalWidth === 320; })()",
                   20s));
}

TEST_F(FileActions, RestoringAVersionChangesTheSize) {
  Session& s = app();
  // The two texts have sizes that are easy to tell apart: 32 bytes here and 5 for "older" below.
  // "32 B" does not contain "5 B", so the last check cannot pass on a row that was not updated.
  const std::string id = seed_file("versioned.txt", "the current text, 32 bytes long!", "text/plain");
  harness().service().add_version(id, "older", "Before edit");
  ASSERT_TRUE(refresh("versioned.txt"));
  const auto row_shows = [&](const std::string& size) {
    return s.wait_until(
        "[...document.querySelectorAll('[role=row]')].some((r) => r.textContent.includes('versioned.txt') && "
        "r.textContent.includes(" +
        Json(size).dump() + "))");
  };
  // Confirms the starting size, so that the later "5 B" is known to be a change.
  ASSERT_TRUE(row_shows("32 B"));
  ASSERT_TRUE(menu("versioned.txt", "Version history…"));
  ASSERT_TRUE(s.wait_until("document.querySelector('[role=dialog]').textContent.includes('5 B · Before edit')"));
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Restore")));
  // The dialog must name the 5-byte text as current before the store is read, otherwise the
  // restore might still be running.
  ASSERT_TRUE(s.wait_until("document.querySelector('[role=dialog]').textContent.includes('Current · 5 B')"));
  EXPECT_EQ(harness().service().file_content(id), "older");
  s.press(keys::Escape);
  EXPECT_TRUE(row_shows("5 B")) << "the list shows the restored size";
}

}  // namespace
