/*
 * Holds a complete HTML document as one compile-time text and hands out a view of it. Styles and
 * the check mark are inline, so the browser needs no further request to draw the page. On load the
 * page's own script waits 2,600 ms and tries to close the tab; 300 ms later, if the tab is still
 * there, it changes the message to ask the user to close it. That second step matters because
 * browsers commonly refuse window.close() for a tab that no script opened.
 */
#include "lib/auth_loopback.hpp"

// The page the browser shows once it is back from the sign-in site. Its size is part of what the
// listener promises (3,164 bytes); the listener inserts its call-back script right after "<head>".
namespace korvane_drive_lib {

std::string_view signed_in_page() {
  // Everything between the parentheses is page content byte for byte, indentation and the last
  // line break included, so even a comment or a reformat in here changes the page and its length.
  // The text starts with "<!doctype" directly after the parenthesis, with no blank line before it.
  // The dash in the title takes three bytes in UTF-8, so bytes and characters differ in number.
  static constexpr std::string_view page = R"page(<!doctype html>
<html lang="en">
    <head>
        <meta charset="utf-8">
        <meta name="viewport" content="width=device-width, initial-scale=1">
        <title>Signed in — Korvane</title>
        <style>
            :root { color-scheme: light dark; }
            * { box-sizing: border-box; }
            body {
                margin: 0;
                min-height: 100vh;
                display: grid;
                place-items: center;
                font-family: system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif;
                background: #eef0f3;
                color: #1e2a38;
            }
            @media (prefers-color-scheme: dark) {
                body { background: #111a24; color: #e8edf3; }
            }
            .card {
                max-width: 440px;
                margin: 24px;
                padding: 44px 32px;
                text-align: center;
            }
            .badge {
                width: 66px;
                height: 66px;
                border-radius: 50%;
                display: grid;
                place-items: center;
                margin: 0 auto 24px;
                background: rgba(63,122,85,.15);
                color: #3f7a55;
                box-shadow: 0 0 0 8px rgba(63,122,85,.06);
            }
            .badge svg { width: 34px; height: 34px; }
            h1 { font-size: 23px; font-weight: 700; letter-spacing: -.015em; margin: 0 0 10px; }
            p { margin: 0; font-size: 15px; line-height: 1.6; opacity: 0.72; }
            .brand {
                margin-top: 30px;
                font-size: 13px;
                font-weight: 650;
                opacity: 0.65;
            }
            .brand b { color: #2f4159; }
            .brand span { color: #c4640a; }
            @media (prefers-color-scheme: dark) {
                .brand { opacity: 0.8; }
                .brand b { color: #9fb8d6; }
                .brand span { color: #e0913e; }
                .badge {
                    background: rgba(107,168,130,.15);
                    color: #6ba882;
                    box-shadow: 0 0 0 8px rgba(107,168,130,.06);
                }
            }
        </style>
    </head>
    <body>
        <main class="card">
            <div class="badge">
                <svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"><path d="M20 6 9 17l-5-5"/></svg>
            </div>
            <h1>You're signed in</h1>
            <p id="msg">Authentication complete. This tab will close itself.</p>
            <div class="brand"><b>Kor</b><span>vane</span></div>
        </main>
        <script>
            addEventListener("load", () => {
                setTimeout(() => {
                    try { window.close(); } catch (e) {}
                    setTimeout(() => {
                        document.getElementById("msg").textContent = "Authentication complete. You can close this tab and return to the app.";
                    }, 300);
                }, 2600);
            });
        </script>
    </body>
</html>
)page";
  // The literal has static storage, so the view stays valid for the whole run and callers own
  // nothing.
  return page;
}

}  // namespace korvane_drive_lib
