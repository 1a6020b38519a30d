#pragma once
// What the web view may load, decided before a request is sent: the window's page stays on the
// program's own scheme, and frames show only what the content security policy's frame-src admits.
#include <string_view>

namespace korvane_drive_lib::shell {

// The sources of one directive of a policy ("frame-src" in "default-src 'self'; frame-src https://x"),
// empty when the policy has no such directive.
std::string_view policy_directive(std::string_view policy, std::string_view name);

// True when `url` matches one of the space-separated source expressions of `sources`, as a content
// security policy matches a host source ("https://*.example.com", "http://127.0.0.1:8080",
// "https://x.example/files/") or a scheme source ("https:"). Keywords ('self', 'none', ...) match
// nothing here; a source without a scheme admits https only.
bool sources_admit(std::string_view sources, std::string_view url);

// Whether the web view may start a navigation (of the window's page or of a frame in it) to `url`:
// the program's own pages, an empty frame (about:blank, about:srcdoc), WebKitGTK's PDF viewer and
// what `frame_sources` admits. Everything else is refused before a request is made.
bool navigation_allowed(std::string_view url, std::string_view frame_sources);

// WebKitGTK shows a PDF document in a viewer page of its own, loaded into a frame from this scheme.
inline constexpr std::string_view PDF_VIEWER_PREFIX = "webkit-pdfjs-viewer://pdfjs/";

// Whether a frame may show the document `url` answered with this MIME type (as the response names it,
// parameters left out). The page frames only PDF documents, which show in WebKitGTK's own viewer;
// anything else a frame is sent (a page with scripts, a file to save) is dropped before it is shown
// or saved.
bool frame_may_show(std::string_view url, std::string_view mime_type);

}  // namespace korvane_drive_lib::shell
