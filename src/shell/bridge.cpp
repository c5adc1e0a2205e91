/*
 * Holds the page-side bridge script as one constant and hands it out either raw or spliced into an
 * HTML page right after its first real head tag. The script takes its token from a window property
 * defined by token_user_script, or else from the URL fragment (then saved to sessionStorage and
 * removed from the address bar), or else from that storage; with no token it leaves the page
 * alone. With a token it opens one WebSocket to /ipc that carries the token as a subprotocol,
 * matches replies to calls by numeric id, and passes events to their listeners. The token script
 * has to run before the bridge, which deletes the property once it has read it.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace selvane::shell {

namespace {

// Kept as one literal so the served page and the tests see exactly the same text.
constexpr std::string_view kBridge = R"JS((() => {
  "use strict";
  if (window.__SELVANE_SHELL__) return;
  const TOKEN_KEY = "selvane.shellToken";
  let token = null;
  if (typeof window.__SELVANE_TOKEN__ === "string") {
    token = window.__SELVANE_TOKEN__;
    try { delete window.__SELVANE_TOKEN__; } catch (_) { /* defined non-configurable: leave it */ }
  } else {
    const match = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
    if (match) {
      token = match[1];
      try { sessionStorage.setItem(TOKEN_KEY, token); } catch (_) { /* storage off: reloads lose it */ }
      const rest = location.hash.replace(/(?:^#|&)token=[0-9a-f]+/, "").replace(/^&/, "");
      history.replaceState(history.state, "", location.pathname + location.search + (rest ? "#" + rest : ""));
    } else {
      try { token = sessionStorage.getItem(TOKEN_KEY); } catch (_) { token = null; }
    }
  }
  // Without the token the back end cannot be reached: the page runs in browser mode.
  if (!token) return;

  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let socket = null;
  let opening = null;

  function failAll(text) {
    for (const call of pending.values()) call.reject(text);
    pending.clear();
  }

  function deliver(message) {
    if (typeof message.event === "string") {
      const handlers = listeners.get(message.event);
      if (!handlers) return;
      const envelope = { event: message.event, payload: message.payload === undefined ? null : message.payload };
      for (const handler of Array.from(handlers)) {
        try { handler(envelope); } catch (error) { console.error(error); }
      }
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (Object.prototype.hasOwnProperty.call(message, "err")) call.reject(message.err);
    else call.resolve(message.ok === undefined ? null : message.ok);
  }

  function connect() {
    if (socket && socket.readyState === WebSocket.OPEN) return Promise.resolve(socket);
    if (opening) return opening;
    let ws;
    try {
      // The token goes as a subprotocol (a header), never in the socket's URL.
      ws = new WebSocket("ws://" + location.host + "/ipc", ["selvane", "selvane-token-" + token]);
    } catch (_) {
      return Promise.reject("Cannot connect to the back end");
    }
    opening = new Promise((resolve, reject) => {
      ws.onopen = () => { socket = ws; opening = null; resolve(ws); };
      ws.onmessage = (e) => {
        let message;
        try { message = JSON.parse(e.data); } catch (_) { return; }
        deliver(message);
      };
      ws.onclose = () => {
        if (socket === ws) socket = null;
        if (opening) { opening = null; reject("Cannot connect to the back end"); }
        failAll("Connection to the back end was lost");
      };
    });
    return opening;
  }

  function invoke(cmd, args) {
    return connect().then((ws) => new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        ws.send(JSON.stringify({ id, cmd: String(cmd), args: args === undefined || args === null ? {} : args }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    }));
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    // Each subscription is its own entry, so subscribing one handler twice needs two unlistens.
    const entry = (envelope) => handler(envelope);
    listeners.get(name).add(entry);
    connect().catch(() => {});
    return Promise.resolve(() => {
      const handlers = listeners.get(name);
      if (!handlers) return;
      handlers.delete(entry);
      if (handlers.size === 0) listeners.delete(name);
    });
  }

  const ask = (text) => Promise.resolve(window.confirm(String(text)));
  const dialog = Object.freeze({
    // Native file choosers, answered by the shell itself: a path, a list of paths, or null.
    open: (options) => invoke("dialog:open", options),
    save: (options) => invoke("dialog:save", options),
    message: (text) => { window.alert(String(text)); return Promise.resolve(); },
    ask,
    confirm: ask,
  });

  // Opened while the page is still loading, so that its first call does not wait for the socket.
  connect().catch(() => {});

  Object.defineProperty(window, "__SELVANE_SHELL__", {
    value: Object.freeze({ invoke, listen, dialog }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();)JS";

// True for the characters that can end a tag name, so "<head>" and "<head lang=en>" match but
// "<header>" does not; the cast keeps isspace defined for bytes above 127.
bool is_name_end(char c) { return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c)); }

}  // namespace

// The view points into a string literal, so it stays valid for the whole program.
std::string_view bridge_script() { return kBridge; }

std::string inject_bridge(std::string_view html) {
  // Lowercasing maps each byte to one byte, so offsets found in the copy index the original html
  // as well.
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t at = 0;
  // Each hit is checked in turn. For "<header><head>" the hit at 0 is followed by 'e' and skipped,
  // and the hit at 8 is followed by '>' at 13, which gives at = 14.
  for (std::size_t pos = lower.find("<head"); pos != std::string::npos; pos = lower.find("<head", pos + 1)) {
    const std::size_t after = pos + 5;
    // A "<head" at the very end of the text has nothing after it, so it cannot be taken as a tag.
    if (after < lower.size() && is_name_end(lower[after])) {
      const std::size_t close = lower.find('>', after);
      // A head tag with no closing '>' leaves at at 0, and the script goes to the start of the
      // page.
      if (close != std::string::npos) at = close + 1;
      // Only the first real head tag counts, even when later ones match.
      break;
    }
  }
  std::string out;
  // The 32 spare bytes cover the 17 bytes of the two script tags.
  out.reserve(html.size() + kBridge.size() + 32);
  out.append(html.substr(0, at));
  out.append("<script>");
  out.append(kBridge);
  out.append("</script>");
  out.append(html.substr(at));
  return out;
}

// Dumping the token as JSON quotes and escapes it, so it forms a valid JavaScript string literal.
// configurable: true is what allows the bridge's delete to remove the property.
std::string token_user_script(std::string_view token) {
  return "Object.defineProperty(window, \"__SELVANE_TOKEN__\", {value: " +
         nlohmann::json(std::string(token)).dump() + ", configurable: true});";
}

}  // namespace selvane::shell
