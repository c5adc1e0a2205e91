#pragma once
// The script that publishes the shell's interface to the page on `window.__SELVANE_SHELL__`:
//   invoke(cmd, args?) -> Promise (rejects with the error text itself)
//   listen(event, handler) -> Promise<unlisten>, the handler receiving {event, payload}
//   dialog.open({title?, multiple?, directory?, filters?}) -> Promise<path | path[] | null>
//   dialog.save({title?, defaultPath?, filters?}) -> Promise<path | null>   (see dialog_calls.h)
//   dialog.message(text), dialog.ask(text) and dialog.confirm(text) -> Promise<boolean>
// It carries no file-system functions and no secret: the token reaches it from a WebKit user script
// (window) or from the URL fragment (headless), never from the served page.
#include <string>
#include <string_view>

namespace selvane::shell {

// The bridge script's source (without <script> tags).
std::string_view bridge_script();

// `html` with the bridge script placed first in its head, so it runs before any page script. A page
// without a head gets the script at its very start.
std::string inject_bridge(std::string_view html);

// The WebKit user script that hands the window's page the token before the bridge runs.
std::string token_user_script(std::string_view token);

}  // namespace selvane::shell
