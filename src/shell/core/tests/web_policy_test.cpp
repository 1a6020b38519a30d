/*
 * Checks the decisions made about what the web view loads, from the policy text up to single
 * frames. The first tests cover picking a directive out of a policy and matching URLs against its
 * sources; the navigation test then passes such sources in together with the program's own pages.
 * The last test covers the later decision, taken once a response has named its MIME type. The
 * tables pair accepted URLs with close lookalikes, so loosening a match turns a row red.
 */
#include <gtest/gtest.h>

#include "shell/core/web_policy.hpp"

namespace {

using namespace korvane_drive_lib::shell;

TEST(WebPolicy, FindsOneDirectiveOfThePolicy) {
  const std::string_view policy =
      "default-src 'self'; img-src 'self' data: https://*.b.example; frame-src https://*.b.example; "
      "object-src 'none'";
  EXPECT_EQ(policy_directive(policy, "frame-src"), "https://*.b.example");
  EXPECT_EQ(policy_directive(policy, "img-src"), "'self' data: https://*.b.example");
  EXPECT_EQ(policy_directive(policy, "object-src"), "'none'");
  EXPECT_EQ(policy_directive(policy, "media-src"), "");
  // Every directive name in this policy ends in "src", so a search for a mere substring would
  // wrongly find one.
  EXPECT_EQ(policy_directive(policy, "src"), "");
}

TEST(WebPolicy, SourcesAdmitAsTheContentSecurityPolicyDoes) {
  struct Case {
    // A source path ending in "/" admits everything below it, while one without the slash must
    // match exactly. The query is ignored, so a.pdf admits a.pdf?x=1 but not a.pdfx.
    std::string_view sources;
    std::string_view url;
    bool admitted;
  };
  // A source without a port admits only the scheme's default: https passes with :443 written out
  // and fails with :8443. A source that names port 41234 needs exactly that port, and the scheme
  // must agree too. Only ":*" leaves the port open.
  const Case cases[] = {
      {"https://*.backblazeb2.com", "https://f003.backblazeb2.com/file/b/x.pdf?Authorization=a", true},
      {"https://*.backblazeb2.com", "https://F003.BackBlazeB2.com/file", true},
      {"https://*.backblazeb2.com", "https://a.b.backblazeb2.com/", true},
      {"https://*.backblazeb2.com", "https://backblazeb2.com/file", false},  // the wildcard needs a subdomain
      {"https://*.backblazeb2.com", "https://evilbackblazeb2.com/", false},
      {"https://*.backblazeb2.com", "https://f003.backblazeb2.com.evil.example/", false},
      {"https://*.backblazeb2.com", "http://f003.backblazeb2.com/file", false},
      {"https://*.backblazeb2.com", "https://f003.backblazeb2.com:8443/file", false},
      {"https://*.backblazeb2.com", "https://f003.backblazeb2.com:443/file", true},
      {"https://*.backblazeb2.com", "https://x@f003.backblazeb2.com/", true},
      {"https://*.backblazeb2.com", "https://f003.backblazeb2.com@evil.example/", false},
      {"https://*.backblazeb2.com", "https://evil.example\\@f003.backblazeb2.com/", false},
      {"https://*.backblazeb2.com", "https://evil.example/?f003.backblazeb2.com", false},
      {"https://*.backblazeb2.com", "https://evil.example#@f003.backblazeb2.com/", false},
      {"https://*.backblazeb2.com", "ftp://f003.backblazeb2.com/", false},
      {"https://*.backblazeb2.com", "data:text/html,hi", false},
      {"https://*.backblazeb2.com", "javascript:alert(1)", false},
      {"http://127.0.0.1:41234", "http://127.0.0.1:41234/obj/k?sig=s", true},
      {"http://127.0.0.1:41234", "http://127.0.0.1:41235/obj/k", false},
      {"http://127.0.0.1:41234", "http://127.0.0.1/obj/k", false},
      {"http://127.0.0.1:41234", "https://127.0.0.1:41234/obj/k", false},
      {"https://files.example/shared/", "https://files.example/shared/a.pdf", true},
      {"https://files.example/shared/", "https://files.example/other/a.pdf", false},
      {"https://files.example/a.pdf", "https://files.example/a.pdf?x=1", true},
      {"https://files.example/a.pdf", "https://files.example/a.pdfx", false},
      {"files.example", "https://files.example/", true},
      {"files.example", "http://files.example/", false},
      {"https:", "https://anything.example/", true},
      {"https://*:*", "https://anything.example:99/", true},
      {"'self' 'none' 'unsafe-inline'", "https://anything.example/", false},
      {"", "https://anything.example/", false},
      {"https://a.example  https://b.example", "https://b.example/", true},
      {"https://[::1]:8080", "https://[::1]:8080/x", true},
      {"https://[::1]:8080", "https://[::1]/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sources_admit(c.sources, c.url), c.admitted) << c.sources << " / " << c.url;
  }
}

// Two independent grounds allow a navigation: a fixed set of internal addresses, or a match with
// the frame sources passed in.
TEST(WebPolicy, NavigationsStayOnTheAppOrWhatFramesMayShow) {
  const std::string_view frames = "https://*.backblazeb2.com";
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // The about: pages are matched by full name, so about:config is refused. A blob: URL is refused
  // even though it contains the program's own address, because its scheme is blob.
  const Case cases[] = {
      {"kwd://app/index.html", true},
      {"kwd://app/", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"webkit-pdfjs-viewer://pdfjs/web/viewer.html?file=", true},
      {"https://f003.backblazeb2.com/file/b/report.pdf", true},
      {"https://attacker.example/", false},
      {"http://127.0.0.1:5000/", false},
      {"kwd://application/index.html", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"blob:kwd://app/5f0c", false},
      {"javascript:alert(1)", false},
      {"about:config", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(navigation_allowed(c.url, frames), c.allowed) << c.url;
  // The same host was allowed above, so this shows that the sources argument decides and no host
  // is built in.
  EXPECT_FALSE(navigation_allowed("https://f003.backblazeb2.com/file", "'none'"));
}

TEST(WebPolicy, FramesShowPdfDocumentsOnly) {
  // The URL stays the same for most rows, so there the MIME type alone changes the answer.
  const std::string_view document = "https://f003.backblazeb2.com/file/b/report.pdf";
  struct Case {
    std::string_view url;
    std::string_view mime_type;
    bool shown;
  };
  // The type is compared whole and without regard to case, so application/x-pdf and an empty type
  // are refused. The viewer's page is itself text/html and passes by its address; with another
  // host after the same scheme it fails.
  const Case cases[] = {
      {document, "application/pdf", true},
      {document, "APPLICATION/PDF", true},
      {document, "text/html", false},
      {document, "image/svg+xml", false},
      {document, "application/xhtml+xml", false},
      {document, "text/plain", false},
      {document, "application/x-pdf", false},
      {document, "application/octet-stream", false},
      {document, "", false},
      {"webkit-pdfjs-viewer://pdfjs/web/viewer.html?file=", "text/html", true},
      {"webkit-pdfjs-viewer://other/web/viewer.html", "text/html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_may_show(c.url, c.mime_type), c.shown) << c.url << " " << c.mime_type;
}

}  // namespace
