// Korvane Drive page bridge: injected by the shell at document start into its own top-level page.
// Stamps every message of this page with the page's bridge token (messages from frames lack it and
// are refused natively) and defines window.__kwdEvent, the entry point of native events.
(function () {
  "use strict";
  var token = "__KWD_BRIDGE_TOKEN__";
  // Where the service lives, as the program was started (settings from the environment).
  window.__KWD_SETTINGS__ = Object.freeze(/*KWD_SETTINGS*/ {});
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.kwd;
  if (channel) {
    var proto = Object.getPrototypeOf(channel);
    var post = proto.postMessage;
    proto.postMessage = function (message) {
      var stamped = { __kwdToken: token };
      if (message !== null && typeof message === "object") {
        stamped.cmd = message.cmd;
        stamped.args = message.args;
      }
      return post.call(this, stamped);
    };
  }
  var listeners = Object.create(null);
  function listen(name, handler) {
    (listeners[name] = listeners[name] || []).push(handler);
    return function unlisten() {
      var list = listeners[name] || [];
      var i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    };
  }
  if (typeof window.__kwdEvent !== "function") {
    window.__kwdEvent = function (name, payload) {
      (listeners[name] || []).slice().forEach(function (h) {
        try {
          h(payload);
        } catch (e) {
          console.error(e);
        }
      });
    };
  }
  window.__kwd = {
    invoke: function (cmd, args) {
      return window.webkit.messageHandlers.kwd.postMessage({ cmd: cmd, args: args || {} });
    },
    listen: listen,
  };
})();
