// A small page that exercises the bridge: commands, events, file drops and a framed document.
const state = { violations: [], events: [], frameResults: [] };
window.__kwdTest = state;

document.addEventListener("securitypolicyviolation", (e) => {
  state.violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});

export async function invoke(cmd, args = {}) {
  try {
    return { ok: true, value: await window.webkit.messageHandlers.kwd.postMessage({ cmd, args }) };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}
state.invoke = invoke;

for (const name of ["xfer-progress", "backup-status", "browser-auth-callback", "kwd://drag-drop",
                    "kwd://updater-progress", "kwd-test"]) {
  window.__kwd.listen(name, (payload) => state.events.push({ name, payload }));
}

window.addEventListener("message", (e) => state.frameResults.push(e.data));

state.loadFrame = (url) => {
  const frame = document.createElement("iframe");
  frame.src = url;
  document.body.appendChild(frame);
};

invoke("plugin:app|version").then((r) => {
  document.getElementById("status").textContent = r.ok ? "ready " + r.value : "error " + r.error;
  state.ready = true;
});
